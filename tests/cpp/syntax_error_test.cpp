// The first syntax error of a body, message and position, as rustc 1.95
// reports it for the same code written in a function body
// (`fn f() { BODY }`): every row was checked against rustc.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "syntax/lexer.hpp"
#include "syntax/parser.hpp"
#include "syntax/tree.hpp"

namespace rillow {
namespace {

// A body, rustc's first error and the byte offset in the body where rustc's
// primary span starts (kEnd: the end of the body, where rustc names the `}`
// closing the function and the parser says "unexpected end of input").
struct ErrorCase {
  const char* src;
  const char* message;
  int at;
};
constexpr int kEnd = -1;

// The byte offset of `loc` in the one-line ASCII text of a case.
int offset_of(const std::optional<SpanLoc>& loc) {
  return loc ? static_cast<int>(loc->col) - 1 : kEnd;
}

void check_errors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.src);
    SourceMap map;
    LexOutcome lexed = lex(c.src, map);
    ASSERT_TRUE(lexed.ok()) << lexed.error->message;
    Tree tree;
    ParseOutcome out = parse_stmts(tree, lexed.tokens);
    ASSERT_FALSE(out.ok()) << "parsed, but rustc rejects it";
    EXPECT_EQ(out.error->message, c.message);
    EXPECT_EQ(offset_of(map.loc(out.error->start)), c.at);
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
      {"let x: typeof(u8);", "`typeof` is a reserved keyword but unimplemented", 7},
      {"let x: &mut 'a T;", "lifetime must precede `mut`", 7},
  });
}

}  // namespace
}  // namespace rillow
