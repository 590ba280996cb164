/*
 * Ranks expression operators and answers questions about where an expression may stand
 * unparenthesised. One constant table maps operator text to node kind and binding power; the
 * functions on text look rows up there, while those on nodes first reduce a tree node to its kind
 * and, for a binary expression, its operator. A node's own power comes from `prec_of`, and the
 * least power wanted of an operand at its left or right edge from the two `min_prec` functions.
 * The rest covers struct literals in condition heads and block-like expressions at the start of a
 * statement. Nothing here changes the tree or keeps state.
 */
#include "syntax/precedence.hpp"

#include <string>

namespace rillow {

namespace {

// The binding-power table: every infix operator of the expression grammar.
constexpr InfixOp kInfixOps[] = {
    {"=", NodeKind::ExprAssign, kPrecAssign},
    {"+=", NodeKind::ExprAssignOp, kPrecAssign},
    {"-=", NodeKind::ExprAssignOp, kPrecAssign},
    {"*=", NodeKind::ExprAssignOp, kPrecAssign},
    {"/=", NodeKind::ExprAssignOp, kPrecAssign},
    {"%=", NodeKind::ExprAssignOp, kPrecAssign},
    {"&=", NodeKind::ExprAssignOp, kPrecAssign},
    {"|=", NodeKind::ExprAssignOp, kPrecAssign},
    {"^=", NodeKind::ExprAssignOp, kPrecAssign},
    {"<<=", NodeKind::ExprAssignOp, kPrecAssign},
    {">>=", NodeKind::ExprAssignOp, kPrecAssign},
    {"..", NodeKind::ExprRange, kPrecRange},
    {"..=", NodeKind::ExprRange, kPrecRange},
    {"...", NodeKind::ExprRange, kPrecRange},  // rejected, as rustc does
    {"||", NodeKind::ExprBinary, kPrecLOr},
    {"&&", NodeKind::ExprBinary, kPrecLAnd},
    {"==", NodeKind::ExprBinary, kPrecCompare},
    {"!=", NodeKind::ExprBinary, kPrecCompare},
    {"<", NodeKind::ExprBinary, kPrecCompare},
    {">", NodeKind::ExprBinary, kPrecCompare},
    {"<=", NodeKind::ExprBinary, kPrecCompare},
    {">=", NodeKind::ExprBinary, kPrecCompare},
    {"<-", NodeKind::ExprBinary, kPrecCompare},  // rejected, as rustc does
    {"|", NodeKind::ExprBinary, kPrecBitOr},
    {"^", NodeKind::ExprBinary, kPrecBitXor},
    {"&", NodeKind::ExprBinary, kPrecBitAnd},
    {"<<", NodeKind::ExprBinary, kPrecShift},
    {">>", NodeKind::ExprBinary, kPrecShift},
    {"+", NodeKind::ExprBinary, kPrecSum},
    {"-", NodeKind::ExprBinary, kPrecSum},
    {"*", NodeKind::ExprBinary, kPrecProduct},
    {"/", NodeKind::ExprBinary, kPrecProduct},
    {"%", NodeKind::ExprBinary, kPrecProduct},
    {"as", NodeKind::ExprCast, kPrecCast},  // an identifier rather than punctuation
};

// The punctuation that can begin an expression.
constexpr std::string_view kExprStartPuncts[] = {
    "!", "-", "*", "|", "||", "&", "&&", "..", "...", "..=", "<", "<<", "::", "#",
};

}  // namespace

const InfixOp* infix_op(std::string_view text) {
  // The whole text must match, so row order carries no meaning and `<<=` is never taken for `<<`.
  // The pointer refers to the constant table and stays valid for the whole run.
  for (const InfixOp& op : kInfixOps)
    if (op.text == text) return &op;
  return nullptr;
}

Prec binary_prec(std::string_view op) {
  const InfixOp* row = infix_op(op);
  return row ? row->prec : kPrecProduct;  // every ExprBinary has a row
}

// Expects a complete operator, not its first character: `&&` matches through its own entry, and
// `=` matches none.
bool punct_begins_expr(std::string_view op) {
  for (std::string_view s : kExprStartPuncts)
    if (op == s) return true;
  return false;
}

Prec prec_of(const Tree& t, NodeId n) {
  // Ranks the node `bare_expr` yields rather than `n` itself.
  n = bare_expr(t, n);
  switch (t.kind(n)) {
    case NodeKind::ExprClosure:
    case NodeKind::ExprReturn:
    case NodeKind::ExprBreak:
    case NodeKind::ExprYield:
    case NodeKind::ExprLet:
      return kPrecJump;
    case NodeKind::ExprAssign:
    case NodeKind::ExprAssignOp:
      return kPrecAssign;
    case NodeKind::ExprRange:
      return kPrecRange;
    case NodeKind::ExprBinary:
      return binary_prec(binary_operator(t, n));
    case NodeKind::ExprCast:
      return kPrecCast;
    case NodeKind::ExprUnary:
    case NodeKind::ExprRef:
      return kPrecPrefix;
    default:
      // Unlisted kinds count as atoms, so a new kind that binds more loosely needs its own case
      // above.
      return kPrecAtom;
  }
}

namespace {

// The row of the operators that build `k` (all of one kind share a binding
// power); `op` for an ExprBinary, the `*` row if it is missing.
const InfixOp& infix_row(NodeKind k, const InfixOp* op) {
  // Only ExprBinary depends on the operator; the other kinds may pass null and get a
  // representative row. Those lookups are dereferenced unchecked, so the operators named below
  // must keep their rows.
  if (op) return *op;
  switch (k) {
    case NodeKind::ExprAssign:
      return *infix_op("=");
    case NodeKind::ExprAssignOp:
      return *infix_op("+=");
    case NodeKind::ExprRange:
      return *infix_op("..");
    case NodeKind::ExprCast:
      return *infix_op("as");
    default:
      return *infix_op("*");
  }
}

}  // namespace

Prec leading_min_prec(NodeKind k, const InfixOp* op) {
  switch (k) {
    case NodeKind::ExprBinary:
    case NodeKind::ExprAssign:
    case NodeKind::ExprAssignOp:
    case NodeKind::ExprRange:
    case NodeKind::ExprCast:
      return infix_row(k, op).lhs_min();
    case NodeKind::ExprCall:
    case NodeKind::ExprIndex:
    case NodeKind::ExprMethodCall:
    case NodeKind::ExprField:
    case NodeKind::ExprTry:
    case NodeKind::ExprAwait:
      // Postfix forms: `a + b` before `.f` ranks as kPrecSum, not as an atom, so it does not meet
      // this minimum.
      return kPrecAtom;
    default:
      return kPrecJump;
  }
}

Prec trailing_min_prec(NodeKind k, const InfixOp* op) {
  switch (k) {
    case NodeKind::ExprBinary:
    case NodeKind::ExprAssign:
    case NodeKind::ExprAssignOp:
    case NodeKind::ExprRange:
      return infix_row(k, op).rhs_min();
    case NodeKind::ExprUnary:
    case NodeKind::ExprRef:
      return kPrecPrefix;
    // One step above `&&`, so a value whose top operator is `&&` falls short of the minimum.
    case NodeKind::ExprLet:
      // `let p = a && b` is `(let p = a) && b`.
      return static_cast<Prec>(kPrecLAnd + 1);
    // ExprCast also lands here: what follows `as` is a type, so it has no right operand to
    // constrain.
    default:
      return kPrecJump;  // a closure's body, the value of a jump
  }
}

Prec leading_min_prec(const Tree& t, NodeId n) {
  NodeKind k = t.kind(n);
  // Only a binary node needs its operator read; for other kinds the kind alone settles the row.
  if (k != NodeKind::ExprBinary) return leading_min_prec(k);
  return leading_min_prec(k, infix_op(binary_operator(t, n)));
}

Prec trailing_min_prec(const Tree& t, NodeId n) {
  NodeKind k = t.kind(n);
  if (k != NodeKind::ExprBinary) return trailing_min_prec(k);
  return trailing_min_prec(k, infix_op(binary_operator(t, n)));
}

// Kinds whose head, the part before the `{`, cannot hold a bare struct literal in Rust.
bool struct_free_head(NodeKind k) {
  return k == NodeKind::ExprMatch || k == NodeKind::ExprIf || k == NodeKind::ExprWhile ||
         k == NodeKind::ExprFor;
}

bool has_bare_struct_literal(const Tree& tree, NodeId root) {
  // An explicit stack replaces recursion, so a deeply nested expression does not use up the call
  // stack.
  std::vector<NodeId> todo{root};
  while (!todo.empty()) {
    NodeId n = todo.back();
    todo.pop_back();
    if (tree.kind(n) == NodeKind::ExprStruct) return true;
    // The head of such an expression already bars bare struct literals, so nothing below it needs
    // a search.
    if (struct_free_head(tree.kind(n))) continue;
    int groups = 0;  // delimited groups of `n` open at the current child
    for (Child c : tree[n].children) {
      if (c.is_token()) {
        const Token& t = tree.token(c);
        // Invisible groups are not counted, so they do not shield a literal. With real delimiters,
        // in `(S {})` the `(` raises `groups` to 1 and the literal is skipped; in `S {} == x` it
        // stays 0 and the literal is found.
        if (t.is_open() && t.delim != Delimiter::None) ++groups;
        if (t.is_close() && t.delim != Delimiter::None) --groups;
      } else if (groups == 0 && is_expr(tree.kind(c.as_node()))) {
        todo.push_back(c.as_node());
      }
    }
  }
  return false;
}

bool is_block_like(NodeKind k) {
  switch (k) {
    case NodeKind::ExprIf:
    case NodeKind::ExprMatch:
    case NodeKind::ExprBlock:
    case NodeKind::ExprUnsafe:
    case NodeKind::ExprConst:
    case NodeKind::ExprTryBlock:
    case NodeKind::ExprWhile:
    case NodeKind::ExprLoop:
    case NodeKind::ExprFor:
      return true;
    default:
      return false;
  }
}

bool block_like(const Tree& t, NodeId e) { return is_block_like(t.kind(bare_expr(t, e))); }

bool ends_statement(const Tree& t, NodeId n) {
  n = bare_expr(t, n);
  NodeKind k = t.kind(n);
  if (is_block_like(k)) return true;
  if (k == NodeKind::ExprMacro) {
    NodeId mac = t.child_of_kind(n, NodeKind::MacroCall);
    // `m! { }` ends a statement by itself, while `m!()` does not.
    return mac != kNoNode && is_brace_macro(t, mac);
  }
  return false;
}

// Postfix forms that carry on from a leading block, as in `match x {}.f()`.
bool continues_block(NodeKind k) {
  return k == NodeKind::ExprMethodCall || k == NodeKind::ExprField || k == NodeKind::ExprAwait ||
         k == NodeKind::ExprTry;
}

bool cuts_block_start(NodeKind parent, bool under_prefix) {
  // With the flag set, only a call or an index cuts: ExprBinary gives false here but true below,
  // ExprCall gives true both ways, and ExprField false both ways.
  if (under_prefix) return parent == NodeKind::ExprCall || parent == NodeKind::ExprIndex;
  return !continues_block(parent);
}

}  // namespace rillow
