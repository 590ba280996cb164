// syntax/precedence.hpp against the grammar: the binding powers and operand
// minimums that the regrouping and the lowerings read must say how the
// parser groups the same tokens, and the rule for a block-like expression at
// a statement's start must say where the parser ends the statement.
#include "syntax/precedence.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "syntax/lexer.hpp"
#include "syntax/parser.hpp"

namespace rillow {
namespace {

// `form` with its hole `#` replaced by `fill`.
std::string fill_hole(std::string_view form, std::string_view fill) {
  std::string out(form);
  out.replace(out.find('#'), 1, fill);
  return out;
}

// The expression `src` parsed into `tree`, or kNoNode.
NodeId expr_or_none(Tree& tree, const std::string& src) {
  LexOutcome lexed = lex(src);
  EXPECT_TRUE(lexed.ok()) << src;
  ParseOutcome parsed = parse_expr(tree, lexed.tokens);
  return parsed.ok() ? parsed.node : kNoNode;
}

std::string printed(const Tree& tree, NodeId n) {
  return n == kNoNode ? "-" : to_string(tree.print(n));
}

// Expressions that end with an operand (the hole), and expressions that
// begin with one.
constexpr std::string_view kEndsWithOperand[] = {
    "a = #", "a += #", "a .. #", "a ..= #", "a || #", "a && #",   "a == #", "a < #",
    "a | #", "a ^ #",  "a & #",  "a << #",  "a + #",  "a - #",    "a * #",  "a % #",
    "- #",   "! #",    "* #",    "& #",     "&mut #", "return #", "|| #",
};
constexpr std::string_view kBeginsWithOperand[] = {
    "# = c",  "# -= c", "# .. c",    "# ..= c", "# || c",  "# && c",  "# != c", "# >= c",
    "# | c",  "# ^ c",  "# & c",     "# >> c",  "# + c",   "# - c",   "# / c",  "# * c",
    "# as T", "# ?",    "# . f ( )", "# . f",   "# ( c )", "# [ c ]",
};

TEST(Precedence, OperandMinimumsGroupAsTheGrammarDoes) {
  // `a + b * c` from `a + #` and `# * c`: the parser groups it to the left
  // exactly when `a + b` binds at least as tightly as the left operand of
  // `b * c` must, and to the right exactly when `b * c` binds as tightly as
  // the right operand of `a + b` must.
  for (std::string_view first : kEndsWithOperand) {
    for (std::string_view second : kBeginsWithOperand) {
      Tree tree;
      NodeId left = expr_or_none(tree, fill_hole(first, "b"));
      NodeId right = expr_or_none(tree, fill_hole(second, "b"));
      ASSERT_NE(left, kNoNode) << first;
      ASSERT_NE(right, kNoNode) << second;
      std::string src = fill_hole(first, fill_hole(second, "b"));
      NodeId whole = expr_or_none(tree, src);
      bool as_left = whole != kNoNode && tree.kind(whole) == tree.kind(right) &&
                     printed(tree, leading_operand(tree, whole)) == printed(tree, left);
      bool as_right = whole != kNoNode && tree.kind(whole) == tree.kind(left) &&
                      printed(tree, trailing_operand(tree, whole)) == printed(tree, right);
      bool left_fits = prec_of(tree, left) >= leading_min_prec(tree, right);
      bool right_fits = prec_of(tree, right) >= trailing_min_prec(tree, left);
      EXPECT_EQ(as_left, left_fits) << src;
      EXPECT_EQ(as_right, right_fits) << src;
    }
  }
}

TEST(Precedence, BlockLikeStartsEndStatementsAsTheGrammarDoes) {
  // `match x {} - c` is two statements (or none that parse) exactly where
  // cuts_block_start says so; under a prefix operator (`- match x {} (c)`)
  // and at the end of a range at the start (`a .. match x {} - c`) as well.
  constexpr std::string_view kBlockLike[] = {
      "match x { }", "{ a }", "if a { } else { }", "unsafe { a }", "loop { }",
  };
  constexpr std::string_view kOperands[] = {"#", "- #", "a .. #"};
  for (std::string_view block : kBlockLike) {
    for (std::string_view operand : kOperands) {
      for (std::string_view after : kBeginsWithOperand) {
        Tree tree;
        NodeId kind_of = expr_or_none(tree, fill_hole(after, "b"));
        ASSERT_NE(kind_of, kNoNode) << after;
        std::string src = fill_hole(operand, fill_hole(after, block));
        LexOutcome lexed = lex(src);
        ASSERT_TRUE(lexed.ok()) << src;
        ParseOutcome parsed = parse_stmts(tree, lexed.tokens);
        size_t stmts = 0;
        if (parsed.ok())
          for (Child c : tree[parsed.node].children)
            stmts += c.is_node() && is_stmt(tree.kind(c.as_node())) ? 1 : 0;
        bool one_statement = stmts == 1;
        EXPECT_EQ(one_statement, !cuts_block_start(tree.kind(kind_of), operand == "- #")) << src;
      }
    }
  }
}

}  // namespace
}  // namespace rillow
