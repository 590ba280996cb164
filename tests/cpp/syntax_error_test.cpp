// The first syntax error of a body, message and position, as rustc 1.95
// reports it for the same code written in a function body
// (`fn f() { BODY }`): every row was checked against rustc.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/error.hpp"
#include "syntax/lexer.hpp"
#include "syntax/parser.hpp"
#include "syntax/tree.hpp"

namespace rillow {
namespace {

// A body, rustc's first error (nullptr: rustc accepts it) and the byte offset in the body where
// rustc's primary span starts (kEnd: the end of the body, where rustc names the `}` closing the
// function and the parser says "unexpected end of input").
struct ErrorCase {
  const char* src;
  const char* message;
  int at;
};
constexpr int kEnd = -1;

// The byte offset of `loc` in the ASCII text `src` of a case.
int offset_of(std::string_view src, const std::optional<SpanLoc>& loc) {
  if (!loc) return kEnd;
  size_t line_start = 0;
  for (uint32_t line = 1; line < loc->line; ++line) line_start = src.find('\n', line_start) + 1;
  return static_cast<int>(line_start + loc->col - 1);
}

void check_errors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.src);
    SourceMap map;
    LexOutcome lexed = lex(c.src, map);
    ASSERT_TRUE(lexed.ok()) << lexed.error->message;
    Tree tree;
    ParseOutcome out = parse_stmts(tree, lexed.tokens);
    if (c.message == nullptr) {
      EXPECT_TRUE(out.ok()) << out.error->message;
      continue;
    }
    ASSERT_FALSE(out.ok()) << "parsed, but rustc rejects it";
    EXPECT_EQ(out.error->message, c.message);
    EXPECT_EQ(offset_of(c.src, map.loc(out.error->start)), c.at);
    EXPECT_EQ(out.error->at_end_of_input, c.at == kEnd);
  }
}

// The offending token is named as rustc's lexer forms it: joint punctuation
// is one token only where it makes a multi-character operator.
TEST(SyntaxErrors, OneTokenNamed) {
  check_errors({
      {"while ;; {}", "expected expression, found `;`", 6},
      {"S<,>;", "expected expression, found `,`", 2},
      {"x = $::a;", "expected expression, found `$`", 4},
      {"let a = [1, 2,,];", "expected expression, found `,`", 14},
      {"f(a ...);", "unexpected token: `...`", 4},
      {"f(a <-);", "unexpected token: `<-`", 4},
      {"f(a .. .);", "expected one of `)` or `,`, found `.`", 7},
      {"f(a ||=);", "expected expression, found `=`", 6},
  });
}

// The end of a group is its closing delimiter; the end of the body itself is
// the end of input.
TEST(SyntaxErrors, EndOfGroup) {
  check_errors({
      {"( !)", "expected expression, found `)`", 3},
      {"f(a <<=);", "expected expression, found `)`", 7},
      {"f(&self.)", "unexpected token: `)`", 8},
      {"x.0.;", "unexpected token: `;`", 4},
      {"#[a =] x;", "expected expression, found `]`", 5},
      {"fn f(u8) {}", "expected one of `:`, `@`, or `|`, found `)`", 7},
      {"x +", "unexpected end of input, expected expression", kEnd},
      {"if x {} else", "unexpected end of input, expected `{`", kEnd},
  });
}

// Tokens are described as rustc describes them: keywords, reserved keywords,
// the reserved identifier `_`, lifetimes as themselves.
TEST(SyntaxErrors, TokenDescriptions) {
  check_errors({
      {"let x = abstract;", "expected expression, found reserved keyword `abstract`", 8},
      {"S { 'a }", "expected identifier, found `'a`", 4},
      {"f(a /// d\n);", "expected one of `)` or `,`, found doc comment `/// d`", 4},
      {"f(a #[doc = \"d\"] b);", "expected one of `)` or `,`, found `#`", 4},
      {"let x: typeof(u8);", "`typeof` is a reserved keyword but unimplemented", 7},
      {"let x: &mut 'a T;", "lifetime must precede `mut`", 7},
  });
}

// Where a pattern or a parameter name was wanted.
TEST(SyntaxErrors, Patterns) {
  check_errors({
      {"let where = 2;", "expected identifier, found keyword `where`", 4},
      {"let fn = 1;", "expected identifier, found keyword `fn`", 4},
      {"let let x = 1;", "expected pattern, found `let`", 4},
      {"let + = 1;", "expected pattern, found `+`", 4},
      {"for in x {}", "expected pattern, found keyword `in`", 4},
      {"match x { in => 1 }", "expected pattern, found keyword `in`", 10},
      {"|{}| 1;", "expected parameter name, found `{`", 1},
      {"let f = |x: u8, return| 1;", "expected identifier, found keyword `return`", 16},
      {"fn f(, a: u8) {}", "expected parameter name, found `,`", 5},
      {"let mut mut x = 1;", "`mut` on a binding may not be repeated", 8},
  });
}

// Mistakes rustc names: operators and declarations of other languages.
TEST(SyntaxErrors, OrdinaryMistakes) {
  check_errors({
      {"~x;", "`~` cannot be used as a unary operator", 0},
      {"f(.5);", "float literals must have an integer part", 2},
      {"f(.5f32);", "float literals must have an integer part", 2},
      {"f(.5u8);", "expected expression, found `.`", 2},
      {"x++;", "Rust has no postfix increment operator", 1},
      {"x = a ++b;", "Rust has no postfix increment operator", 6},
      {"++x;", "Rust has no prefix increment operator", 0},
      {"x = a--;", "Rust has no postfix decrement operator", 5},
      {"x = a -- b;", nullptr, 0},
      {"a <> b;", "invalid comparison operator `<>`", 2},
      {"a <=> b;", "invalid comparison operator `<=>`", 2},
      {"x = 1 === 2;", "invalid comparison operator `===`", 6},
      {"x = 1 !== 2;", "invalid comparison operator `!==`", 6},
      {"x = a and 1;", "`and` is not a logical operator", 6},
      {"x = a or;", "`or` is not a logical operator", 6},
      {"a < b < c;", "comparison operators cannot be chained", 2},
      {"let x = a >= b > c;", "comparison operators cannot be chained", 10},
      {"move async || 1;", "the order of `move` and `async` is incorrect", 0},
      {"mut x = 1;", "invalid variable declaration", 0},
      {"var x = 1;", "invalid variable declaration", 0},
      {"let x == 1;", "unexpected `==`", 6},
      {"'a x;", "expected `while`, `for`, `loop` or `{` after a label", 3},
      {"'a", "expected `while`, `for`, `loop` or `{` after a label", kEnd},
  });
}

// Match arms, blocks and items missing a part, and where rustc points then.
TEST(SyntaxErrors, MissingParts) {
  check_errors({
      {"match x { A }", "`match` arm with no body", 10},
      {"match x { A if b }", "`match` arm with no body", 10},
      {"match x { A, B => 1 }", "unexpected `,` in pattern", 11},
      {"match x { A => 1 1, }", "expected one of `,`, `.`, `?`, `}`, or an operator, found `1`",
       17},
      {"match x { A => 1 if }",
       "expected one of `,`, `.`, `?`, `}`, or an operator, found keyword `if`", 17},
      {"{ a: 1, b: 2 };", "struct literal body without path", 0},
      {"x = || { a, b };", "struct literal body without path", 7},
      {"if a { a: 1 }", "struct literals are not allowed here", 3},
      {"if a { b, c }", "struct literals are not allowed here", 3},
      {"match x { A, }", "struct literals are not allowed here", 6},
      {"fn f{}", "missing parameters for function definition", 4},
      {"fn f<T>[x: u8] {}", "missing parameters for function definition", 7},
      {"fn f", "missing parameters for function definition", kEnd},
      {"pub foo() {}", "missing `fn` for function definition", 0},
      {"pub foo<T>(x: T) {}", "missing `fn` for function definition", 0},
      {"pub Foo(u8);", "missing `struct` for struct definition", 0},
      {"pub Foo { a: u8 }", "missing `struct` for struct definition", 0},
      {"pub Foo { A, B }", "missing `enum` for enum definition", 0},
      {"pub Foo {}", "missing `enum` or `struct` for enum or struct definition", 0},
      {"pub Foo<T> { a: T }", "missing `struct` for struct definition", 0},
      {"pub Foo<T> { unsafe fn f(self); }", "missing `enum` for enum definition", 0},
      {"let x: fn;", "missing parameters for function definition", 9},
      {"x = a as fn;", "missing parameters for function definition", 11},
      {"pub Foo;", "visibility `pub` is not followed by an item", 0},
      {"pub(crate) foo", "visibility `pub(crate)` is not followed by an item", 0},
      {"pub(in a::b) foo", "visibility `pub(in a::b)` is not followed by an item", 0},
      {"let x: u8 = if c else { 1 };",
       "this `if` expression is missing a block after the condition", 12},
  });
}

// A `,` missing in a list: rustc parses the next element as if it were
// there, and an error it recovers from in that element comes first.
TEST(SyntaxErrors, MissingComma) {
  check_errors({
      {"f(a b);", "expected one of `)` or `,`, found `b`", 4},
      {"Some(self len . ());", "unexpected token: `(`", 16},
      {"f(a b .);", "unexpected token: `)`", 7},
      {"(a b .());", "unexpected token: `(`", 6},
      {"f(a ~b);", "`~` cannot be used as a unary operator", 4},
      {"Ok(Value let Integer(value));", "expected expression, found `let` statement", 9},
      {"match e { C(Some(_) pub None) => 2 }", "expected identifier, found keyword `pub`", 20},
      {"fn h(&mut self return _: u8) {}", "expected identifier, found keyword `return`", 15},
      {"fn p(ips: Vec<u32>match, flags: u8) {}", "expected identifier, found keyword `match`", 18},
      {"[a b .()];", "expected one of `,`, `;`, or `]`, found `b`", 3},
      // In parameters, any error of the next one comes first.
      {"fn f(a: u8 x y) {}", "expected one of `:`, `@`, or `|`, found `y`", 13},
      {"fn f(a: u8 b: ) {}", "expected type, found `)`", 14},
      {"fn f(a: u8 ;) {}", "expected parameter name, found `)`", 12},
      {"fn f(a: u8 'b) {}", "expected parameter name, found `)`", 13},
      {"fn f('b x) {}", "expected parameter name, found `x`", 8},
      {"fn f(a: u8, 'b: u8) {}", "unexpected token: `'b`", 12},
      {"Ok(Value Table :: (self.map));", "unexpected `self` parameter in function", 19},
  });
}

// rustc parses gated syntax and checks its gates after the whole parse: a
// syntax error comes first, in it or after it.
TEST(SyntaxErrors, GatesAfterSyntax) {
  check_errors({
      {"x.match;", "expected `{`, found `;`", 7},
      {"x = x.match { _ => 1 };", "postfix match is experimental", 6},
      {"x = x.match { _ => 1 }; f(a b);", "expected one of `)` or `,`, found `b`", 28},
      {"x = v.use();", "incorrect use of `use`", 9},
      {"x.use;", "ergonomic clones are experimental", 2},
      {"become;", "expected expression, found `;`", 6},
      {"become f();", "`become` expression is experimental", 0},
      {"x = static || ;", "expected expression, found `;`", 14},
      {"x = static || 1;", "coroutine syntax is experimental", 4},
      {"match x { (g if ) => 1 }", "expected expression, found `)`", 16},
      {"let (g if y) = 1;", "guard patterns are experimental", 10},
      {"struct S { a: u8 = 1, b }", "expected `:`, found `}`", 24},
      {"x = builtin # ;", "expected identifier after `builtin #`", 14},
      {"x = box;", "expected expression, found `;`", 7},
      {"x = box 1 1;", "`box_syntax` has been removed", 4},
  });
}

// Keywords that start an item at a statement's start, and `use` in an
// expression, read as rustc reads them.
TEST(SyntaxErrors, KeywordStarts) {
  check_errors({
      {"const 0", "expected identifier, found `0`", 6},
      {"const for _ in 0..N { }", "expected identifier, found keyword `for`", 6},
      {"static self", "expected identifier, found keyword `self`", 7},
      {"static || 1;", "coroutine syntax is experimental", 0},
      {"const X: u8 = 1;", nullptr, 0},
      {"(use, self, self)", "expected one of `async`, `|`, or `||`, found `,`", 4},
      {"pub pub (crate) use a::b;", "expected identifier, found keyword `pub`", 4},
  });
}

// Struct literals and calls mixed up, `,` in a `let`, `->` for `.`.
TEST(SyntaxErrors, OtherLanguagesShapes) {
  check_errors({
      {"S { a self }", "expected one of `,`, `:`, or `}`, found `self`", 6},
      {"S { a: 1 self }",
       "expected one of `,`, `.`, `?`, `}`, or an operator, found keyword `self`", 9},
      {"f(a: 1);", "invalid `struct` delimiters or `fn` call arguments", 0},
      {"a::b(c: 1, d: 2);", "invalid `struct` delimiters or `fn` call arguments", 0},
      {"f(a: 1 2);", "expected one of `)` or `,`, found `:`", 3},
      {"x.f(a: 1);", "expected one of `)` or `,`, found `:`", 5},
      {"let a, b = (1, 2);", "unexpected `,` in pattern", 5},
      {"x = a->b();", "`->` is not valid syntax for field accesses and method calls", 5},
      {"x = a as as usize;", "expected identifier, found keyword `as`", 9},
      {"let x: as;", "expected type, found keyword `as`", 7},
  });
}

// Where rustc points for a refused `let` in a condition and for attributes
// with no statement.
TEST(SyntaxErrors, Positions) {
  check_errors({
      {"if a || let x = y {}", "`||` operators are not supported in let chain conditions", 5},
      {"if let x = y || a {}", "`||` operators are not supported in let chain conditions", 13},
      {"if a || b || let x = y {}", "`||` operators are not supported in let chain conditions", 10},
      {"match x { A if a || let y = z => 1 }",
       "`||` operators are not supported in let chain conditions", 17},
      {"if !let x = y {}", "expected expression, found `let` statement", 4},
      {"#[a] ;", "expected statement after outer attribute", 0},
      {"#[a] #[b] ;", "expected statement after outer attribute", 5},
      {"x; #[a] #[b]", "expected statement after outer attribute", 8},
      {"{ #[a] }", "expected statement after outer attribute", 2},
  });
}

// A token missing after another: rustc points just after that token, for a
// `;` only when a line break follows it and what comes next could begin a
// statement or an item (or closes the block).
TEST(SyntaxErrors, JustAfterTheTokenBefore) {
  check_errors({
      {"let x = 1\nlet y = 2;", "expected `;`, found keyword `let`", 9},
      {"f()\ng()", "expected `;`, found `g`", 3},
      {"f()\n{}", "expected `;`, found `{`", 3},
      {"x\n1", "expected `;`, found `1`", 1},
      {"let x = 1\n!a", "expected `;`, found `!`", 9},
      {"let x = 1\n'a: loop {}", "expected `;`, found `'a`", 9},
      {"let x = 1\n#[a] g();", "expected `;`, found `#`", 9},
      {"{ let x = 1\n}", "expected `;`, found `}`", 11},
      {"type A = i8\ntype B = u8;", "expected `;`, found keyword `type`", 11},
      {"fn p p () {}", "missing parameters for function definition", 4},
      {"fn p\np () {}", "missing parameters for function definition", 4},
      {"for x y in z {}", "missing `in` in `for` loop", 5},
      {"for x = z {}", "missing `in` in `for` loop", 6},
      {"match x { A => 1 B => 2 }", "expected `,` following `match` arm", 16},
      {"match x { A => 1\nB => 2 }", "expected `,` following `match` arm", 16},
      {"match x { A => a > B::C(b) => b, }",
       "expected one of `,`, `.`, `?`, `}`, or an operator, found `=>`", 27},
      {"const X = 1;", "missing type for `const` item", 7},
      {"const X: ;", "missing type for `const` item", 8},
      {"static X: = 1;", "missing type for `static` item", 9},
      {"impl<T> for S {}", "missing trait in a trait impl", 7},
      {"impl for S {}", "missing trait in a trait impl", 4},
  });
}

// Where rustc points at the token before or at the whole construct.
TEST(SyntaxErrors, AtTheConstruct) {
  check_errors({
      {"let x: *u8;", "expected `mut` or `const` keyword in raw pointer type", 7},
      {"let x: Fn(?'a str);", "`?` may only modify trait bounds, not lifetime bounds", 10},
      {"fn f<T: ?'a>() {}", "`?` may only modify trait bounds, not lifetime bounds", 8},
      {"let a| b = 1;", "`let` bindings require top-level or-patterns in parentheses", 4},
      {"let a|\nx", "`let` bindings require top-level or-patterns in parentheses", 4},
      {"let a| = 1;", "a trailing `|` is not allowed in an or-pattern", 5},
      {"x = r.parse::<u32>;", "field expressions cannot have generic arguments", 13},
      // ... but only after the parse: a syntax error after them comes first.
      {"if let Some(&msg) = e.f::<&str>{} { } else { }",
       "expected expression, found keyword `else`", 38},
      {"const status == 0xffff;", "unexpected `==`", 13},
      {"x.collect::Vec<u8>();", "generic parameters without surrounding angle brackets", 11},
      {"let mut ty!(a) = 1;", "`mut` must be followed by a named binding", 4},
      {"let mut crate x = 1;", "`mut` must be followed by a named binding", 4},
      {"let mut A(a) = x;", "`mut` must be attached to each individual binding", 4},
      {"let mut (a, b) = x;", "`mut` must be attached to each individual binding", 4},
      {"x = static self;",
       "expected one of `async`, `move`, `use`, `|`, or `||`, found keyword `self`", 11},
      {"f(S {}'a);", "expected `while`, `for`, `loop` or `{` after a label", 8},
      {"let mut ty! T = 1;", "expected one of `(`, `[`, or `{`, found `T`", 12},
      {"if x < { 1 } else {}", "this `if` expression is missing a block after the condition", 0},
      {"if a {} else if x < { 1 } y", "this `if` expression is missing a block after the condition",
       13},
  });
}

// C's conditional, operators glued as rustc's lexer glues them, and items
// and generic arguments missing a part.
TEST(SyntaxErrors, MoreMistakes) {
  check_errors({
      {"x = a ? b : c;", "Rust has no ternary operator", 0},
      {"let y = a ? b : c;", "Rust has no ternary operator", 10},
      {"x = a? let y = 1;", "expected expression, found `let` statement", 7},
      {"x = a? b;", "expected `;`, found `b`", 7},
      {"x = status ==== 1;", "expected expression, found `==`", 13},
      {"x = a <>= b;", "expected expression, found `>=`", 7},
      {"x = a !=== b;", "expected expression, found `==`", 8},
      {"const const X: u8 = 1;",
       "expected one of `async`, `extern`, `fn`, `safe`, or `unsafe`, found keyword `const`", 6},
      {"const X 1 u8 = 1;", "expected one of `:`, `;`, `<`, `=`, or `where`, found `1`", 8},
      {"const X;", "missing type for `const` item", 7},
      {"let b: HashMap<,String>;",
       "expected one of `>`, a const expression, lifetime, or type, found `,`", 15},
      // No `{` for a block: what is there is read as a statement first.
      {"if input peek2 . (x) { 1 }", "unexpected token: `(`", 17},
      {"while a b . () {}", "unexpected token: `(`", 12},
      {"if a ~b {}", "`~` cannot be used as a unary operator", 5},
      {"if a b {}", "expected `{`, found `b`", 5},
  });
}

// A parse handed the contents of a group words the errors at their end
// itself, naming the end it was given (how the expansion parses a `yield` in
// macro tokens): at that span, "found `)`" for a named end, "unexpected end
// of input" for an unnamed one. Errors before the end ignore it.
TEST(SyntaxErrors, NamedEndOfInput) {
  struct Case {
    const char* contents;
    const char* expected;  // after "expected "; nullptr: the error is not at the end
    const char* message;   // the error before the end
  };
  const Case cases[] = {
      {"yield 1 +", "expression", nullptr},
      {"yield x.", "identifier", nullptr},
      {"yield x as", "type", nullptr},
      {"yield 1 + ;", nullptr, "expected expression, found `;`"},
  };
  for (const Case& c : cases) {
    for (const char* group : {"()", "[]", "{}"}) {
      std::string src = std::string(1, group[0]) + c.contents + group[1];
      SCOPED_TRACE(src);
      SourceMap map;
      LexOutcome lexed = lex(src, map);
      ASSERT_TRUE(lexed.ok()) << lexed.error->message;
      const TokenStream& ts = lexed.tokens;
      const Token& close = ts[ts.size() - 1];
      TokenStream inner = ts.slice(size_t{1}, ts.size() - 1);
      for (bool named : {true, false}) {
        InputEnd end{close.span,
                     named ? delimiter_name(close.delim, TokenKind::Close) : std::string_view()};
        Tree tree;
        PartialOutcome out = parse_yield_partial(tree, inner, end);
        ASSERT_FALSE(out.ok());
        const ParseError& err = *out.error;
        if (c.expected == nullptr) {
          EXPECT_EQ(err.message, c.message);
          EXPECT_FALSE(err.at_end_of_input);
          EXPECT_NE(err.start, close.span);
          continue;
        }
        std::string want = named ? "expected " + std::string(c.expected) + ", found `" +
                                       std::string(1, group[1]) + "`"
                                 : "unexpected end of input, expected " + std::string(c.expected);
        EXPECT_EQ(err.message, want);
        EXPECT_TRUE(err.at_end_of_input);
        EXPECT_EQ(err.start, close.span);
        EXPECT_EQ(err.end, close.span);
      }
    }
  }
}

}  // namespace
}  // namespace rillow
