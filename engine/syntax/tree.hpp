// The lossless syntax tree.
//
// One untyped tree: every node has a kind and an ordered list of children, each
// either another node or a token. Printing a node emits exactly the tokens it
// was parsed from, with their text, spacing, delimiters and spans. Nodes and
// tokens live in flat arrays owned by the Tree and are named by index; a
// rewrite adds its replacement to the same Tree (parsed from tokens, or built
// from tokens and existing nodes) and swaps the child slot.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "syntax/token.hpp"

namespace rillow {

enum class NodeKind : uint16_t {
#define X(name, cat) name,
#include "syntax/node_kinds.def"
#undef X
};

enum class NodeCategory : uint8_t { Other, Expr, Item, Pat, Type, Stmt };

NodeCategory category(NodeKind k);
const char* kind_name(NodeKind k);
inline bool is_expr(NodeKind k) { return category(k) == NodeCategory::Expr; }
inline bool is_item(NodeKind k) { return category(k) == NodeCategory::Item; }
inline bool is_pat(NodeKind k) { return category(k) == NodeCategory::Pat; }
inline bool is_type(NodeKind k) { return category(k) == NodeCategory::Type; }
inline bool is_stmt(NodeKind k) { return category(k) == NodeCategory::Stmt; }
// A node of a Tree, by its number there (see Tree::node_count). A type of
// its own, so that a node is not taken for a token index or a count, nor the
// other way round, without saying so (NodeId(i), id.index()).
class NodeId {
 public:
  // No node (kNoNode).
  constexpr NodeId() = default;
  constexpr explicit NodeId(uint32_t index) : index_(index) {}
  constexpr uint32_t index() const { return index_; }
  friend constexpr bool operator==(NodeId a, NodeId b) { return a.index_ == b.index_; }
  friend constexpr bool operator!=(NodeId a, NodeId b) { return a.index_ != b.index_; }

 private:
  uint32_t index_ = 0xffffffffu;
};
// The absence of a node, e.g. an optional child that is not there.
constexpr NodeId kNoNode{};
static_assert(sizeof(NodeId) == sizeof(uint32_t), "a NodeId is one index");

// A child slot: a node or a token (of Tree::tokens()).
class Child {
 public:
  static Child node(NodeId n) { return Child(n.index()); }
  static Child token(TokenIndex t) { return Child(t.index() | kTokenBit); }
  bool is_token() const { return (raw_ & kTokenBit) != 0; }
  bool is_node() const { return !is_token(); }
  // The node of a node child.
  NodeId as_node() const { return NodeId(raw_); }
  // The token of a token child.
  TokenIndex token_index() const { return TokenIndex(raw_ & ~kTokenBit); }
  friend bool operator==(Child a, Child b) { return a.raw_ == b.raw_; }

 private:
  static constexpr uint32_t kTokenBit = 0x80000000u;
  explicit Child(uint32_t raw) : raw_(raw) {}
  uint32_t raw_;
};

struct Node {
  NodeKind kind;
  // 1 + index in Tree::anchors of the anchor that places this node's own
  // tokens (a node built from a template), or 0.
  uint32_t anchor = 0;
  std::vector<Child> children;
};

class Tree {
 public:
  // Tokens of every stream parsed into this tree, appended stream by stream
  // (add_tokens). Each stream keeps its relative Open/Close partner distances.
  const TokenStream& tokens() const { return tokens_; }
  // The number of nodes: they are numbered from 0 in the order added.
  size_t node_count() const { return nodes_.size(); }
  // Drops the nodes numbered `count` and up, which nothing older may refer to
  // (what a speculative parse added; see Parser::rewind).
  void truncate_nodes(size_t count) { nodes_.resize(count); }

  NodeId add_node(NodeKind k) {
    nodes_.push_back(Node{k, 0, {}});
    // Most nodes have a few children: room for them in the first block saves
    // the reallocations of growing one child at a time (six children take no
    // more than the smallest block of common allocators).
    nodes_.back().children.reserve(6);
    return NodeId(static_cast<uint32_t>(nodes_.size() - 1));
  }
  Node& operator[](NodeId n) { return nodes_[n.index()]; }
  const Node& operator[](NodeId n) const { return nodes_[n.index()]; }
  NodeKind kind(NodeId n) const { return nodes_[n.index()].kind; }
  const Token& token(Child c) const { return tokens_[c.token_index()]; }
  // Places the own tokens of node `n` by `a`.
  void set_anchor(NodeId n, const Anchor& a) {
    anchors_.push_back(a);
    nodes_[n.index()].anchor = static_cast<uint32_t>(anchors_.size());
  }
  // The span of token child `c` of node `n`, placeholders resolved.
  Span token_span(NodeId n, Child c) const {
    return resolved(nodes_[n.index()].anchor, tokens_[c.token_index()].span);
  }

  // Appends a stream's tokens; returns the index of its first token.
  TokenIndex add_tokens(const TokenStream& ts) {
    TokenIndex b = tokens_.end_index();
    tokens_.append(ts);
    reserve_nodes(ts.size());
    return b;
  }
  // The same, taking the stream over (without a copy) while the tree holds no
  // tokens yet.
  TokenIndex add_tokens(TokenStream&& ts) {
    if (!tokens_.empty()) return add_tokens(static_cast<const TokenStream&>(ts));
    size_t n = ts.size();
    tokens_ = std::move(ts);
    reserve_nodes(n);
    return TokenIndex(0);
  }

  // Appends the tokens of `n` to `out`, exactly as parsed.
  void print(NodeId n, TokenStream& out) const;
  TokenStream print(NodeId n) const {
    TokenStream ts;
    ts.tokens().reserve(print_size(n));
    print(n, ts);
    return ts;
  }
  // The number of tokens print(n) appends.
  size_t print_size(NodeId n) const;

  // ---- small structural queries used by typed views ----
  // The first child node of kind `k`, or kNoNode.
  NodeId child_of_kind(NodeId n, NodeKind k) const;
  // All child nodes of kind `k`, in order.
  std::vector<NodeId> children_of_kind(NodeId n, NodeKind k) const;
  // The i-th child that is a node (0-based), or kNoNode.
  NodeId nth_node(NodeId n, size_t i) const;
  // The first child node whose category is `c`, or kNoNode.
  NodeId child_of_category(NodeId n, NodeCategory c) const;
  // True if a direct token child is the identifier `s` (a keyword token).
  bool has_keyword(NodeId n, std::string_view s) const;
  // Span of the first / last token under `n` (call site if it has none),
  // placeholders resolved.
  Span first_span(NodeId n) const { return edge_span(n, false); }
  Span last_span(NodeId n) const { return edge_span(n, true); }

 private:
  TokenStream tokens_;
  std::vector<Node> nodes_;
  // The anchors of nodes built from templates: the token children of such a
  // node may carry placeholder spans (Span::kAnchorStart ...), which are
  // resolved against its anchor wherever the node's tokens are read out
  // (print, first_span, last_span, token_span).
  std::vector<Anchor> anchors_;

  // `s`, a span of a token of the node with anchor number `anchor`, with its
  // placeholders resolved.
  Span resolved(uint32_t anchor, Span s) const {
    return anchor != 0 && s.has_placeholder() ? resolve(s, anchors_[anchor - 1]) : s;
  }
  // The span of the first (`last` false) or last token under `root`.
  Span edge_span(NodeId root, bool last) const;
  // Makes room for the nodes of parsing `tokens` more tokens (parsing makes
  // fewer nodes than tokens), growing geometrically: room up front saves the
  // copies of a growing vector on large inputs.
  void reserve_nodes(size_t tokens) {
    size_t want = nodes_.size() + tokens;
    if (want > nodes_.capacity())
      nodes_.reserve(want > 2 * nodes_.capacity() ? want : 2 * nodes_.capacity());
  }
};

}  // namespace rillow
