// The indenting printer of `rillow-expand --pretty` (tools/pretty.hpp): an
// expansion and small snippets against their expected layout, and the
// printed text lexing back to the tokens it was printed from.
#include "pretty.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "expand.hpp"
#include "lexed.hpp"
#include "syntax/lexer.hpp"
#include "syntax/token.hpp"

namespace rillow {
namespace {

using testing::lexed;

// The expansion of `body` behind the runtime path `::rillow`.
TokenStream expansion(std::string_view body, bool is_try = false) {
  TokenStream input;
  input.open(Delimiter::Parenthesis);
  input.append(lexed("::rillow"));
  input.close();
  input.append(lexed(body));
  Expansion e = is_try ? try_stream_inner(input) : stream_inner(input);
  EXPECT_FALSE(e.aborted) << e.abort_message;
  return std::move(e.tokens);
}

// The contents of `path`, relative to the source tree.
std::string read_file(const std::string& path) {
  std::ifstream in(std::string(RILLOW_SOURCE_DIR) + "/" + path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Checks that `printed` lexes back to the tokens of `ts`: the same texts,
// characters and delimiters in the same order, and every punctuation that
// was joint with the next still joint (so operators stay whole).
void expect_relexes(const TokenStream& ts, const std::string& printed) {
  LexOutcome back = lex(printed);
  ASSERT_TRUE(back.ok()) << printed;
  EXPECT_EQ(to_string_loose(back.tokens), to_string_loose(ts)) << printed;
  if (back.tokens.size() != ts.size()) return;
  for (size_t i = 0; i < ts.size(); ++i) {
    if (ts[i].joint()) {
      EXPECT_TRUE(back.tokens[i].joint()) << "token " << i << " in\n" << printed;
    }
  }
}

// The body of tests/tools/nested.rs (loops, `if`, a `match` with block arms,
// `yield` and `?`) expands to the layout written out in nested.pretty, which
// the command-line test of rillow-expand also expects.
TEST(PrettyPrint, ExpansionOfABodyWithNestedBlocks) {
  TokenStream ts = expansion(read_file("tests/tools/nested.rs"));
  std::string printed = pretty_print(ts);
  EXPECT_EQ(printed, read_file("tests/tools/nested.pretty"));
  expect_relexes(ts, printed);
}

// Blocks inside match arms inside loops inside blocks, as the for-await
// lowering nests them: each level one indentation deeper, each arm a line.
TEST(PrettyPrint, BlocksInMatchArmsInLoops) {
  TokenStream ts = lexed(
      "{ match s { mut p => { let mut p = unsafe { Pin::new_unchecked(&mut p) }; "
      "'l: loop { let x = match next(&mut p).await { Some(e) => e, None => break, }; "
      "{ if x { continue 'l; } } } } }; }");
  std::string printed = pretty_print(ts);
  EXPECT_EQ(printed, R"({
    match s {
        mut p => {
            let mut p = unsafe { Pin::new_unchecked(&mut p) };
            'l: loop {
                let x = match next(&mut p).await {
                    Some(e) => e,
                    None => break,
                };
                {
                    if x {
                        continue 'l;
                    }
                }
            }
        }
    };
}
)");
  expect_relexes(ts, printed);
}

TEST(PrettyPrint, CompileErrorsOnLinesOfTheirOwn) {
  TokenStream ts = expansion("let x = ;");
  EXPECT_EQ(pretty_print(ts), "compile_error! { \"expected expression, found `;`\" }\n");
  TokenStream two = lexed("compile_error! { \"a\" } compile_error! { \"b\" }");
  EXPECT_EQ(pretty_print(two), "compile_error! { \"a\" }\ncompile_error! { \"b\" }\n");
}

// Snippets (not expansions) and their layout: spacing around operators,
// generics, closures, attributes, macros, lifetimes, and when braces break.
TEST(PrettyPrint, Snippets) {
  struct Case {
    std::string_view src;
    std::string_view printed;
  };
  const Case cases[] = {
      // Binary and prefix operators, by what comes before them.
      {"let a = - x * - 1 + ! f ( & y , & mut z ) ;", "let a = -x * -1 + !f(&y, &mut z);\n"},
      {"* p = a - b ; return - 1 ;", "*p = a - b;\nreturn -1;\n"},
      {"if ! done && * n >= 2 || x != y { }", "if !done && *n >= 2 || x != y {}\n"},
      {"x ? . y ? ; a [ 0 ] [ 1 ] = f ( ) ( ) ;", "x?.y?;\na[0][1] = f()();\n"},
      // Ranges and paths.
      {"for i in 0 .. n { } let r = ..= 5 ; let s = a [ .. ] ;",
       "for i in 0..n {}\nlet r = ..=5;\nlet s = a[..];\n"},
      {"use :: std :: io ; let p = crate :: a :: b ; for x in :: std :: iter :: empty ( ) { }",
       "use ::std::io;\nlet p = crate::a::b;\nfor x in ::std::iter::empty() {}\n"},
      // Generics, turbofish, nested closing angles; comparisons keep spaces.
      {"let v : Vec < Vec < u8 > > = Vec :: < Vec < u8 > > :: new ( ) ;",
       "let v: Vec<Vec<u8>> = Vec::<Vec<u8>>::new();\n"},
      {"fn f < T : Clone > ( x : & 'a T ) -> Option < T > { }",
       "fn f<T: Clone>(x: &'a T) -> Option<T> {}\n"},
      {"impl < T > Tr for S < T > { } if a < b && c > d { }",
       "impl<T> Tr for S<T> {}\nif a < b && c > d {}\n"},
      {"let f : Box < dyn Fn ( i32 ) -> i32 > = g ;", "let f: Box<dyn Fn(i32) -> i32> = g;\n"},
      // Closures.
      {"let f = | x , y | x + y ; let g = move || 1 ; h ( | & ( a , b ) | a | b ) ;",
       "let f = |x, y| x + y;\nlet g = move || 1;\nh(|&(a, b)| a | b);\n"},
      // Attributes start lines; the item after them gets a line too.
      {"# [ inline ] fn f ( ) { } # ! [ allow ( x ) ] struct S ;",
       "#[inline]\nfn f() {}\n#![allow(x)]\nstruct S;\n"},
      // Macros: no space before `!`, `(` and `[`, one before `{`.
      {"println ! ( \"{}\" , x ) ; let v = vec ! [ 1 , 2 ] ; m ! { a b }",
       "println!(\"{}\", x);\nlet v = vec![1, 2];\nm! { a b }\n"},
      // Labels and lifetimes.
      {"'a : loop { break 'a ; } break 'b ( 1 ) ;",
       "'a: loop {\n    break 'a;\n}\nbreak 'b (1);\n"},
      // Short brace groups without `;` or `,` stay on their line; struct
      // literals with several fields and match arms do not.
      {"let s = S { a : 1 } ; let t = T { a , b } ;",
       "let s = S { a: 1 };\nlet t = T {\n    a,\n    b\n};\n"},
      {"match x { A | B => { } _ => unsafe { g ( ) } }",
       "match x {\n    A | B => {}\n    _ => unsafe { g() }\n}\n"},
      {"if a { b } else if c { d } else { e }", "if a { b } else if c { d } else { e }\n"},
      // Blocks in argument lists break inside and close where they opened.
      {"f ( async move { a ; b } , c ) ;", "f(async move {\n    a;\n    b\n}, c);\n"},
      // Statements after a block each start a line.
      {"{ a ; } { b ; } c", "{\n    a;\n}\n{\n    b;\n}\nc\n"},
      // `;` inside brackets is no statement end.
      {"let a = [ 0 ; 3 ] ;", "let a = [0; 3];\n"},
  };
  for (const Case& c : cases) {
    TokenStream ts = lexed(c.src);
    std::string printed = pretty_print(ts);
    EXPECT_EQ(printed, c.printed) << c.src;
    expect_relexes(ts, printed);
  }
}

TEST(PrettyPrint, InvisibleGroupsPrintTheirTokens) {
  TokenStream ts;
  ts.append(lexed("let a ="));
  ts.open(Delimiter::None);
  ts.append(lexed("1 + 2"));
  ts.close();
  ts.append(lexed("* 3 ;"));
  EXPECT_EQ(pretty_print(ts), "let a = 1 + 2 * 3;\n");
}

TEST(PrettyPrint, EmptyInputPrintsNothing) { EXPECT_EQ(pretty_print(TokenStream()), ""); }

TEST(PrettyPrint, DeepNestingPrintsWithoutRecursionAndBoundedIndentation) {
  constexpr int kDepth = 5000;
  std::string src;
  for (int i = 0; i < kDepth; ++i) src += "{ a ; ";
  for (int i = 0; i < kDepth; ++i) src += "} ";
  TokenStream ts = lexed(src);
  std::string printed = pretty_print(ts);
  // Two lines per level ("{" and "a;") and one per closing brace.
  size_t lines = 0;
  size_t widest = 0;
  size_t start = 0;
  for (size_t i = 0; i < printed.size(); ++i) {
    if (printed[i] != '\n') continue;
    ++lines;
    widest = std::max(widest, i - start);
    start = i + 1;
  }
  EXPECT_EQ(lines, 3u * kDepth);
  // Indentation stops at 40 levels: 160 spaces and the text.
  EXPECT_EQ(widest, 160u + 2u);
  expect_relexes(ts, printed);
}

}  // namespace
}  // namespace rillow
