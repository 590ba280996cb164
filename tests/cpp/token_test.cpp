#include "syntax/token.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "syntax/error.hpp"
#include "syntax/tree.hpp"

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
  EXPECT_EQ(outer[4].partner, 3u);  // the Close, back to its Open
  EXPECT_EQ(outer.tree_count(), 2u);
  EXPECT_TRUE(well_formed(outer));
  // A group sliced out keeps its partner distances, and the tokens pushed one
  // by one link their groups again.
  TokenStream group = outer.slice(1, outer.tree_end(1));
  EXPECT_TRUE(same_tokens_at(group, 0, inner));
  TokenStream again;
  for (const Token& t : outer) again.push(t);
  EXPECT_TRUE(again.balanced());
  EXPECT_TRUE(same_tokens_at(again, 0, outer));
  // A range of a stream appended to the stream itself.
  again.append(again, 1, again.tree_end(1));
  EXPECT_EQ(to_string(again), "a [ ( ) ] [ ( ) ]");
  EXPECT_TRUE(well_formed(again));
}

// A token index, a node id and a plain integer stand for one another only
// where the code says so.
static_assert(!std::is_convertible_v<uint32_t, TokenIndex>, "no index from an integer");
static_assert(!std::is_convertible_v<TokenIndex, uint32_t>, "no integer from an index");
static_assert(!std::is_convertible_v<TokenIndex, size_t>, "no count from an index");
static_assert(!std::is_constructible_v<NodeId, TokenIndex>, "no node from a token");
static_assert(!std::is_constructible_v<TokenIndex, NodeId>, "no token from a node");
static_assert(!std::is_convertible_v<uint32_t, NodeId>, "no node from an integer");

TEST(TokenIndex, MovesByOffsetsAndStepsOverGroups) {
  TokenStream ts;  // a ( b c ) d
  ts.push_ident("a");
  ts.open(Delimiter::Parenthesis);
  ts.push_ident("b");
  ts.push_ident("c");
  ts.close();
  ts.push_ident("d");
  const TokenIndex open(1);
  EXPECT_EQ(ts.tree_end(TokenIndex(0)), open);
  EXPECT_EQ(ts.tree_end(open), TokenIndex(5));
  EXPECT_TRUE(ts[open + ts[open].partner].is_close());
  EXPECT_EQ(ts.end_index() - open, 5u);
  EXPECT_EQ(ts[ts.end_index() - 1].text, "d");
  TokenIndex i = open;
  ++i;
  i += 1;
  EXPECT_EQ(ts[i].text, "c");
  EXPECT_LT(open, i);
  // A token child keeps its index, and is not a node.
  Child c = Child::token(i);
  EXPECT_TRUE(c.is_token());
  EXPECT_EQ(c.token_index(), i);
  EXPECT_FALSE(Child::node(NodeId(i.index())) == c);
}

// Texts on both sides of the inline limit (15 bytes) keep their bytes through
// copies, moves and assignments between the two kinds of storage, and compare
// by content.
TEST(TokenText, KeepsTextsAcrossInlineAndHeapStorage) {
  const std::string texts[] = {"", "x", "fifteen_bytes_1", "sixteen_bytes_12",
                               "r#\"" + std::string(40, 'q') + "\"#"};
  for (const std::string& s : texts) {
    SCOPED_TRACE(s);
    TokenText t(s);
    EXPECT_EQ(t.size(), s.size());
    EXPECT_EQ(std::string_view(t), s);
    TokenText copy(t);
    EXPECT_EQ(copy, t);
    EXPECT_EQ(copy.str(), s);
    TokenText moved(std::move(copy));
    EXPECT_EQ(moved, s);
    for (const std::string& other : texts) {
      TokenText over(other);
      over = t;
      EXPECT_EQ(over, s);
      EXPECT_EQ(over == TokenText(other), other == s);
      over = std::string_view(other);
      EXPECT_EQ(over.str(), other);
    }
  }
  // The same 15 and 16 bytes but the last, inline and on the heap.
  EXPECT_NE(TokenText("fifteen_bytes_1"), TokenText("fifteen_bytes_2"));
  EXPECT_NE(TokenText("sixteen_bytes_12"), TokenText("sixteen_bytes_13"));
  EXPECT_NE(TokenText("sixteen_bytes_12"), std::string_view("sixteen_bytes_1"));
}

TEST(CompileError, SpansStartAndEnd) {
  ParseError err{"expected expression, found `;`", Span{3}, Span{7}};
  TokenStream ts = to_compile_error(err);
  EXPECT_EQ(to_string(ts), "compile_error ! { \"expected expression, found `;`\" }");
  EXPECT_EQ(ts[0].span, Span{3});
  EXPECT_EQ(ts[1].span, Span{3});
  EXPECT_EQ(ts[2].span, Span{7});
  EXPECT_EQ(ts[3].span, Span{7});
  EXPECT_EQ(ts[4].span, Span{7});
}

}  // namespace
}  // namespace rillow
