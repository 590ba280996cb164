#include "syntax/quote.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "syntax/lexer.hpp"

namespace rillow {
namespace {

// Tokens of `src` with spans in `map`, so copies can be recognised.
TokenStream spanned(std::string_view src, SourceMap& map) {
  LexOutcome out = lex(src, map);
  EXPECT_TRUE(out.ok()) << src;
  return std::move(out.tokens);
}

TEST(Quote, FillsHolesAndKeepsTheirSpans) {
  SourceMap map;
  TokenStream value = spanned("a + (b)", map);
  TokenStream tx = spanned("tx", map);
  TokenStream ts = quote("$tx . send ( $value ) . await", {{"value", &value}, {"tx", &tx}});
  EXPECT_EQ(to_string(ts), "tx . send ( a + ( b ) ) . await");
  ASSERT_TRUE(ts.balanced());
  // Template tokens sit at the call site; hole tokens keep their spans.
  EXPECT_TRUE(ts[1].span.is_call_site());
  EXPECT_EQ(ts[0].span, tx[0].span);
  for (size_t i = 0; i < value.size(); ++i) EXPECT_EQ(ts[4 + i].span, value[i].span);
  EXPECT_TRUE(ts[3].span.is_call_site());  // the template's `(`
  EXPECT_TRUE(ts[9].span.is_call_site());  // its `)`
  EXPECT_EQ(ts[3].partner, 6u);
  EXPECT_EQ(ts.tree_end(3), 10u);
}

TEST(Quote, HolesInNestedGroupsAndRepeated) {
  SourceMap map;
  TokenStream e = spanned("x?", map);
  TokenStream empty;
  TokenStream ts = quote("match $e { Ok ( v ) => { $e } , Err ( _ ) => { $none } }",
                         {{"e", &e}, {"none", &empty}});
  EXPECT_EQ(to_string(ts), "match x ? { Ok ( v ) => { x ? } , Err ( _ ) => { } }");
  EXPECT_EQ(ts.tree_count(), 4u);
  EXPECT_EQ(ts[3].partner, ts.size() - 4);
  EXPECT_EQ(ts[11].span, e[0].span);  // the second copy of `$e`
}

TEST(Quote, TemplateSpacingAndLifetimes) {
  TokenStream ts = quote("break '__label :: x => $ ;");
  EXPECT_EQ(to_string(ts), "break '__label :: x => $ ;");
  ASSERT_EQ(ts.size(), 10u);
  EXPECT_TRUE(ts[1].joint());   // the lifetime's apostrophe
  EXPECT_TRUE(ts[3].joint());   // first `:` of `::`
  EXPECT_TRUE(ts[6].joint());   // `=` of `=>`
  EXPECT_FALSE(ts[7].joint());  // `>` of `=>`
}

TEST(Quote, RejectsBadTemplates) {
  TokenStream t;
  EXPECT_THROW(quote("f ( $missing )", {{"other", &t}}), std::logic_error);
  EXPECT_THROW(quote("f ( ]"), std::logic_error);
  EXPECT_THROW(quote("\"open"), std::logic_error);
}

}  // namespace
}  // namespace rillow
