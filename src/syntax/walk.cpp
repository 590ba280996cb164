#include "syntax/walk.hpp"

namespace rillow {

namespace {

// Keeps VisitorMut's depth counter right even when a hook throws.
class DepthCount {
 public:
  explicit DepthCount(int& depth) : depth_(depth) { ++depth_; }
  ~DepthCount() { --depth_; }
  DepthCount(const DepthCount&) = delete;
  DepthCount& operator=(const DepthCount&) = delete;

 private:
  int& depth_;
};

}  // namespace

void VisitorMut::visit_expr_mut(NodeId& expr) { walk_children(expr); }

void VisitorMut::visit_item_mut(NodeId& item) { walk_children(item); }

void VisitorMut::visit_macro_mut(NodeId mac) { walk_children(mac); }

void VisitorMut::visit_stmt_mut(NodeId& stmt) { walk_children(stmt); }

void VisitorMut::visit(NodeId& node) {
  NodeKind k = tree_.kind(node);
  if (k == NodeKind::MacroCall) {
    visit_macro_mut(node);
    return;
  }
  switch (category(k)) {
    case NodeCategory::Expr:
      visit_expr_mut(node);
      break;
    case NodeCategory::Item:
      visit_item_mut(node);
      break;
    case NodeCategory::Stmt:
      visit_stmt_mut(node);
      break;
    default:
      walk_children(node);
      break;
  }
}

void VisitorMut::walk_children(NodeId node) {
  DepthCount count(depth_);
  // Hooks add nodes (and so may move tree_.nodes), so the parent is looked up
  // again for every child instead of holding a reference.
  for (size_t i = 0; i < tree_[node].children.size(); ++i) {
    Child c = tree_[node].children[i];
    if (c.is_token()) continue;
    NodeId slot = c.index();
    visit(slot);
    if (slot != c.index()) tree_[node].children[i] = Child::node(slot);
  }
}

}  // namespace rillow
