// A mutable walker over the syntax tree.
//
// VisitorMut visits every node of a tree in source order. Statements,
// expressions, items and macro invocations go to overridable hooks; every
// other node is walked through its children. A hook receives the slot that
// holds its node and may point it at another node (typically one parsed from
// replacement tokens into the same Tree); the walker writes the new id back
// into the parent.
//
// The walk recurses once per tree level. Trees built by the parser are at most
// kMaxDepth levels deep, so the recursion is bounded; depth() tells a visitor
// how deep it currently is, for visitors that start new parses while walking.
#pragma once

#include "syntax/tree.hpp"

namespace rillow {

// Base class of mutable tree walks; override the hooks to rewrite nodes.
class VisitorMut {
 public:
  // Walks nodes of `tree`, which must outlive the visitor.
  explicit VisitorMut(Tree& tree) : tree_(tree) {}
  virtual ~VisitorMut() = default;
  VisitorMut(const VisitorMut&) = delete;
  VisitorMut& operator=(const VisitorMut&) = delete;

  // Called for every node of category Expr; may replace `expr`. By default
  // walks its children.
  virtual void visit_expr_mut(NodeId& expr);
  // Called for every node of category Item; may replace `item`. By default
  // walks its children.
  virtual void visit_item_mut(NodeId& item);
  // Called for every MacroCall node (in any position); the invocation's tokens
  // are raw children of `mac`. By default walks its children (the path).
  virtual void visit_macro_mut(NodeId mac);
  // Called for every node of category Stmt (a let, expression or macro
  // statement, an empty statement, a statement group); may replace `stmt`. By
  // default walks its children.
  virtual void visit_stmt_mut(NodeId& stmt);

  // Dispatches one node slot: MacroCall to visit_macro_mut, Expr nodes to
  // visit_expr_mut, Item nodes to visit_item_mut, Stmt nodes to
  // visit_stmt_mut, anything else to walk_children.
  void visit(NodeId& node);
  // Visits every child node of `node` in source order through visit(),
  // storing back any replacement a hook made.
  void walk_children(NodeId node);

  // The tree being walked.
  Tree& tree() { return tree_; }
  // Number of walk_children calls currently active (the walk's recursion
  // depth).
  int depth() const { return depth_; }

 private:
  Tree& tree_;
  int depth_ = 0;
};

}  // namespace rillow
