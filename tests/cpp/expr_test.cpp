// Statements and expressions: what parses (checked against rustc 1.95), the
// errors for what rustc rejects, exact round trips, the tree of every case that
// parses (in tests/cpp/expect/ExprParser.*.txt), invisible groups from
// macro_rules! captures, and deep nesting.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "parse_check.hpp"
#include "syntax/lexer.hpp"
#include "syntax/parser.hpp"
#include "syntax/tree.hpp"

namespace rillow {
namespace {

using testing::Case;
using testing::expect_round_trip;

// Selects the parser function a case runs through: `Stmts` goes to `parse_stmts`, `Expr` to
// `parse_expr`. The same leftover token is reported differently by the two: `a b` as statements
// expects a `;` before `b`, while `1 2` as an expression expects the end of input before `2`.
enum class Entry { Stmts, Expr };

// Lexes and parses one case and checks its outcome, round trip and shape.
void check(testing::ExpectFile& shapes, Entry entry, const Case& c) {
  // The conditional picks one of two functions to pass on, so both must keep the same signature.
  // The second field of a `Case` is the expected outcome: nullptr for a source that must parse,
  // otherwise the error message it must give.
  testing::check_case(shapes, entry == Entry::Stmts ? parse_stmts : parse_expr, c);
}

// Runs the table from top to bottom against one `ExpectFile`. Its entries follow the order of the
// checks, so adding, moving or rewording a case that parses also changes the expect file, which
// then has to be written again in update mode.
void check_all(testing::ExpectFile& shapes, Entry entry, const std::vector<Case>& cases) {
  for (const Case& c : cases) check(shapes, entry, c);
}

// The height of the tree under `n` (iterative: trees can be deep).
size_t height(const Tree& t, NodeId root) {
  // Each pending node carries its own depth, with the root counted as 1, so the order in which
  // nodes are visited doesn't affect the result. The explicit stack matters because
  // FlatChainsOfAnyLengthParse measures trees tens of thousands of levels deep, where recursion
  // could exhaust the call stack.
  std::vector<std::pair<NodeId, size_t>> stack{{root, 1}};
  size_t best = 0;
  while (!stack.empty()) {
    // `auto` copies the pair on purpose: a reference to `stack.back()` would dangle after the
    // `pop_back` below.
    auto [n, d] = stack.back();
    stack.pop_back();
    best = std::max(best, d);
    // Only node children add a level; other children are skipped. For a root with one node child
    // that itself has no node children, the pairs popped have depths 1 and 2, and the result is 2.
    for (Child c : t[n].children)
      if (c.is_node()) stack.emplace_back(c.as_node(), d + 1);
  }
  // At least 1, since the root was pushed with depth 1 before the loop.
  return best;
}

// ---- operators ------------------------------------------------------------------

TEST(ExprParser, Operators) {
  // Constructed inside the test body because the constructor looks up the test that is running. It
  // must live until the last check, as the destructor reports entries no case asked for and, in
  // update mode, writes the file.
  testing::ExpectFile shapes;
  // A source has a single outcome, so each rejected form needs a row of its own, and any
  // statements ahead of the bad one must parse for the error to be the expected one. Near pairs
  // mark the boundaries: `a < -b` parses but `a<-b` doesn't, because `<-` is one token; `a as
  // usize <= b` parses but `a as usize < b` doesn't, because `<` after a type opens generic
  // arguments; `(a < b) < c` parses only thanks to its parentheses.
  check_all(
      shapes, Entry::Stmts,
      {
          {"a + b * c - d / e % f;", nullptr},
          {"x = y = z; x += 1; x -= 1; x *= 2; x /= 2; x %= 2; x ^= 1; x &= 1; x |= 1;", nullptr},
          {"x <<= 2; x >>= 3;", nullptr},
          {"a || b && c | d ^ e & f << g >> h;", nullptr},
          {"a == b; a != b; a <= b; a >= b; a > b; a < -b;", nullptr},
          {"(a < b) < c; a < b && c > d; a == b || c != d;", nullptr},
          {"-x; !x; *x; &x; &mut x; &raw const x; &raw mut x; &&x; & &x; &&&mut x; --x; !-*&x;",
           nullptr},
          {"raw; &raw; &raw.x;", nullptr},
          {"a as u8 as i32; -x as u32; &x as *const T; x as u8 > 1; a as usize <= b;", nullptr},
          {"a as Vec<u8> == b; x as u8 << 2 == y;",
           "`<<` is interpreted as a start of generic "
           "arguments for `u8`, not a shift"},
          {"..; a..; ..b; a..b; a..=b; ..=b; x[..]; x[1..]; (..); [a.., ..b];", nullptr},
          {"x = 1..2..3; a + b..c * d; f(..); -..1;", nullptr},
          {"a < b < c;", "comparison operators cannot be chained"},
          {"a == b == c;", "comparison operators cannot be chained"},
          {"a < b > c;", "comparison operators cannot be chained"},
          {"a as usize < b;",
           "`<` is interpreted as a start of generic arguments for `usize`, not a comparison"},
          {"a...b;", "unexpected token: `...`"},
          {"...b;", "unexpected token: `...`"},
          {"a..=;", "inclusive range with no end"},
          {"1..2..3;", "expected `;`, found `..`"},
          {"#[a] ..b;", "attributes are not allowed on range expressions starting with `..`"},
          {"a<-b;", "unexpected token: `<-`"},
          {"a < -b;", nullptr},
          {"+1;", "leading `+` is not supported"},
          {"+x;", "expected expression, found `+`"},
          {"&'a x;", "borrow expressions cannot be annotated with lifetimes"},
          {"&'a: loop {};", nullptr},
          {"box x;", "`box_syntax` has been removed"},
          {"x as u8?;", "cast cannot be followed by `?`"},
          {"x as u8.f();", "cast cannot be followed by a method call"},
          {"x as u8.0;", "cast cannot be followed by a field access"},
          {"x as T[0];", "cast cannot be followed by indexing"},
          {"x +", "unexpected end of input, expected expression"},
          {"x = ;", "expected expression, found `;`"},
      });
}

// ---- postfix ----------------------------------------------------------------------

TEST(ExprParser, Postfix) {
  testing::ExpectFile shapes;
  // Tuple indexes are the delicate part, since the lexer can read `0.1` as a float: `x.0.1` and
  // `x.1e2` must still parse, while a suffix, as in `x.0.1f32`, or a sign, as in `x.1e+5`, is an
  // error. Generic arguments after a field name need a call: `x.f::(u8)()` parses and `x.f::(u8)`
  // doesn't. `x.match` is already taken as a postfix match, so without a body the error is the
  // missing `{`, and with one it is the experimental syntax.
  check_all(
      shapes, Entry::Stmts,
      {
          {"x.f(); x.f::<T>(); x.f::<T, U>(1, 2,); f()(); x[0][1]; x.f.g; f(a)(b)[c];", nullptr},
          {"x.0; x.0.1; x.0.1.2; x.1e2; x.0(); x.0 .1; x.r#await; x.self; x.1.0.f();", nullptr},
          {"x.await; x.await?; x?; x??; x.f()?.g().await?;", nullptr},
          {"<T as Tr>::f(); <T>::C; ::std::f(); f::<u8>(); Vec::<u8>::new(); <Vec<T>>::new();",
           nullptr},
          {"a.b.c.d = 1; self.x += 1; Self::new(); super::f(); crate::g();", nullptr},
          {"x.0u8;", "suffixes on a tuple index are invalid"},
          {"x.0.1f32;", "suffixes on a tuple index are invalid"},
          {"x.1e+5;", "unexpected token: `1e+5`"},
          {"x.\"a\";", "unexpected token: `\"a\"`"},
          {"x.f::<T>;", "field expressions cannot have generic arguments"},
          {"x.f::(u8)(); f::(u8) -> u8; S::() { a };", nullptr},
          {"x.f::(u8);", "field expressions cannot have generic arguments"},
          {"X::(self);", "unexpected `self` parameter in function"},
          {"x.match;", "expected `{`, found `;`"},
          {"x.match { _ => 1 };", "postfix match is experimental"},
          {"x.use;", "ergonomic clones are experimental"},
          {"x.fn;", "expected identifier, found keyword `fn`"},
          {"x._;", "expected identifier, found reserved identifier `_`"},
          {"x.", "unexpected end of input, expected identifier"},
          {"f(a b);", "expected one of `)` or `,`, found `b`"},
          {"x[1 2];", "expected `]`, found `2`"},
      });
}

// ---- atoms ------------------------------------------------------------------------

TEST(ExprParser, Atoms) {
  testing::ExpectFile shapes;
  // Left sides of destructuring assignments, such as `(a, _) = t` and `S { a, .. } = s`, are
  // parsed as expressions, which is why `_` and a bare `..` are accepted in these places. A
  // numeric field needs a value: `S { 0: x }` parses, but the shorthand `S { 0 }` must be an
  // identifier. `r#a` counts as one, the keyword `type` doesn't.
  check_all(
      shapes, Entry::Stmts,
      {
          {"1; 'c'; \"s\"; b\"b\"; 1.5f32; true; false; r#\"raw\"#;", nullptr},
          {"(); (x); (x,); (a, b); (a, b,); []; [1]; [1, 2,]; [0; 4]; [[1; 2]; 3];", nullptr},
          {"S { a, b: 1, ..base }; S { 0: x, 1: y }; S {}; S { .. }; S::<T> { a }; S { r#a };",
           nullptr},
          {"S { #[cfg(x)] a: 1, #[cfg(y)] b };", nullptr},
          {"_ = f(); (a, _) = t; S { a, .. } = s; [a, .., b] = v;", nullptr},
          {"S { ..a, };", "cannot use a comma after the base struct"},
          {"S { a: 1 b: 2 };", "expected one of `,`, `.`, `?`, `}`, or an operator, found `b`"},
          {"S { 0 };", "expected identifier, found `0`"},
          {"S { type: 1 };", "expected identifier, found keyword `type`"},
          {"S { 0u8: x };", "suffixes on a tuple index are invalid"},
          {"(a b);", "expected one of `)` or `,`, found `b`"},
          {"[1; 2, 3];", "expected `]`, found `,`"},
          {"<S as T>::X { a: 1 };", "usage of qualified paths in this context is experimental"},
          {"<T>::m!();", "macros cannot use qualified paths"},
      });
}

// ---- control flow -------------------------------------------------------------------

TEST(ExprParser, ControlFlow) {
  testing::ExpectFile shapes;
  // In a condition, `{` after a path opens the body, so `for _ in S {}` loops over `S` and `if S {
  // x: 1 } == s {}` is an error; a match guard such as `B if S { a } == b` has no body to confuse
  // it with and takes the literal. `let` is accepted only as a whole condition or an operand of
  // its top-level `&&` chain, hence the errors under `!`, `||`, parentheses and call arguments. An
  // arm with a block body may drop its comma, but one ending in `m!{}` may not.
  check_all(
      shapes, Entry::Stmts,
      {
          {"if a {} else if b {} else {} if x { 1 } else { 2 }", nullptr},
          {"if let Some(x) = y && x > 0 && let Ok(z) = w {}", nullptr},
          {"if let A | B = x {} while let Some(x) = it.next() {} while a && let B = c {}", nullptr},
          {"if (S { a: 1 }) == s {} if x == S {} {} match S { a: 1 } == s { _ => {} }",
           "struct literals are not allowed here"},
          {"if S { x: 1 } == s {}", "struct literals are not allowed here"},
          {"if x == S { a, b } {}", "struct literals are not allowed here"},
          {"match x { A => 1, B => {} C => 2, _ => {} }", nullptr},
          {"match x { #![a] A if y => 1, B | C => 2, | D => 3, }", nullptr},
          {"match x { A if let Some(y) = z => 1, B if S { a } == b => 2, _ => 3 }", nullptr},
          {"match x { A => {}.f(), B => if a {} else {} }", nullptr},
          {"match x { A => m!{} B => 1 }", "expected `,` following `match` arm"},
          {"match x { A => 1 B => 2 }", "expected `,` following `match` arm"},
          {"match x { A }", "`match` arm with no body"},
          {"match x { A if b }", "`match` arm with no body"},
          {"for x in y {} for (a, b) in v.iter() {} for x in 0.. {} for _ in S {}", nullptr},
          {"for x y {}", "missing `in` in `for` loop"},
          {"loop { break; } 'a: loop { break 'a; } 'b: { break 'b 1; } 'c: while x {} 'd: for x "
           "in y {}",
           nullptr},
          {"loop { break 'a x; continue; continue 'a; return; return x; }", nullptr},
          {"'a: x", "expected `while`, `for`, `loop` or `{` after a label"},
          {"'a : # [ x ] for x in s { }", "expected `while`, `for`, `loop` or `{` after a label"},
          {"for await x in s {} 'a: for await (a, b) in t {} for await in s {}", nullptr},
          {"for await in s {}", nullptr},
          {"for await x s {}", "missing `in` in `for` loop"},
          {"'a", "expected `while`, `for`, `loop` or `{` after a label"},
          {"'a loop {}", "labeled expression must be followed by `:`"},
          {"'static: loop {}", "labels cannot use keyword names"},
          {"'_: {}", "labels cannot use keyword names"},
          {"loop { break 'a: loop {} }",
           "parentheses are required around this expression to avoid confusion with a labeled "
           "break expression"},
          {"while break {} {}", nullptr},
          {"let Some(x) = y else { continue };", nullptr},
          {"let Some(x) = continue else { return };", "expected a label, found an identifier"},
          {"if x #[a] {}", "outer attributes are not allowed on `if` and `else` branches"},
          {"if x {} else #[a] {}", "outer attributes are not allowed on `if` and `else` branches"},
          {"if x else {}", "this `if` expression is missing a block after the condition"},
          {"if x", "unexpected end of input, expected `{`"},
          {"if x {} else y", "expected `{`, found `y`"},
          {"x = let y = 1;", "expected expression, found `let` statement"},
          {"if !let x = y {}", "expected expression, found `let` statement"},
          {"if (let x = y) {}", "expected expression, found `let` statement"},
          {"if a || let x = y {}", "`||` operators are not supported in let chain conditions"},
          {"if let a = 0..5 {}", "expected expression, found `let` statement"},
          {"if let a = let b = c {}", "expected expression, found `let` statement"},
          {"for A | B in x {} if let | A | B = x {} while let A | B = x {}", nullptr},
          {"if f(let x = y) {}", "expected expression, found `let` statement"},
      });
}

// ---- closures and blocks ------------------------------------------------------------------

TEST(ExprParser, ClosuresAndBlocks) {
  testing::ExpectFile shapes;
  // `||` has to work as an empty parameter list and also as two neighbouring bars: `|a||b| a + b`
  // is a closure `|a|` whose body is the closure `|b| a + b`. `|=` isn't split that way, so `|x|=
  // 1` fails inside the parameter list. A return type demands a block body, as `|| -> u8 1` shows.
  // `unsafe {}`, `const {}` and `try {}` end their statement without a `;`, whereas `async {}`
  // needs one before `let`.
  check_all(
      shapes, Entry::Stmts,
      {
          {"|x| x + 1; || 1; move |x| x; async || 1; async move |x| x; | | 1;", nullptr},
          {"|x: u8, (a, b): (u8, u8)| -> u8 { x }; |&x| x; |mut x| x; |x,| x; |#[a] x| x;",
           nullptr},
          {"|| -> Box<dyn Fn() + Send> { f }; f(|x| x, || {}); x.map(|a||b| a + b);", nullptr},
          {"async {}; async move {}; unsafe {} const {} { 1 } - 1", nullptr},
          {"async {} let x = 1;", "expected `;`, found keyword `let`"},
          {"|| -> u8 1;", "expected `{`, found `1`"},
          {"try { x? }; let r = try { 1 }; try {} - 1; #[a] try {}.f(); if try {} {}", nullptr},
          {"match x { _ => try {} _ => 1 }", nullptr},
          // `try` as a 2015 identifier: a struct literal, a macro.
          {"try { a, b }; try { a: 1 }; try!(x);", nullptr},
          {"static || 1;", "coroutine syntax is experimental"},
          {"for<'a> |x: &'a u8| x;", "`for<...>` binders for closures are experimental"},
          {"const || 1;", "const closures are experimental"},
          {"|x|= 1;", "expected one of `,`, `:`, or `|`, found `|=`"},
          {"|x|", "unexpected end of input, expected expression"},
      });
}

// ---- statements -----------------------------------------------------------------------

TEST(ExprParser, Statements) {
  testing::ExpectFile shapes;
  // A block-like expression at the start of a statement ends it unless `.` or `?` follows. So
  // `match x {} (a);` is two statements and `match x {}.f() + 1` is one, while `{ 1 } ^ 2` fails
  // because `^` can't begin the next statement. Macro calls depend on their delimiter: `m!{x}
  // m!{x}` needs no `;`, and `m!(x).f()` carries on as an expression. A final expression may omit
  // its `;`, but `let` may not, even just before a `}`. In `let...else` the initializer must not
  // end in `}`.
  check_all(
      shapes, Entry::Stmts,
      {
          {"let x; let x: u8; let x = 1; let (a, b) = t; let (A | B) = c; let mut y = &mut x;",
           nullptr},
          {"let A | B = c;", "`let` bindings require top-level or-patterns in parentheses"},
          {"let | A = c;", "`let` bindings require top-level or-patterns in parentheses"},
          {"let Some(x) = y else { return; }; let x: u8 = f()? else { panic!() };", nullptr},
          {"#[a] f()?; #[a] let x = 1; #[a] fn f() {} #[a] {} #[allow(x)] x + y; #[a] #[b] yield;",
           nullptr},
          {"fn f() {} struct S; let x = 1; impl S {} use a::b; mod m {} const C: u8 = 1;", nullptr},
          {";;; x;; {};", nullptr},
          {"/// doc\nlet x = 1; { //! inner\n } /** block */ fn f() {}", nullptr},
          {"{ #![allow(x)] 1 } unsafe { #![a] } loop { #![b] }", nullptr},
          {"m!(x); m![x]; m!{x} m!{x}; m!(x).f(); m![1] + 2; m!{}.f(); m!{}?; x = m!(1); m!(x)",
           nullptr},
          {"macro_rules! m { () => {} } m!();", nullptr},
          {"m!(x) .. y = z; m![x] .. y .. z;", nullptr},
          {"x .. y = z;", "expected `;`, found `=`"},
          {"x.f() y", "expected `;`, found `y`"},
          {"a b", "expected `;`, found `b`"},
          {"{ let x = 1 } 2", "expected `;`, found `}`"},
          {"let x = 1 let y = 2;", "expected `;`, found keyword `let`"},
          {"let x = 1", "unexpected end of input, expected `;`"},
          {"let x else { return };", "expected `;`, found keyword `else`"},
          {"let x = if a { b } else { c } else { return };",
           "right curly brace `}` before `else` in a `let...else` statement not allowed"},
          {"let x = S { a: 1 } else { return };",
           "right curly brace `}` before `else` in a `let...else` statement not allowed"},
          {"let x = || {} else { return };",
           "right curly brace `}` before `else` in a `let...else` statement not allowed"},
          {"let x = a && b else { return };",
           "a `&&` expression cannot be directly assigned in `let...else`"},
          {"let x = y else if z {};", "conditional `else if` is not supported for `let...else`"},
          {"#[a];", "expected statement after outer attribute"},
          {"x; #[a]", "expected statement after outer attribute"},
          {"#![a] x;", "an inner attribute is not permitted in this context"},
          {"{ x; #![a] }", "an inner attribute is not permitted in this context"},
          {"#[a b] x;", "expected one of `(`, `::`, `=`, `[`, `]`, or `{`, found `b`"},
          {"#[doc = \"x\"] #[path = concat!(\"a\")] #[unsafe(no_mangle)] #[a::b(c)] x;", nullptr},
          {"#[a = true] #[a = b'c'] #[a = ::m![]] #[a = 1.5] x;", nullptr},
          // A value is any expression to rustc's parser (a literal is required
          // only of attributes that survive `cfg`).
          {"#[a = 1 + 2] #[a = -1] #[a = 1u8] #[a = S { x: 1 }] #[unsafe(a = || 1)] x;", nullptr},
          {"#[a =] x;", "expected expression, found `]`"},
          {"#[a = 1 2] x;", "expected `]`, found `2`"},
          {"#[unsafe(a b)] x;", "expected one of `(`, `)`, `::`, `=`, `[`, or `{`, found `b`"},
          {"#[unsafe(unsafe(a))] x;", "expected identifier, found keyword `unsafe`"},
          {"#[unsafe(a) b] x;", "expected `]`, found `b`"},
          {"{ 1 } ^ 2;", "expected expression, found `^`"},
          {"{ 1 } as u8;", "expected expression, found keyword `as`"},
          {"match x {} (a); if a {} [1]; {} *x = 1; {} &x; {} || 1; loop {} -1", nullptr},
          {"match x {}.f() + 1; if a { b } else { c }.g(); {}?; unsafe {}.f();", nullptr},
          // Syntax whose gate holds even in code that `cfg` removes.
          {"super let x = 1;", "`super let` is experimental"},
          {"let r = &pin mut x;", "pinned reference syntax is experimental"},
          {"do yeet x;", "`do yeet` expression is experimental"},
          {"builtin # offset_of(S, a);", "`builtin #` syntax is unstable"},
      });
}

// ---- yield, return and friends ---------------------------------------------------------------

TEST(ExprParser, Yield) {
  testing::ExpectFile shapes;
  // A bare `yield` and one with a value differ only in the token that follows: `yield;` and
  // `yield..` both parse, but in `yield _;` the `_` can't begin a value, so it is left over and a
  // `;` is expected before it. `r#yield` is an ordinary identifier, which makes `r#yield + 1` an
  // addition and not a yield of `+ 1`.
  check_all(
      shapes, Entry::Stmts,
      {
          {"yield; yield x; yield x + 1; (yield); f(yield, yield 1); yield yield 1;", nullptr},
          {"yield -1; yield || 1; yield 'a: {}; x = yield; yield..; return yield x;", nullptr},
          {"return; return x;", nullptr},
          {"become f(x);", "`become` expression is experimental"},
          {"yield _;", "expected `;`, found reserved identifier `_`"},
          {"r#yield + 1;", nullptr},
      });
  // Shares `shapes` with the table above, so these entries follow the statement entries in the
  // same file and the two calls must keep their order. Here the whole input has to be one
  // expression: trailing tokens and an empty source are both errors.
  check_all(shapes, Entry::Expr,
            {
                {"yield x + 1", nullptr},
                {"x.yield", "expected identifier, found keyword `yield`"},
                {"1 + 2 * 3", nullptr},
                {"1 2", "expected end of input, found `2`"},
                {"", "unexpected end of input, expected expression"},
            });
}

// A yield parsed from the front of a stream leaves the rest untouched.
TEST(ExprParser, YieldPartial) {
  // One call of `parse_yield_partial`: the source, the yield it should take from the front and the
  // tokens it should leave.
  struct PartialCase {
    const char* src;
    const char* parsed;  // nullptr: an error is expected
    // Printed from the remaining tokens, so spacing follows the printer and not `src`. It isn't
    // compared when `parsed` is nullptr.
    const char* rest;
  };
  // The split falls where the value's expression ends: `yield 1, 2` stops at the comma and `yield
  // a.b() + c => d` at the arrow. After `yield`, a braced value is an operand and not a statement,
  // so `yield { 1 } - 1` takes the subtraction too. `-` can begin a value but the single token
  // `-=` can't, so `yield -= 1` is a bare yield with `-= 1` left.
  const PartialCase cases[] = {
      {"yield 1, 2", "yield 1", ", 2"},
      {"yield; x", "yield", "; x"},
      {"yield", "yield", ""},
      {"yield a.b() + c => d", "yield a . b ( ) + c", "=> d"},
      {"yield { 1 } - 1 ;", "yield { 1 } - 1", ";"},
      {"yield 1 +", nullptr, ""},
      // Whether a value follows is rustc's can_begin_expr on the next token.
      {"yield _", "yield", "_"},
      {"yield -= 1", "yield", "-= 1"},
      {"yield != x", "yield", "!= x"},
      {"yield as u8", "yield", "as u8"},
      {"yield - 1", "yield - 1", ""},
      {"yield <T>::f()", "yield < T >:: f ( )", ""},
      {"yield #[a] x", "yield # [ a ] x", ""},
      {"yield 'a: {}", "yield 'a : { }", ""},
      {"yield ..", "yield ..", ""},
      {"yield || 1", "yield || 1", ""},
  };
  testing::ExpectFile shapes;
  for (const PartialCase& c : cases) {
    SCOPED_TRACE(c.src);
    LexOutcome lexed = lex(c.src);
    // A failed ASSERT returns from the whole test, so the remaining cases don't run either; the
    // trace above tells which source stopped it.
    ASSERT_TRUE(lexed.ok());
    // A fresh tree for each case, because a node id has meaning only together with the tree it was
    // created in.
    Tree tree;
    PartialOutcome out = parse_yield_partial(tree, lexed.tokens);
    // Rows that expect an error stop here: there is no parsed node to read, and nothing is
    // recorded in the expect file for them.
    if (c.parsed == nullptr) {
      EXPECT_FALSE(out.ok());
      continue;
    }
    // Must come before any use of `out.value`. The message is streamed only when the assertion
    // fails, so `out.error` isn't dereferenced after a successful parse.
    ASSERT_TRUE(out.ok()) << out.error->message;
    EXPECT_EQ(tree.kind(out.value.node), NodeKind::ExprYield);
    // The printer puts its own spaces between tokens, so the expected text for `yield a.b() + c`
    // is `yield a . b ( ) + c`.
    EXPECT_EQ(to_string(tree.print(out.value.node)), c.parsed);
    // Together with the check above, this shows that no token is lost or taken twice: for `yield
    // 1, 2`, the node prints `yield 1` and the rest prints `, 2`.
    EXPECT_EQ(to_string(out.value.rest), c.rest);
    shapes.check(c.src, testing::dump_tree(tree, out.value.node));
  }
}

// ---- tree shapes -------------------------------------------------------------------------

TEST(ExprParser, Shapes) {
  // Each case pins its tree like every table case; these are the ones whose
  // shape is the point.
  testing::ExpectFile shapes;
  // Both orders of each operator pair are needed, because a parser that ignored precedence would
  // still get one of them right. Grouping purely from the left would build `a * b + c` correctly
  // but turn `a + b * c` into `(a + b) * c`; grouping purely from the right would fail on the
  // other one.
  check_all(shapes, Entry::Stmts,
            {
                // Outer attributes go on the outermost postfix-level expression.
                {"#[a] f()?; #[a] yield x; #[a] x + y; #[a] let x = 1;", nullptr},
                // `x.0.1` is one field expression holding the float literal whole.
                {"x.0.1", nullptr},
                {"'a: for x in y {}", nullptr},
                {"async move |x| x; async move {}", nullptr},
                // A try block is block-like: it ends its statement.
                {"try { x? } - 1", nullptr},
                // A block statement is not continued by `-`; `&&x` is two borrows.
                {"{ 1 } - 1", nullptr},
                {"&&x", nullptr},
                {"m!(x); m!{x} m!(x).f(); m!(y)", nullptr},
                {"x.f::<T>(1)", nullptr},
                {"S { a, b: 1, ..c }", nullptr},
                {"if let A = b && c {}", nullptr},
                // Precedence: each level against the next, both ways round.
                {"x = a..b; a..b || c; a || b..c;", nullptr},
                {"a || b && c; a && b || c;", nullptr},
                {"a && b == c; a == b && c; a != b && c < d;", nullptr},
                {"a == b | c; a | b == c; a > b | c;", nullptr},
                {"a | b ^ c; a ^ b | c;", nullptr},
                {"a ^ b & c; a & b ^ c;", nullptr},
                {"a & b << c; a << b & c; a >> b & c;", nullptr},
                {"a << b + c; a + b << c; a >> b - c; a - b >> c;", nullptr},
                {"a + b * c; a * b + c; a - b / c; a % b - c;", nullptr},
                {"a * b as T; a as T * b;", nullptr},
                {"a = b = c + d * -e as u8", nullptr},
                // Associativity: left, except assignments.
                {"a - b - c || d", nullptr},
                {"a / b / c; a << b >> c; a && b && c; a || b || c; a as T as U;", nullptr},
                {"a = b = c; a += b -= c;", nullptr},
                // Prefix operators bind tighter than `as` and binary operators,
                // looser than postfix operators.
                {"-a as T; !a as T; *a as T; &a as T; -a * b; !a + b;", nullptr},
                {"!a.b; -a?; *a.b(); -a[0]; &a.0; !a.await;", nullptr},
                {"&mut a + b; &&a as T; -..a;", nullptr},
            });
}

// ---- invisible groups (macro_rules! captures) ------------------------------------------------

// Builds `before $(inner) after` where `$(..)` is an invisible group.
TokenStream with_group(const char* before, const char* inner, const char* after) {
  // The stream is assembled by hand because an invisible group has no spelling that `lex` could
  // read. Each piece is lexed separately, so it must lex by itself, and characters on either side
  // of a group boundary can't merge into one token. An empty `before` or `after` puts the group at
  // the edge of the stream.
  TokenStream ts;
  ts.append(lex(before).tokens);
  // `open` and `close` must stay paired around `inner`: the tokens appended between them become
  // the contents of the group.
  ts.open(Delimiter::None);
  ts.append(lex(inner).tokens);
  ts.close();
  ts.append(lex(after).tokens);
  return ts;
}

TEST(ExprParser, InvisibleGroups) {
  struct GroupCase {
    const char* before;
    const char* inner;
    const char* after;
    // Compared with the direct children of the root, in source order. Since an empty list means
    // failure, a row can't express a source that parses to no statements.
    std::vector<std::string> kinds;  // statement kinds; empty: an error
  };
  // The same contents can end a statement or continue it, depending on what they are and what
  // follows. `$({ 1 })- 1` gives two statements because a block-like group ends its own, while
  // `$(a + b).f();` gives one. `$(a)b` parses as two statements, but `$(a)b c` is an error, since
  // the ordinary expression `b` still needs a `;` before `c`.
  const GroupCase cases[] = {
      // A `$s:stmt` capture: its `;` may be missing, the one after it is a statement.
      {"", "let x = 1", "; x", {"StmtGroup", "EmptyStmt", "ExprStmt"}},
      {"", "let x = 1", "", {"StmtGroup"}},
      {"", "fn f() {}", "", {"StmtGroup"}},
      // A block-like `$e:expr` ends its statement, as rustc treats it.
      {"", "{ 1 }", "- 1", {"ExprStmt", "ExprStmt"}},
      {"", "if a {} else {}", "let y = 2;", {"ExprStmt", "LetStmt"}},
      // Other fragments continue as expressions.
      {"", "a + b", ".f();", {"ExprStmt"}},
      {"x = ", "a + b", "* 2;", {"ExprStmt"}},
      // A `$s:stmt` fragment ends its statement where nothing can continue it.
      {"", "a", "b", {"ExprStmt", "ExprStmt"}},
      {"", "a", "b c", {}},
      // `$p:path` as the path of a struct literal or macro.
      {"", "S", "{ a: 1 };", {"ExprStmt"}},
      {"", "m", "!(x);", {"MacroStmt"}},
      // `$b:block` where a block is required.
      {"if x ", "{ 1 }", "", {"ExprStmt"}},
      {"'a: ", "{ 1 }", "", {"ExprStmt"}},
      {"loop ", "{}", "", {"ExprStmt"}},
  };
  testing::ExpectFile shapes;
  for (const GroupCase& c : cases) {
    // `$(...)` appears only in this key, to show where the group lies; the parser never sees those
    // characters. For example, the pieces `x = `, `a + b` and `* 2;` give the key `x = $(a + b)*
    // 2;`.
    std::string key = std::string(c.before) + "$(" + c.inner + ")" + c.after;
    SCOPED_TRACE(key);
    TokenStream ts = with_group(c.before, c.inner, c.after);
    Tree tree;
    ParseOutcome out = parse_stmts(tree, ts);
    // Expected failures skip the kind, round-trip and shape checks, which all need a parsed root.
    if (c.kinds.empty()) {
      EXPECT_FALSE(out.ok());
      continue;
    }
    ASSERT_TRUE(out.ok()) << out.error->message;
    std::vector<std::string> kinds;
    // `as_node` is called without an `is_node` test, which relies on the root of a statement parse
    // having only nodes as children. The names are collected into a list so that a mismatch prints
    // both sequences in full.
    for (Child k : tree[out.node].children) kinds.push_back(kind_name(tree.kind(k.as_node())));
    EXPECT_EQ(kinds, c.kinds);
    // Compared with the assembled stream and not with a lexed source, as only the stream contains
    // the group.
    expect_round_trip(tree, out.node, ts);
    shapes.check(key, testing::dump_tree(tree, out.node));
  }
  // The group in `$e * 2` is one operand: `(a + b) * 2`.
  TokenStream ts = with_group("", "a + b", "* 2");
  // This part goes through `parse_expr`, so the root is the expression itself and its kind can be
  // tested directly, with no statement around it.
  Tree tree;
  ParseOutcome out = parse_expr(tree, ts);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(tree.kind(out.node), NodeKind::ExprBinary);
  // The first operand is what tells the two readings apart. If the group were dissolved, `a + b *
  // 2` would have `a` as its first operand, not a group holding `a + b`.
  EXPECT_EQ(tree.kind(tree.nth_node(out.node, 0)), NodeKind::ExprGroup);
  // The `expression: ` prefix keeps this key distinct from those built in the loop. The check
  // comes after the loop, so its entry is the last in the file.
  shapes.check("expression: $(a + b)* 2", testing::dump_tree(tree, out.node));
}

// ---- depth --------------------------------------------------------------------------------

// `s` repeated `n` times.
std::string repeat(const char* s, int n) {
  std::string out;
  // A count of zero or less gives an empty string.
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Nesting in the source, far past the limit, ends in the ordinary depth
// error, never a crash.
TEST(ExprParser, DeepNestingGivesTheDepthError) {
  // Far above the 300 levels that must still parse below, so the exact limit can change without
  // touching these sources.
  constexpr int kN = 100000;
  // Each source nests through a different construct, so that every recursive path has to count its
  // depth. Several are never completed, such as the run of `yield ` or of `if if `; for them the
  // depth error must arrive before the parser reaches the end of the input. The last source nests
  // its `if` inside the braces of each `else`, unlike the flat `else if` chain, which must parse
  // at any length.
  const std::string sources[] = {
      repeat("(", kN) + "x" + repeat(")", kN),
      repeat("{", kN) + repeat("}", kN),
      repeat("[", kN) + repeat("]", kN),
      repeat("|x| ", kN) + "x",
      repeat("try { ", kN) + repeat("}", kN),
      repeat("#[a = ", kN) + "1" + repeat("]", kN) + " x",
      repeat("S { a: ", kN) + "x" + repeat(" }", kN),
      repeat("f(", kN) + repeat(")", kN),
      repeat("yield ", kN),
      repeat("return ", kN),
      repeat(".. ", kN),
      repeat("if if ", kN),
      // Links of a chain that nest: each call holds the next chain.
      repeat("x.f(", kN) + repeat(")", kN),
      repeat("- (", kN) + "x" + repeat(")", kN),
      repeat("if a {} else { if a {} else { ", kN) + repeat("} }", kN),
  };
  for (const std::string& src : sources) {
    // Only the start of the source goes into the trace: the first one alone is 200001 characters
    // long.
    SCOPED_TRACE(src.substr(0, 40));
    LexOutcome lexed = lex(src);
    // The depth error belongs to the parser, so the lexer has to accept all 100000 levels without
    // complaint.
    ASSERT_TRUE(lexed.ok());
    Tree tree;
    ParseOutcome out = parse_stmts(tree, lexed.tokens);
    // A fatal check, because the next line dereferences `out.error`, which needs a failed parse.
    ASSERT_FALSE(out.ok());
    // Matches part of the message only, so the wording around it may change. It also rules out a
    // pass caused by some other error, such as an unexpected end of input.
    EXPECT_NE(out.error->message.find("nested too deeply"), std::string::npos)
        << out.error->message;
  }
  // Just inside the limit everything parses.
  for (const std::string& src :
       {repeat("(", 300) + "x" + repeat(")", 300), repeat("{", 150) + repeat("}", 150),
        repeat("f(", 300) + repeat(")", 300), repeat("x.f(", 300) + repeat(")", 300)}) {
    // This half guards against a limit that is too strict: a change that makes one construct use
    // up more depth per level can fail here even though the sources above still give the right
    // error.
    LexOutcome lexed = lex(src);
    Tree tree;
    EXPECT_TRUE(parse_stmts(tree, lexed.tokens).ok()) << src.substr(0, 20);
  }
}

// A chain that is flat in the source parses whatever its length, as a
// statement and as an initializer, and prints back exactly; its tree is as
// deep as the chain is long.
TEST(ExprParser, FlatChainsOfAnyLengthParse) {
  // The number of links in most chains. Where one repetition holds several links, the count is
  // divided: `!-*&` repeated 25000 times is again 100000 prefix operators.
  constexpr int kN = 100000;
  // Covers chains that grow to the left (binary operators, casts, postfix operators) and to the
  // right (assignments, prefix operators, `else if`). The unspaced run of `&` also exercises `&&`
  // tokens, each of which stands for two borrows. The last two sources combine both limits: 600
  // real levels of parentheses with ten links at each level, so 6000 links that must not count as
  // nesting.
  const std::string chains[] = {
      "x" + repeat(" + x", kN),
      "x" + repeat(" * x - x", kN / 2),
      "x" + repeat(" && x", kN),
      "x" + repeat(" = x", kN),
      "x" + repeat(" += x -= x", kN / 2),
      "x" + repeat(" as T", kN),
      "x" + repeat(".f()", kN),
      "x" + repeat(".f::<T>(a, b)", kN),
      "x" + repeat(".f", kN),
      "x" + repeat(".0", kN),
      "x" + repeat(".await", kN),
      "x" + repeat("?", kN),
      "x" + repeat("[0]", kN),
      "f" + repeat("()", kN),
      "x" + repeat("?.f()?[0].g.await", kN / 5),
      repeat("- ", kN) + "x",
      repeat("!", kN) + "x",
      repeat("* ", kN) + "x",
      repeat("&", kN) + "x",
      repeat("&mut ", kN) + "x",
      repeat("- #[a] ", kN) + "x",
      repeat("!-*&", kN / 4) + "x.f()?",
      "if a {}" + repeat(" else if a {}", kN) + " else {}",
      "if let Some(x) = a && b {}" + repeat(" else if let Some(x) = a && b {}", kN / 4),
      "a" + repeat(" = if a {} else if b {} else {}", kN / 4),
      // A chain over a deep operand, nested.
      repeat("(", 600) + "x" + repeat(").f().f().f().f().f().f().f().f().f().f()", 600),
      repeat("(", 600) + "x" + repeat(" + x) + x + x + x + x + x + x + x + x + x", 600),
  };
  for (const std::string& chain : chains) {
    // The statement and the initializer reach the expression by different routes, so each chain is
    // tried through both. After the `if` chains, the added `;` of the first form is a statement of
    // its own.
    for (const std::string& src : {chain + ";", "let v = " + chain + ";"}) {
      SCOPED_TRACE(src.substr(0, 40));
      LexOutcome lexed = lex(src);
      ASSERT_TRUE(lexed.ok());
      Tree tree;
      ParseOutcome out = parse_stmts(tree, lexed.tokens);
      ASSERT_TRUE(out.ok()) << out.error->message;
      // Printing has to cope with the same depth as parsing, so this also exercises the printer on
      // a very deep tree.
      expect_round_trip(tree, out.node, lexed.tokens);
      // Shows that the tree really is deeper than `kMaxDepth`, so the limit applies to nesting in
      // the source and not to the height of the result. Code that walks a tree therefore can't
      // rely on `kMaxDepth` to bound its recursion. The cast keeps both sides of the comparison
      // unsigned.
      EXPECT_GT(height(tree, out.node), static_cast<size_t>(kMaxDepth));
    }
  }
}

// Flat chains build the same trees as short ones: left to right for binary
// operators, casts and postfix operators, right to left for assignments,
// prefix operators and `else if`, with a range or a lower binding power
// ending the operand of a right-associative operator as it does in rustc.
TEST(ExprParser, ChainShapes) {
  // Short chains are used here because their dumps stay readable; the long ones above are checked
  // only for round trip and height, which a wrongly grouped tree could also satisfy.
  testing::ExpectFile shapes;
  // Assignments group from the right, so `a = b = c = d` is `a = (b = (c = d))`, while the casts
  // in `a = b as T as U` group from the left, as `a = ((b as T) as U)`. In `a = b + c * d = e`,
  // the arithmetic binds first and becomes the left side of the inner assignment: `a = ((b + (c *
  // d)) = e)`.
  check_all(shapes, Entry::Expr,
            {
                {"a = b = c = d", nullptr},
                {"a = b += c .. d = e", nullptr},
                {"a = ..b = c", nullptr},
                {"a = b + c * d = e", nullptr},
                {"a + b = c + d", nullptr},
                {"a = b as T as U", nullptr},
                {"- !*&&mut x?", nullptr},
                {"- #[a] - x", nullptr},
                {"!..x", nullptr},
                {"if a {} else if b {} else if c {} else {}", nullptr},
            });
}

}  // namespace
}  // namespace rillow
