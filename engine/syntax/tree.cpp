#include "syntax/tree.hpp"

namespace rillow {

NodeCategory category(NodeKind k) {
  switch (k) {
#define X(name, cat)   \
  case NodeKind::name: \
    return NodeCategory::cat;
#include "syntax/node_kinds.def"
#undef X
  }
  return NodeCategory::Other;
}

const char* kind_name(NodeKind k) {
  switch (k) {
#define X(name, cat)   \
  case NodeKind::name: \
    return #name;
#include "syntax/node_kinds.def"
#undef X
  }
  return "?";
}

namespace {

// One node being walked by print or print_size: its children not yet done,
// and the anchor that places the node's own tokens (null for none).
struct PrintFrame {
  const Child* next;
  const Child* end;
  const Anchor* anchor;
};

// The anchor of `n` in `anchors`, or null.
const Anchor* anchor_of(const Node& n, const std::vector<Anchor>& anchors) {
  return n.anchor == 0 ? nullptr : &anchors[n.anchor - 1];
}

// Calls `token(index, anchor)` for every token under `root`, in order, with
// the anchor of the node the token belongs to (null for none). Iterative, so
// that it never recurses however deep the tree; the children are only read.
template <typename F>
void for_each_token(const std::vector<Node>& nodes, const std::vector<Anchor>& anchors, NodeId root,
                    F&& token) {
  std::vector<PrintFrame> stack;
  const Node& top = nodes[root.index()];
  stack.push_back(
      {top.children.data(), top.children.data() + top.children.size(), anchor_of(top, anchors)});
  while (!stack.empty()) {
    PrintFrame& f = stack.back();
    while (f.next != f.end && f.next->is_token()) token((f.next++)->token_index(), f.anchor);
    if (f.next == f.end) {
      stack.pop_back();
      continue;
    }
    const Node& node = nodes[(f.next++)->as_node().index()];
    const std::vector<Child>& ch = node.children;
    PrintFrame child{ch.data(), ch.data() + ch.size(), anchor_of(node, anchors)};
    if (f.next == f.end) {
      f = child;  // a last child takes its parent's frame: chains of nodes stay one frame
    } else {
      stack.push_back(child);
    }
  }
}

}  // namespace

void Tree::print(NodeId root, TokenStream& out) const {
  for_each_token(nodes_, anchors_, root, [&](TokenIndex t, const Anchor* anchor) {
    const Token& token = tokens_[t];
    out.push(token);
    // The copy is placed where it lies: a copy of the token with its span
    // changed would be stored in parts and read whole.
    if (anchor != nullptr && token.span.has_placeholder()) {
      Span& span = out.tokens().back().span;
      span = resolve(span, *anchor);
    }
  });
}

size_t Tree::print_size(NodeId root) const {
  size_t n = 0;
  for_each_token(nodes_, anchors_, root, [&](TokenIndex, const Anchor*) { ++n; });
  return n;
}

NodeId Tree::child_of_kind(NodeId n, NodeKind k) const {
  for (Child c : (*this)[n].children)
    if (c.is_node() && kind(c.as_node()) == k) return c.as_node();
  return kNoNode;
}

std::vector<NodeId> Tree::children_of_kind(NodeId n, NodeKind k) const {
  std::vector<NodeId> out;
  for (Child c : (*this)[n].children)
    if (c.is_node() && kind(c.as_node()) == k) out.push_back(c.as_node());
  return out;
}

NodeId Tree::nth_node(NodeId n, size_t i) const {
  for (Child c : (*this)[n].children)
    if (c.is_node() && i-- == 0) return c.as_node();
  return kNoNode;
}

NodeId Tree::child_of_category(NodeId n, NodeCategory cat) const {
  for (Child c : (*this)[n].children)
    if (c.is_node() && category(kind(c.as_node())) == cat) return c.as_node();
  return kNoNode;
}

bool Tree::has_keyword(NodeId n, std::string_view s) const {
  for (Child c : (*this)[n].children)
    if (c.is_token() && tokens_[c.token_index()].is_ident(s)) return true;
  return false;
}

Span Tree::edge_span(NodeId root, bool last) const {
  NodeId n = root;
  for (;;) {
    const Node& node = (*this)[n];
    if (node.children.empty()) return Span::call_site();
    Child c = last ? node.children.back() : node.children.front();
    if (c.is_token()) return resolved(node.anchor, tokens_[c.token_index()].span);
    n = c.as_node();
  }
}

}  // namespace rillow
