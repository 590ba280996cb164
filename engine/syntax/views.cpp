/*
 * Finds parts of syntax tree nodes by scanning their children, where tokens and child nodes sit
 * side by side in source order. Most lookups stay among a node's direct children, so a keyword or
 * operator nested in an operand is not mistaken for the node's own; the search for the first
 * visible token goes down the whole subtree instead. Two tables of kinds decide which expressions
 * can have an operand at their left or right edge, and the position of the child then settles it.
 * The functions keep no state between calls and can be called in any order.
 */
#include "syntax/views.hpp"

#include <utility>

namespace rillow {

namespace {

// The kinds whose first operand begins where they begin (leading_operand).
constexpr NodeKind kLeadingOperandKinds[] = {
    NodeKind::ExprBinary, NodeKind::ExprAssign, NodeKind::ExprAssignOp, NodeKind::ExprCast,
    NodeKind::ExprRange,  NodeKind::ExprCall,   NodeKind::ExprIndex,    NodeKind::ExprMethodCall,
    NodeKind::ExprField,  NodeKind::ExprAwait,  NodeKind::ExprTry,
};

// The kinds whose last operand ends where they end (trailing_operand).
constexpr NodeKind kTrailingOperandKinds[] = {
    NodeKind::ExprBinary, NodeKind::ExprAssign,  NodeKind::ExprAssignOp, NodeKind::ExprUnary,
    NodeKind::ExprRef,    NodeKind::ExprRange,   NodeKind::ExprBreak,    NodeKind::ExprReturn,
    NodeKind::ExprYield,  NodeKind::ExprClosure, NodeKind::ExprLet,
};

// Whether `k` is one of `kinds`.
template <size_t N>
bool one_of(NodeKind k, const NodeKind (&kinds)[N]) {
  for (NodeKind x : kinds)
    if (x == k) return true;
  return false;
}

}  // namespace

NodeId without_groups(const Tree& tree, NodeId n, NodeKind group) {
  while (tree.kind(n) == group) {
    // Only an ExprGroup is searched by category, which passes over children that are not
    // expressions; the other group kinds take their first child node, whatever its kind.
    NodeId inner = group == NodeKind::ExprGroup ? tree.child_of_category(n, NodeCategory::Expr)
                                                : tree.nth_node(n, 0);
    if (inner == kNoNode) break;
    n = inner;
  }
  return n;
}

std::vector<NodeId> outer_attrs(const Tree& tree, NodeId n) {
  std::vector<NodeId> out;
  for (Child c : tree[n].children) {
    // Attributes count only as an unbroken run at the front, so the first token or other node ends
    // the scan.
    if (c.is_token() || tree.kind(c.as_node()) != NodeKind::Attr) break;
    out.push_back(c.as_node());
  }
  return out;
}

bool has_outer_attrs(const Tree& tree, NodeId n) {
  const std::vector<Child>& ch = tree[n].children;
  return !ch.empty() && ch[0].is_node() && tree.kind(ch[0].as_node()) == NodeKind::Attr;
}

std::vector<NodeId> block_inner_attrs(const Tree& tree, NodeId block) {
  std::vector<NodeId> out;
  for (Child c : tree[block].children) {
    if (c.is_token()) {
      // The block's opening delimiter comes before its inner attributes and is stepped over; any
      // other token, such as the closing brace of an empty block, ends the scan.
      if (tree.token(c).is_open()) continue;
      break;
    }
    if (tree.kind(c.as_node()) != NodeKind::Attr) break;
    out.push_back(c.as_node());
  }
  return out;
}

bool attr_path_is(const Tree& tree, NodeId attr, std::string_view name) {
  NodeId path = tree.child_of_kind(attr, NodeKind::Path);
  if (path == kNoNode) return false;  // e.g. `#[unsafe(...)]`
  const std::vector<Child>& pc = tree[path].children;
  // A leading `::` or a second segment adds children to the path, so `a::b` fails here even when
  // `name` is `a` or `b`.
  if (pc.size() != 1 || pc[0].is_token()) return false;
  NodeId seg = pc[0].as_node();
  if (tree.kind(seg) != NodeKind::PathSegment) return false;
  const std::vector<Child>& sc = tree[seg].children;
  return sc.size() == 1 && sc[0].is_token() && tree.token(sc[0]).is_ident(name);
}

Span keyword_span(const Tree& tree, NodeId n, std::string_view kw) {
  for (Child c : tree[n].children)
    if (c.is_token() && tree.token(c).is_ident(kw)) return tree.token_span(n, c);
  return Span::call_site();
}

const Token* first_visible_token(const Tree& tree, NodeId n) {
  // Depth-first walk on an explicit stack, so deep nesting uses no native stack. Each entry holds
  // a node and the index of its next child.
  std::vector<std::pair<NodeId, size_t>> stack{{n, 0}};
  while (!stack.empty()) {
    auto& [node, i] = stack.back();
    if (i == tree[node].children.size()) {
      stack.pop_back();
      continue;
    }
    // The index is advanced before the push below: emplace_back may reallocate the stack and leave
    // `node` and `i` dangling.
    Child c = tree[node].children[i++];
    if (c.is_node()) {
      stack.emplace_back(c.as_node(), 0);
      continue;
    }
    const Token& tok = tree.token(c);
    if ((tok.is_open() || tok.is_close()) && tok.delim == Delimiter::None) continue;
    return &tok;
  }
  return nullptr;
}

std::string binary_operator(const Tree& tree, NodeId n) {
  std::string op;
  bool seen_lhs = false;
  for (Child c : tree[n].children) {
    // For `a << b` the node `a` sets seen_lhs, the two `<` tokens are appended to give `<<`, and
    // the node `b` ends the loop. Attributes don't count as the left operand, so tokens are
    // collected only after the real one.
    if (c.is_node()) {
      if (seen_lhs) break;
      if (tree.kind(c.as_node()) != NodeKind::Attr) seen_lhs = true;
      continue;
    }
    if (seen_lhs) op.push_back(tree.token(c).ch);
  }
  return op;
}

NodeId leading_operand(const Tree& tree, NodeId n) {
  NodeKind k = tree.kind(n);
  if (k == NodeKind::ExprGroup) return tree.child_of_category(n, NodeCategory::Expr);
  if (!one_of(k, kLeadingOperandKinds)) return kNoNode;
  // The first child past the outer attributes, if it is an expression.
  for (Child c : tree[n].children) {
    if (c.is_token()) return kNoNode;  // `..b`
    NodeKind ck = tree.kind(c.as_node());
    if (ck == NodeKind::Attr) continue;
    // Only the first child after the attributes is considered; a later expression would not begin
    // where `n` begins.
    return is_expr(ck) ? c.as_node() : kNoNode;
  }
  return kNoNode;
}

NodeId trailing_operand(const Tree& tree, NodeId n) {
  NodeKind k = tree.kind(n);
  if (k == NodeKind::ExprGroup) return tree.child_of_category(n, NodeCategory::Expr);
  if (!one_of(k, kTrailingOperandKinds)) return kNoNode;
  const std::vector<Child>& ch = tree[n].children;
  // Looking at the last child alone rejects `a..` and a bare `return`, which end with a token.
  if (ch.empty() || ch.back().is_token() || !is_expr(tree.kind(ch.back().as_node())))
    return kNoNode;
  return ch.back().as_node();
}

NodeId yield_value(const Tree& tree, NodeId yield) {
  return tree.child_of_category(yield, NodeCategory::Expr);
}

NodeId try_operand(const Tree& tree, NodeId try_expr) {
  return tree.child_of_category(try_expr, NodeCategory::Expr);
}

Span question_mark_span(const Tree& tree, NodeId try_expr) {
  const std::vector<Child>& ch = tree[try_expr].children;
  for (auto c = ch.rbegin(); c != ch.rend(); ++c)
    if (c->is_token() && tree.token(*c).is_punct('?')) return tree.token_span(try_expr, *c);
  return Span::call_site();
}

NodeId for_label(const Tree& tree, NodeId for_loop) {
  return tree.child_of_kind(for_loop, NodeKind::Label);
}

bool is_for_await(const Tree& tree, NodeId for_loop) {
  // The `await` after `for` is the loop's own token; a binding named `await`
  // (2015) is inside its pattern.
  return tree.has_keyword(for_loop, "await");
}

NodeId for_pat(const Tree& tree, NodeId for_loop) {
  return tree.child_of_category(for_loop, NodeCategory::Pat);
}

NodeId for_expr(const Tree& tree, NodeId for_loop) {
  bool after_in = false;
  for (Child c : tree[for_loop].children) {
    if (c.is_token()) {
      // The label and pattern precede `in`, so nothing is accepted until that token has been seen
      // among the loop's own children.
      if (tree.token(c).is_ident("in")) after_in = true;
    } else if (after_in && is_expr(tree.kind(c.as_node()))) {
      return c.as_node();
    }
  }
  return kNoNode;
}

NodeId for_body(const Tree& tree, NodeId for_loop) {
  return tree.child_of_kind(for_loop, NodeKind::Block);
}

NodeId arm_body(const Tree& tree, NodeId arm) {
  const std::vector<Child>& ch = tree[arm].children;
  // Searches backwards so that an expression earlier in the arm, such as a guard, is not taken for
  // the body. The test runs before the decrement, so `i` goes from size - 1 down to 0 and an empty
  // list ends at once.
  for (size_t i = ch.size(); i-- > 0;)
    if (ch[i].is_node() && is_expr(tree.kind(ch[i].as_node()))) return ch[i].as_node();
  return kNoNode;
}

std::string_view macro_name(const Tree& tree, NodeId mac) {
  NodeId path = tree.child_of_kind(mac, NodeKind::Path);
  if (path == kNoNode) return {};
  std::vector<NodeId> segs = tree.children_of_kind(path, NodeKind::PathSegment);
  if (segs.empty()) return {};
  // For `a::b!` this gives `b`. The result is a view of the token's text, not a copy, and is valid
  // only as long as that text.
  for (Child c : tree[segs.back()].children)
    if (c.is_token() && tree.token(c).is_ident()) return tree.token(c).text;
  return {};
}

bool is_brace_macro(const Tree& tree, NodeId mac) {
  for (Child c : tree[mac].children)
    if (c.is_token() && tree.token(c).is_open()) return tree.token(c).delim == Delimiter::Brace;
  return false;
}

}  // namespace rillow
