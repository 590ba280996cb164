#include "syntax/walk.hpp"

#include <vector>

namespace rillow {

Walk VisitorMut::visit_expr_mut(NodeId&) { return Walk::Children; }

void VisitorMut::leave_expr_mut(NodeId&) {}

Walk VisitorMut::visit_item_mut(NodeId&) { return Walk::Children; }

Walk VisitorMut::visit_macro_mut(NodeId) { return Walk::Children; }

Walk VisitorMut::visit_stmt_mut(NodeId&) { return Walk::Children; }

Walk VisitorMut::enter(NodeId& node) {
  NodeKind k = tree_.kind(node);
  if (k == NodeKind::MacroCall) return visit_macro_mut(node);
  switch (category(k)) {
    case NodeCategory::Expr:
      return visit_expr_mut(node);
    case NodeCategory::Item:
      return visit_item_mut(node);
    case NodeCategory::Stmt:
      return visit_stmt_mut(node);
    default:
      return Walk::Children;
  }
}

void VisitorMut::visit(NodeId& node) {
  if (enter(node) == Walk::Children) walk_from(node, &node);
}

void VisitorMut::walk_children(NodeId node) { walk_from(node, nullptr); }

void VisitorMut::walk_from(NodeId top, NodeId* slot) {
  // A node whose children are being walked.
  struct Frame {
    NodeId node;
    uint32_t next;   // index of the next child to look at
    NodeId parent;   // the node that holds `node` (kNoNode: the walk's root)
    uint32_t index;  // the child slot of `parent` that holds `node`
    bool leave;      // call leave_expr_mut when done
  };
  std::vector<Frame> stack;
  stack.push_back({top, 0, kNoNode, 0, slot != nullptr && is_expr(tree_.kind(top))});
  while (!stack.empty()) {
    Frame& f = stack.back();
    const std::vector<Child>& children = tree_[f.node].children;
    uint32_t i = f.next;
    while (i < children.size() && children[i].is_token()) ++i;
    if (i == children.size()) {
      Frame done = f;
      stack.pop_back();
      if (!done.leave) continue;
      NodeId n = done.node;
      leave_expr_mut(n);
      if (n == done.node) continue;
      if (done.parent == kNoNode) {
        *slot = n;
      } else {
        tree_[done.parent].children[done.index] = Child::node(n);
      }
      continue;
    }
    f.next = i + 1;
    NodeId parent = f.node;
    NodeId child = children[i].as_node();
    // Hooks add nodes (and so may move tree_.nodes): nothing read above is
    // used past this call.
    NodeId n = child;
    Walk w = enter(n);
    if (n != child) tree_[parent].children[i] = Child::node(n);
    if (w == Walk::Children) stack.push_back({n, 0, parent, i, is_expr(tree_.kind(n))});
  }
}

}  // namespace rillow
