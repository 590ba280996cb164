// The tree dump the parser tests pin their shapes with (tree_dump.hpp).
#include "tree_dump.hpp"

#include <gtest/gtest.h>

#include <string>

#include "syntax/lexer.hpp"
#include "syntax/parser.hpp"

namespace rillow {
namespace {

// The dump of `ts` parsed as statements.
std::string dumped(const TokenStream& ts) {
  Tree tree;
  ParseOutcome out = parse_stmts(tree, ts);
  EXPECT_TRUE(out.ok()) << to_string(ts);
  return out.ok() ? testing::dump_tree(tree, out.node) : "";
}
std::string dumped(const char* src) { return dumped(lex(src).tokens); }

TEST(TreeDump, Words) {
  // Joint punctuation is one word, spaced punctuation is not; so is a joint
  // `'` with its name. A path of plain segments is its text, any other path
  // prints node by node. Delimiters are tokens; literals keep their text,
  // line breaks escaped.
  EXPECT_EQ(
      dumped("a<<b; x = | | 1; ::a::b; a::<T>::c; 'l: loop {} \"x\ny\";"),
      "(StmtList\n"
      "  (ExprStmt (ExprBinary (ExprPath a) << (ExprPath b)) ;)\n"
      "  (ExprStmt (ExprAssign (ExprPath x) = (ExprClosure (ClosureParams | |) (ExprLit 1))) ;)\n"
      "  (ExprStmt (ExprPath ::a::b) ;)\n"
      "  (ExprStmt (ExprPath (Path (PathSegment a (GenericArgs ::< (TypePath T) >)) :: "
      "(PathSegment c))) ;)\n"
      "  (ExprStmt (ExprLoop (Label 'l :) loop (Block { })))\n"
      "  (ExprStmt (ExprLit \"x\\ny\") ;))");
  TokenStream grouped = lex("f").tokens;
  grouped.open(Delimiter::Parenthesis);
  grouped.open(Delimiter::None);
  grouped.append(lex("1").tokens);
  grouped.close();
  grouped.close();
  grouped.append(lex(";").tokens);
  EXPECT_EQ(dumped(grouped),
            "(StmtList\n  (ExprStmt (ExprCall (ExprPath f) ( (ExprGroup $( (ExprLit 1) $)) )) ;))");
}

TEST(TreeDump, LongNodesGoOverLines) {
  // A child node of the root, or of a node whose one-line dump passes column
  // 100, starts a line of its own, two columns further in.
  EXPECT_EQ(dumped("f(aaaaaaaaaa + bbbbbbbbbb, cccccccccc * dddddddddd, eeeeeeeeee - ffffffffff);"),
            "(StmtList\n"
            "  (ExprStmt\n"
            "    (ExprCall\n"
            "      (ExprPath f) (\n"
            "      (ExprBinary (ExprPath aaaaaaaaaa) + (ExprPath bbbbbbbbbb)) ,\n"
            "      (ExprBinary (ExprPath cccccccccc) * (ExprPath dddddddddd)) ,\n"
            "      (ExprBinary (ExprPath eeeeeeeeee) - (ExprPath ffffffffff)) )) ;))");
}

TEST(TreeDump, DeepTreesNeedNoRecursion) {
  // Deeper than any parse: a chain of parentheses built node by node.
  constexpr size_t kDepth = 200000;
  TokenStream ts;
  for (size_t i = 0; i < kDepth; ++i) ts.open(Delimiter::Parenthesis);
  ts.push_ident("x");
  for (size_t i = 0; i < kDepth; ++i) ts.close();
  Tree tree;
  tree.add_tokens(ts);
  NodeId inner = tree.add_node(NodeKind::ExprLit);
  tree[inner].children.push_back(Child::token(TokenIndex(static_cast<uint32_t>(kDepth))));
  for (size_t i = kDepth; i-- > 0;) {
    NodeId n = tree.add_node(NodeKind::ExprParen);
    tree[n].children.push_back(Child::token(TokenIndex(static_cast<uint32_t>(i))));
    tree[n].children.push_back(Child::node(inner));
    tree[n].children.push_back(Child::token(TokenIndex(static_cast<uint32_t>(2 * kDepth - i))));
    inner = n;
  }
  std::string dump = testing::dump_tree(tree, inner);
  // Every node once, in order, and lines no further in than column 40: the
  // dump grows with the tree.
  size_t parens = 0;
  for (size_t at = dump.find("(ExprParen"); at != std::string::npos;
       at = dump.find("(ExprParen", at + 1))
    ++parens;
  EXPECT_EQ(parens, kDepth);
  EXPECT_NE(dump.find("( (ExprLit x) )"), std::string::npos);
  EXPECT_EQ(dump.rfind("(ExprParen (\n  (ExprParen (\n    (ExprParen (\n", 0), 0u)
      << dump.substr(0, 80);
  EXPECT_LT(dump.size(), 20 * kDepth);
  EXPECT_EQ(dump.find("\n" + std::string(43, ' ')), std::string::npos);
}

}  // namespace
}  // namespace rillow
