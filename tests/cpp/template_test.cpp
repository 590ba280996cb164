#include "syntax/template.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string_view>

#include "contract.hpp"
#include "syntax/lexer.hpp"
#include "syntax/parser.hpp"

namespace rillow {
namespace {

// Tokens of `src` with spans in `map`, so copies can be recognised.
TokenStream spanned(std::string_view src, SourceMap& map) {
  LexOutcome out = lex(src, map);
  EXPECT_TRUE(out.ok()) << src;
  return std::move(out.tokens);
}

TEST(Template, FillsHolesAndKeepsTheirSpans) {
  SourceMap map;
  TokenStream value = spanned("a + (b)", map);
  TokenStream tx = spanned("tx", map);
  TokenStream ts =
      Template("$tx . send ( $value ) . await").build({{"value", &value}, {"tx", &tx}});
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

TEST(Template, HolesInNestedGroupsAndRepeated) {
  SourceMap map;
  TokenStream e = spanned("x?", map);
  TokenStream empty;
  TokenStream ts = Template("match $e { Ok ( v ) => { $e } , Err ( _ ) => { $none } }")
                       .build({{"e", &e}, {"none", &empty}});
  EXPECT_EQ(to_string(ts), "match x ? { Ok ( v ) => { x ? } , Err ( _ ) => { } }");
  EXPECT_EQ(ts.tree_count(), 4u);
  EXPECT_EQ(ts[3].partner, ts.size() - 4);
  EXPECT_EQ(ts[11].span, e[0].span);  // the second copy of `$e`
}

TEST(Template, TemplateSpacingAndLifetimes) {
  TokenStream ts = Template("break '__label :: x => $ ;").build();
  EXPECT_EQ(to_string(ts), "break '__label :: x => $ ;");
  ASSERT_EQ(ts.size(), 10u);
  EXPECT_TRUE(ts[1].joint());   // the lifetime's apostrophe
  EXPECT_TRUE(ts[3].joint());   // first `:` of `::`
  EXPECT_TRUE(ts[6].joint());   // `=` of `=>`
  EXPECT_FALSE(ts[7].joint());  // `>` of `=>`
}

TEST(Template, MarksPlaceTokensAtTheAnchor) {
  SourceMap map;
  TokenStream user = spanned("first mid last", map);
  const Anchor anchor{user[0].span, user[2].span, user[1].span};
  TokenStream value = spanned("v", map);
  // Unmarked at the call site; `~` at the first token and `^` at the last,
  // with the call site's context; `@` the edition token's whole span, for
  // both delimiters of a group; holes keep their spans.
  TokenStream ts = Template("a ~ b ^ c @ d @ ( $v ) ~ { }").build({{"v", &value}}, anchor);
  EXPECT_EQ(to_string(ts), "a b c d ( v ) { }");
  ASSERT_EQ(ts.size(), 9u);
  EXPECT_TRUE(ts[0].span.is_call_site());
  EXPECT_EQ(ts[1].span, Span::call_site().located_at(user[0].span));
  EXPECT_EQ(ts[2].span, Span::call_site().located_at(user[2].span));
  EXPECT_EQ(ts[3].span, user[1].span);
  EXPECT_EQ(ts[4].span, user[1].span);  // `(`
  EXPECT_EQ(ts[5].span, value[0].span);
  EXPECT_EQ(ts[6].span, user[1].span);  // `)`
  EXPECT_EQ(ts[7].span, Span::call_site().located_at(user[0].span));
  EXPECT_EQ(ts[8].span, ts[7].span);
  EXPECT_EQ(ts[4].partner, 2u);
  // `@~` and `@^`: the first and the last token's position, with the
  // edition token's context, for both delimiters of a group.
  ts = Template("@ ~ a @^ ( b ) @~ c").build({}, anchor);
  EXPECT_EQ(to_string(ts), "a ( b ) c");
  ASSERT_EQ(ts.size(), 5u);
  EXPECT_EQ(ts[0].span, user[1].span.located_at(user[0].span));
  EXPECT_EQ(ts[1].span, user[1].span.located_at(user[2].span));
  EXPECT_TRUE(ts[2].span.is_call_site());
  EXPECT_EQ(ts[3].span, ts[1].span);  // `)`
  EXPECT_EQ(ts[4].span, ts[0].span);
  // Placed at the anchor's start by default, marked tokens as marked.
  ts = Template("a @ b", Placement::AnchorStart).build({}, anchor);
  EXPECT_EQ(ts[0].span, Span::call_site().located_at(user[0].span));
  EXPECT_EQ(ts[1].span, user[1].span);
  // A token copied into a template moves with it and keeps its context.
  EXPECT_EQ(placed_with_template(value[0].span, Placement::CallSite), value[0].span);
  Span moved = resolve(placed_with_template(value[0].span, Placement::AnchorStart), anchor);
  EXPECT_EQ(moved, value[0].span.located_at(user[0].span));
}

// The tree form of a template prints as its token form: the same tokens and
// spans, with node holes printed in place and the fixed holes placed with the
// template's tokens.
TEST(Template, TreeNodesPrintAsTheTokenForm) {
  SourceMap map;
  TokenStream user = spanned("first mid last", map);
  const Anchor anchor{user[0].span, user[2].span, user[1].span};
  TokenStream path = spanned(":: rt", map);
  Tree tree;
  ParseOutcome value = parse_expr(tree, spanned("a + f ( b )", map));
  ASSERT_TRUE(value.ok());
  const char* const text = "@ { $path :: send ( $value ) ; $none ^ x } ~ ( )";
  Template tmpl(text, Placement::AnchorStart, {Hole("path", &path)});
  TokenStream printed_value = tree.print(value.node);
  TokenStream want = tmpl.build({{"value", &printed_value}, {"none", kNoNode}}, anchor);
  EXPECT_EQ(to_string(want), "{ :: rt :: send ( a + f ( b ) ) ; x } ( )");
  EXPECT_EQ(want[0].span, user[1].span);
  EXPECT_EQ(want[1].span, path[0].span.located_at(user[0].span));  // a fixed hole
  EXPECT_EQ(want[6].span, Span::call_site().located_at(user[0].span));
  EXPECT_EQ(want[8].span, printed_value[0].span);
  EXPECT_TRUE(same_tokens_at(tmpl.build({{"value", value.node}, {"none", kNoNode}}, anchor, &tree),
                             0, want));

  TreeTemplate stored(tree, NodeKind::ExprBlock, tmpl);
  NodeId n = stored.instantiate(tree, {{"value", value.node}, {"none", kNoNode}}, anchor);
  EXPECT_TRUE(same_tokens_at(tree.print(n), 0, want));
  // Every hole is named, in the tree form by a node.
  EXPECT_THROW(stored.instantiate(tree, {{"value", value.node}}, anchor), std::logic_error);
  EXPECT_THROW(stored.instantiate(tree, {{"value", &path}, {"none", kNoNode}}, anchor),
               std::logic_error);
}

// Template text is read without the lexer: the tokens must be the lexer's,
// field by field, for every form the engine's templates write, and for the
// engine's templates that hold no mark.
TEST(Template, TemplateTextReadsAsTheLexerReadsIt) {
  const std::string_view cases[] = {
      contract::kDummySendTemplate,
      contract::kYieldTemplate,
      contract::kTryYieldTemplate,
      contract::kTryTemplate,
      contract::kTryTryTemplate,
      contract::kForAwaitTemplate,
      contract::kForAwaitMatchTemplate,
      "{ # [ allow ( unreachable_code ) ] if false { break '__check ( loop { } ) ; } $send }",
      "__yield_tx . send ( :: core :: result :: Result :: Ok ( $value ) ) . await",
      "match $operand { Ok ( v ) => v , Err ( e ) => { return ; } }",
      "'__rillow_private_check_scope : { { ; $dummy $stmts } }",
      "unsafe { :: core :: pin :: Pin :: new_unchecked ( & mut __pinned ) } ; $label loop { }",
      "a::b=>c..=d&'a e '_ f$g #[x] !=<<=>>= -> | || ? ; , _ x1 _y",
      "\t( [ { } ] )\n\r\n",
      "",
  };
  for (std::string_view text : cases) {
    LexOutcome lexed = lex(text);
    ASSERT_TRUE(lexed.ok()) << text;
    TokenStream read = template_tokens(text, Placement::CallSite);
    ASSERT_EQ(read.size(), lexed.tokens.size()) << text;
    for (size_t i = 0; i < read.size(); ++i) {
      const Token& a = read[i];
      const Token& b = lexed.tokens[i];
      EXPECT_TRUE(a.kind == b.kind && a.delim == b.delim && a.spacing == b.spacing &&
                  a.ch == b.ch && a.partner == b.partner && a.text == b.text && a.span == b.span)
          << text << ": token " << i;
    }
  }
}

TEST(Template, RejectsBadTemplates) {
  TokenStream t;
  EXPECT_THROW(Template("f ( $missing )").build({{"other", &t}}), std::logic_error);
  EXPECT_THROW(Template("f ( ]"), std::logic_error);
  EXPECT_THROW(Template("\"open"), std::logic_error);
  EXPECT_THROW(Template("f ( @ )"), std::logic_error);  // a mark before nothing
  EXPECT_THROW(Template("f @"), std::logic_error);
  EXPECT_THROW(Template("~ @ f"), std::logic_error);  // a mark before a mark
  EXPECT_THROW(Template("@ @ f"), std::logic_error);
  EXPECT_THROW(Template("@ ~ ^ f"), std::logic_error);
  EXPECT_THROW(Template("f ( @ ^ )"), std::logic_error);
  EXPECT_THROW(Template("f @ ~"), std::logic_error);
  // Text outside the template alphabet, which the lexer would read as a
  // literal, a raw or prefixed name, a comment or a character literal.
  for (const char* text : {"f ( 1 )", "r#type", "b\"x\"", "x#", "'a'", "'1", "'r#a", "\xc3\xa9",
                           "a\xc3\xa9", "a // c", "a /* c */", "f (", "f )", "( }", "'"}) {
    EXPECT_THROW(template_tokens(text, Placement::CallSite), std::logic_error) << text;
  }
}

}  // namespace
}  // namespace rillow
