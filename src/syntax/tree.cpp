/*
 * Answers questions about a syntax tree whose nodes and tokens sit in two indexed containers, each
 * child entry pointing into one or the other. Printing gathers all tokens below a node in order,
 * lookups scan direct children only, and the span queries follow one edge down to a token. Kind
 * names and categories both come from the list in node_kinds.def.
 */
#include "syntax/tree.hpp"

namespace rillow {

NodeCategory category(NodeKind k) {
  switch (k) {
#define X(name, cat) \
  case NodeKind::name: \
    return NodeCategory::cat;
#include "syntax/node_kinds.def"
#undef X
  }
  return NodeCategory::Other;
}

const char* kind_name(NodeKind k) {
  switch (k) {
#define X(name, cat) \
  case NodeKind::name: \
    return #name;
#include "syntax/node_kinds.def"
#undef X
  }
  return "?";
}

void Tree::print(NodeId root, TokenStream& out) const {
  // Iterative so that printing never recurses, however deep the tree.
  struct Frame {
    NodeId node;
    size_t next;
  };
  std::vector<Frame> stack;
  stack.push_back({root, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    const Node& node = nodes[f.node];
    if (f.next == node.children.size()) {
      stack.pop_back();
      continue;
    }
    // The child is copied and the position advanced before the push below, which may reallocate
    // the stack and leave f dangling.
    Child c = node.children[f.next++];
    if (c.is_token()) {
      out.push(tokens[c.index()]);
    } else {
      stack.push_back({c.index(), 0});
    }
  }
}

NodeId Tree::child_of_kind(NodeId n, NodeKind k) const {
  for (Child c : nodes[n].children)
    if (c.is_node() && nodes[c.index()].kind == k) return c.index();
  return kNoNode;
}

std::vector<NodeId> Tree::children_of_kind(NodeId n, NodeKind k) const {
  std::vector<NodeId> out;
  for (Child c : nodes[n].children)
    if (c.is_node() && nodes[c.index()].kind == k) out.push_back(c.index());
  return out;
}

// Tokens don't use up i, because the decrement runs only for node children: with a token, A, B and
// i = 1, A lowers i to 0 and B is returned.
NodeId Tree::nth_node(NodeId n, size_t i) const {
  for (Child c : nodes[n].children)
    if (c.is_node() && i-- == 0) return c.index();
  return kNoNode;
}

NodeId Tree::child_of_category(NodeId n, NodeCategory cat) const {
  for (Child c : nodes[n].children)
    if (c.is_node() && category(nodes[c.index()].kind) == cat) return c.index();
  return kNoNode;
}

bool Tree::has_keyword(NodeId n, std::string_view s) const {
  for (Child c : nodes[n].children)
    if (c.is_token() && tokens[c.index()].is_ident(s)) return true;
  return false;
}

Span Tree::first_span(NodeId root) const {
  NodeId n = root;
  for (;;) {
    const Node& node = nodes[n];
    // A childless node on the leading edge ends the search, even if a later sibling holds tokens.
    if (node.children.empty()) return Span::call_site();
    Child c = node.children.front();
    if (c.is_token()) return tokens[c.index()].span;
    n = c.index();
  }
}

Span Tree::last_span(NodeId root) const {
  NodeId n = root;
  for (;;) {
    const Node& node = nodes[n];
    if (node.children.empty()) return Span::call_site();
    Child c = node.children.back();
    if (c.is_token()) return tokens[c.index()].span;
    n = c.index();
  }
}

}  // namespace rillow
