// Snippets of the tests as tokens.
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "syntax/lexer.hpp"
#include "syntax/token.hpp"

namespace rillow::testing {

// Lexes `src` with every token at the call site; a snippet that does not lex
// fails the test.
inline TokenStream lexed(std::string_view src) {
  LexOutcome l = lex(src);
  EXPECT_TRUE(l.ok()) << src;
  return std::move(l.tokens);
}

}  // namespace rillow::testing
