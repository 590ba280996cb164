// Regressions found by the fuzzers (fuzz/): each input once broke an
// invariant the fuzz targets check. The inputs themselves are kept in
// fuzz/regressions/ and replay through the targets as tests too.
#include <gtest/gtest.h>

#include <string>

#include "contract.hpp"
#include "expand.hpp"
#include "syntax/lexer.hpp"
#include "syntax/token.hpp"

namespace rillow {
namespace {

// Expands `body` behind `(::rillow)` in the plain form; canonical text.
std::string expand(const std::string& body) {
  LexOutcome in = lex("(::rillow) " + body);
  EXPECT_TRUE(in.ok()) << body;
  Expansion e = stream_inner(in.tokens);
  EXPECT_FALSE(e.aborted) << e.abort_message;
  return to_string(e.tokens);
}

// Number of sends (contract::is_send_at) in canonical text: the lowered
// `yield`s and `?`s, and the dummy.
size_t sends(const std::string& text) {
  LexOutcome lexed = lex(text);
  EXPECT_TRUE(lexed.ok()) << text;
  size_t n = 0;
  for (size_t i = 0; i < lexed.tokens.size(); ++i) n += contract::is_send_at(lexed.tokens, i);
  return n;
}

// A lifetime is `'` joined to an identifier: `'yield` and `'for` in macro
// tokens are lifetimes, not keywords, and must come out whole (the fuzzer
// found them split into `'` and a lowered block, text that no longer lexes).
TEST(Regress, LifetimesNamedLikeKeywordsInMacroTokensStayWhole) {
  struct Case {
    const char* body;
    const char* kept;  // canonical text that must survive
    size_t sends;      // lowered yields, the dummy one included
  };
  const Case cases[] = {
      {"m!('yield 1);", "m ! ( 'yield 1 )", 1},
      {"m!('yield);", "m ! ( 'yield )", 1},
      {"m!(x 'yield, yield 2);", "m ! ( x 'yield , { if false", 1},
      {"m!('for await x);", "m ! ( 'for await x )", 1},
      {"m!(['for] await);", "m ! ( [ 'for ] await )", 1},
      // Not a nested stream! invocation: its `yield` is lowered.
      {"m!('stream !{ yield 1 });", "m ! ( 'stream ! { { if false", 1},
  };
  for (const Case& c : cases) {
    std::string out = expand(c.body);
    EXPECT_NE(out.find(c.kept), std::string::npos) << c.body << "\n" << out;
    EXPECT_EQ(sends(out), c.sends) << c.body << "\n" << out;
    // The output lexes back to the same text.
    LexOutcome again = lex(out);
    ASSERT_TRUE(again.ok()) << c.body << ": " << again.error->message << "\n" << out;
    EXPECT_EQ(to_string(again.tokens), out) << c.body;
  }
}

TEST(Regress, KeywordsAfterAnApostropheGroupAreStillLowered) {
  // Only a `'` joined to the very next token makes a lifetime: a `yield`
  // after a char literal or a group is the keyword.
  std::string out = expand("m!('a', yield 1); m!([x] yield 2);");
  EXPECT_EQ(sends(out), 2u) << out;
  EXPECT_NE(out.find("'a' ,"), std::string::npos) << out;
}

}  // namespace
}  // namespace rillow
