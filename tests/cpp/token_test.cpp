#include <gtest/gtest.h>

#include "syntax/error.hpp"
#include "syntax/token.hpp"

namespace rillow {
namespace {

TEST(TokenStream, PrintsCanonicalText) {
  TokenStream ts;
  ts.push_punct(':', Spacing::Joint);
  ts.push_punct(':', Spacing::Alone);
  ts.push_ident("core");
  ts.open(Delimiter::Parenthesis);
  ts.push_ident("x");
  ts.close();
  ts.open(Delimiter::Brace);
  ts.close();
  ts.open(Delimiter::None);
  ts.push_literal("1");
  ts.close();
  ASSERT_TRUE(ts.balanced());
  EXPECT_EQ(to_string(ts), ":: core ( x ) { } 1");
  EXPECT_EQ(to_string_loose(ts), ": : core ( x ) { } 1");
  EXPECT_EQ(ts.tree_count(), 6u);
}

TEST(TokenStream, AppendKeepsGroupsBalanced) {
  TokenStream inner;
  inner.open(Delimiter::Bracket);
  inner.open(Delimiter::Parenthesis);
  inner.close();
  inner.close();
  TokenStream outer;
  outer.push_ident("a");
  outer.append(inner);
  EXPECT_EQ(outer[1].partner, 3u);
  EXPECT_EQ(outer.tree_end(1), 5u);
  EXPECT_EQ(to_string(outer), "a [ ( ) ]");
  auto trees = outer.trees();
  ASSERT_EQ(trees.size(), 2u);
  TokenStream again;
  for (const auto& t : trees) again.push_tree(t);
  EXPECT_EQ(to_string(again), "a [ ( ) ]");
}

TEST(CompileError, SpansStartAndEnd) {
  ParseError err{"expected expression, found `;`", Span{3}, Span{7}};
  TokenStream ts = to_compile_error(err);
  EXPECT_EQ(to_string(ts), ":: core :: compile_error ! { \"expected expression, found `;`\" }");
  EXPECT_EQ(ts[0].span, Span{3});
  EXPECT_EQ(ts[6].span, Span{3});
  EXPECT_EQ(ts[7].span, Span{7});
  EXPECT_EQ(ts[8].span, Span{7});
  EXPECT_EQ(ts[9].span, Span{7});
}

}  // namespace
}  // namespace rillow
