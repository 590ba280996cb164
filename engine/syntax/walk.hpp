// A mutable walker over the syntax tree.
//
// VisitorMut visits every node of a tree in source order. Statements,
// expressions, items and macro invocations go to overridable hooks; every
// other node is walked through its children. A hook receives the slot that
// holds its node and may point it at another node (typically one parsed from
// replacement tokens, or built from existing nodes, in the same Tree); the
// walker writes the new id back into the parent. A hook may change its own
// node and anything below it, never the node's ancestors.
//
// Each node gets a hook before its children (`visit_*`), which says whether
// the walk enters them, and expressions get one after them as well
// (`leave_expr_mut`), for rewrites that need their operands rewritten first.
// The walk keeps its own stack instead of recursing: a tree may be as deep as
// its longest chain (`a + b + ... + z` nests one node per link), and walking
// it costs no native stack. A hook may start walks of its own (over a node it
// parsed, say); each walk has its own stack.
#pragma once

#include <cstdint>

#include "syntax/tree.hpp"

namespace rillow {

// What the walk does after a node's visit hook.
enum class Walk : uint8_t {
  // Walks the children of the node now in the slot, then (for expressions)
  // calls leave_expr_mut on it.
  Children,
  // Goes on past the node: its children are not visited, and no leave hook
  // is called for it.
  Skip,
};

// Base class of mutable tree walks; override the hooks to rewrite nodes.
class VisitorMut {
 public:
  // Walks nodes of `tree`, which must outlive the visitor.
  explicit VisitorMut(Tree& tree) : tree_(tree) {}
  virtual ~VisitorMut() = default;
  VisitorMut(const VisitorMut&) = delete;
  VisitorMut& operator=(const VisitorMut&) = delete;

  // Called for every node of category Expr before its children; may replace
  // `expr`. By default walks the children.
  virtual Walk visit_expr_mut(NodeId& expr);
  // Called for every node of category Expr after its children were walked
  // (not after Walk::Skip); may replace `expr`. By default does nothing.
  virtual void leave_expr_mut(NodeId& expr);
  // Called for every node of category Item; may replace `item`. By default
  // walks the children.
  virtual Walk visit_item_mut(NodeId& item);
  // Called for every MacroCall node (in any position); the invocation's tokens
  // are raw children of `mac`. By default walks the children (the path).
  virtual Walk visit_macro_mut(NodeId mac);
  // Called for every node of category Stmt (a let, expression or macro
  // statement, an empty statement, a statement group); may replace `stmt`. By
  // default walks the children.
  virtual Walk visit_stmt_mut(NodeId& stmt);

  // Visits the node in `node` and everything under it: MacroCall nodes go to
  // visit_macro_mut, Expr nodes to visit_expr_mut (and leave_expr_mut), Item
  // nodes to visit_item_mut, Stmt nodes to visit_stmt_mut, anything else is
  // walked through its children. Replacements are stored back into their
  // parents, and into `node` for the node itself.
  void visit(NodeId& node);
  // Visits every child node of `node` in source order as visit() does,
  // without calling a hook for `node` itself.
  void walk_children(NodeId node);

  // The tree being walked.
  Tree& tree() { return tree_; }

 private:
  // Calls the visit hook that `node`'s kind goes to.
  Walk enter(NodeId& node);
  // Walks below `top`, whose hook said Walk::Children; `slot` is where `top`
  // is stored when it is the walk's own root (nullptr for walk_children).
  void walk_from(NodeId top, NodeId* slot);

  Tree& tree_;
};

}  // namespace rillow
