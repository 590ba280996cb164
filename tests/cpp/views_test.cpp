// The typed views of syntax/views.hpp on parsed snippets: each case names a
// view and the tokens of the part it must find ("-" for none).
#include "syntax/views.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "syntax/lexer.hpp"
#include "syntax/parser.hpp"
#include "syntax/precedence.hpp"

namespace rillow {
namespace {

// A view from a node to a node.
using NodeView = NodeId (*)(const Tree&, NodeId);

struct ViewCase {
  const char* src;  // an expression
  NodeView view;
  const char* want;  // the printed part, or "-" for kNoNode
};

// The expression `src` parsed into `tree`.
NodeId parsed_expr(Tree& tree, std::string_view src) {
  LexOutcome lexed = lex(src);
  EXPECT_TRUE(lexed.ok()) << src;
  ParseOutcome parsed = parse_expr(tree, lexed.tokens);
  EXPECT_TRUE(parsed.ok()) << src;
  return parsed.node;
}

// What a view found, printed.
std::string part(const Tree& tree, NodeId n) {
  return n == kNoNode ? "-" : to_string(tree.print(n));
}

// The first child node of `n` that is a MatchArm.
NodeId first_arm(const Tree& tree, NodeId n) { return tree.child_of_kind(n, NodeKind::MatchArm); }

TEST(Views, FindTheParts) {
  const ViewCase cases[] = {
      {"a + b * c", leading_operand, "a"},
      {"a + b * c", trailing_operand, "b * c"},
      {"#[x] a = b", leading_operand, "# [ x ] a"},  // the attribute binds to `a`
      {"a as T", leading_operand, "a"},
      {"a as T", trailing_operand, "-"},  // ends with a type
      {"..b", leading_operand, "-"},
      {"..b", trailing_operand, "b"},
      {"a..", trailing_operand, "-"},
      {"f(x)", leading_operand, "f"},
      {"x.f()?", leading_operand, "x . f ( )"},
      {"x.await", leading_operand, "x"},
      {"-a", leading_operand, "-"},
      {"-a", trailing_operand, "a"},
      {"&mut a", trailing_operand, "a"},
      {"break 'a b", trailing_operand, "b"},
      {"return", trailing_operand, "-"},
      {"yield 1", trailing_operand, "1"},
      {"|x| x + 1", trailing_operand, "x + 1"},
      {"(a)", leading_operand, "-"},
      {"yield 1", yield_value, "1"},
      {"yield", yield_value, "-"},
      {"f()?", try_operand, "f ( )"},
      {"'a: for x in xs.iter() { }", for_label, "'a :"},
      {"for (a, b) in xs { }", for_pat, "( a , b )"},
      {"for x in xs.iter() { }", for_expr, "xs . iter ( )"},
      {"for x in xs { y }", for_body, "{ y }"},
  };
  for (const ViewCase& c : cases) {
    Tree tree;
    NodeId n = parsed_expr(tree, c.src);
    EXPECT_EQ(part(tree, c.view(tree, n)), c.want) << c.src;
  }
  Tree tree;
  NodeId m = parsed_expr(tree, "match x { _ => a + b, }");
  EXPECT_EQ(part(tree, arm_body(tree, first_arm(tree, m))), "a + b");
}

TEST(Views, OperatorsAttributesAndMacros) {
  Tree tree;
  NodeId shift = parsed_expr(tree, "a << b");
  EXPECT_EQ(binary_operator(tree, shift), "<<");
  EXPECT_EQ(binary_operator(tree, parsed_expr(tree, "a && b")), "&&");
  NodeId call = parsed_expr(tree, "#[x] #[y::z] a.f()");
  EXPECT_TRUE(has_outer_attrs(tree, call));
  ASSERT_EQ(outer_attrs(tree, call).size(), 2u);
  EXPECT_TRUE(attr_path_is(tree, outer_attrs(tree, call)[0], "x"));
  EXPECT_FALSE(attr_path_is(tree, outer_attrs(tree, call)[0], "y"));
  EXPECT_FALSE(attr_path_is(tree, outer_attrs(tree, call)[1], "y"));  // a path of two
  EXPECT_FALSE(has_outer_attrs(tree, parsed_expr(tree, "a.f()")));
  NodeId block = tree.child_of_kind(parsed_expr(tree, "{ #![a] #![b] x }"), NodeKind::Block);
  EXPECT_EQ(block_inner_attrs(tree, block).size(), 2u);
  NodeId loop = parsed_expr(tree, "for x in y { }");
  EXPECT_EQ(keyword_span(tree, loop, "in"), tree.token(tree[loop].children[2]).span);
  NodeId mac = tree.child_of_kind(parsed_expr(tree, "a::b::m! { }"), NodeKind::MacroCall);
  EXPECT_EQ(macro_name(tree, mac), "m");
  EXPECT_TRUE(is_brace_macro(tree, mac));
  mac = tree.child_of_kind(parsed_expr(tree, "m!(x)"), NodeKind::MacroCall);
  EXPECT_FALSE(is_brace_macro(tree, mac));
}

TEST(Views, BareStructLiterals) {
  const struct {
    const char* src;
    bool bare;
  } cases[] = {
      {"S { a }", true},
      {"S { a }.f()", true},
      {"x + S { a }", true},
      {"f(S { a })", false},
      {"(S { a })", false},
      {"[S { a }]", false},
      {"match x { _ => S { a } }", false},
      {"|| S { a }", true},
      {"{ S { a } }", false},
      {"x", false},
  };
  for (const auto& c : cases) {
    Tree tree;
    NodeId n = parsed_expr(tree, c.src);
    EXPECT_EQ(has_bare_struct_literal(tree, n), c.bare) << c.src;
  }
}

TEST(Views, InvisibleGroupsSeenThrough) {
  // `$e` = `a + b` inside two invisible groups: the parser reads the groups as
  // one operand each.
  TokenStream ts;
  for (int level = 0; level < 2; ++level) ts.open(Delimiter::None);
  ts.append(lex("a + b").tokens);
  for (int level = 0; level < 2; ++level) ts.close();
  ts.append(lex("* c").tokens);
  Tree tree;
  ParseOutcome parsed = parse_expr(tree, ts);
  ASSERT_TRUE(parsed.ok());
  NodeId group = leading_operand(tree, parsed.node);
  ASSERT_EQ(tree.kind(group), NodeKind::ExprGroup);
  NodeId bare = bare_expr(tree, group);
  EXPECT_EQ(tree.kind(bare), NodeKind::ExprBinary);
  EXPECT_EQ(binary_operator(tree, bare), "+");
  EXPECT_EQ(bare_expr(tree, bare), bare);
  EXPECT_EQ(bare_type(tree, group), group);  // only groups of the kind named
}

}  // namespace
}  // namespace rillow
