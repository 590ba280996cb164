// Binding powers and statement positions: how tightly each expression binds,
// what the operand positions of an expression take, which expressions end a
// statement that they begin, and what a block-like expression at a
// statement's start cuts off. One account of the rules the compiler's parser
// reads by, for the three that need them: the grammar (which parses by
// them), the regrouping (which puts a macro fragment's invisible group in
// parentheses where its bare tokens would read otherwise) and the lowerings
// (whose block-like replacements must read, where they stand, as what they
// replace).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "syntax/tree.hpp"
#include "syntax/views.hpp"

namespace rillow {

// ---- binding powers ----------------------------------------------------------------

// Binding powers of expressions, lowest first, as the compiler's parser
// assigns them. An operand binds as one operand in a position when its
// binding power is at least the position's minimum; the minimum of a full
// expression is kPrecJump.
enum Prec : uint8_t {
  kPrecJump,  // closures, `return`, `break`, `yield`, `let`: they take everything after them
  kPrecAssign,
  kPrecRange,
  kPrecLOr,
  kPrecLAnd,
  kPrecCompare,
  kPrecBitOr,
  kPrecBitXor,
  kPrecBitAnd,
  kPrecShift,
  kPrecSum,
  kPrecProduct,
  kPrecCast,
  kPrecPrefix,
  kPrecAtom,  // paths, literals, calls, fields, blocks, `if`, `match`, groups ...
};

// One row of the binding-power table: an infix operator of the expression
// grammar.
struct InfixOp {
  std::string_view text;
  // The node it builds: ExprBinary, ExprAssign, ExprAssignOp, ExprRange or
  // ExprCast.
  NodeKind kind;
  Prec prec;
  // The assignments group to the right: `a = b = c` is `a = (b = c)`.
  constexpr bool right_assoc() const { return prec == kPrecAssign; }
  // The comparisons do not associate: `a < b < c` is an error.
  constexpr bool comparison() const { return prec == kPrecCompare; }
  // The comparisons and the ranges take no operand of their own level.
  constexpr bool non_assoc() const { return prec == kPrecCompare || prec == kPrecRange; }
  // The lowest binding power of an operand that stays the left operand.
  // Nothing goes on after a range, so neither does an assignment: the left
  // operand of `=` binds tighter than `..` (`(a .. b) = c`).
  constexpr Prec lhs_min() const {
    if (right_assoc()) return kPrecLOr;
    return non_assoc() ? static_cast<Prec>(prec + 1) : prec;
  }
  // The lowest binding power of an operand that stays the right operand.
  constexpr Prec rhs_min() const { return right_assoc() ? prec : static_cast<Prec>(prec + 1); }
};

// The infix operator spelled `text` (`as` included; `<-` and `...`, which
// the grammar rejects as the compiler does, too), or nullptr.
const InfixOp* infix_op(std::string_view text);

// The binding power of the binary operator `op` of an ExprBinary.
Prec binary_prec(std::string_view op);

// True if the operator `op` (punctuation, its characters glued) can also
// begin an expression: `-`, `*`, `&&`, `<`, `..` ... (the compiler's
// Token::can_begin_expr for punctuation).
bool punct_begins_expr(std::string_view op);

// The binding power of the expression `n` when its tokens stand bare
// (invisible groups seen through).
Prec prec_of(const Tree& t, NodeId n);

// ---- what a position takes ---------------------------------------------------------

// The lowest binding power that the operand at the start of an expression
// of kind `k` (its leading_operand: `a` in `a + b`, `a as T`, `a..b`,
// `a(x)`, `a.f`, `a?`) must have to stay that operand; `op` is the operator
// of an ExprBinary. kPrecJump for kinds without such an operand.
Prec leading_min_prec(NodeKind k, const InfixOp* op = nullptr);
// The same for the operand at its end (its trailing_operand: `b` in
// `a + b`, `a = b`, `-b`, `a..b`, `let p = b`). A closure's body and the
// value of a jump take any expression.
Prec trailing_min_prec(NodeKind k, const InfixOp* op = nullptr);
// The same for the expression `n` of the tree.
Prec leading_min_prec(const Tree& t, NodeId n);
Prec trailing_min_prec(const Tree& t, NodeId n);

// True for the kinds whose head expression (a scrutinee, a condition, the
// iterated expression) holds no struct literal outside its groups: the parser
// reads them so.
bool struct_free_head(NodeKind k);
// True if a struct literal inside the expression `root` stands outside every
// delimited group of `root`, as in `S { a }.f()`: after `match`, `if`,
// `while` or `for` it would be read as the head followed by a block.
// Invisible groups do not count (the compiler reads the invisible groups of a
// macro's output as their contents); the heads of struct_free_head kinds are
// not looked into. Iterative.
bool has_bare_struct_literal(const Tree& tree, NodeId root);

// ---- statement positions -----------------------------------------------------------

// The block-like expressions: they end an expression statement (and a match
// arm's body) without `;`, and a binary operator, call or index does not
// continue them at a statement start.
bool is_block_like(NodeKind k);
// Whether the expression `e` is block-like, a macro_rules! fragment seen as
// the expression inside it.
bool block_like(const Tree& t, NodeId e);
// Whether the bare tokens of `n` end a statement that they begin: a
// block-like expression, or a macro invocation in braces (which is a
// statement of its own there).
bool ends_statement(const Tree& t, NodeId n);

// True if `k` continues its leading operand with `.` or `?` (`.f()`, `.x`,
// `.await`, `?`), which the compiler reads on after a block-like expression
// at a statement's start.
bool continues_block(NodeKind k);
// Whether a block-like expression at a statement's start that would be the
// leading operand of an expression of kind `parent` ends the statement
// before it instead (`match x {} - 1`, `{ a } (b)`). `under_prefix`: a
// prefix operator stands between the statement's start and the operand
// (`-match x {} (y)`); the operator's expression is no block, so only a call
// or an index is cut off there.
bool cuts_block_start(NodeKind parent, bool under_prefix);

// Calls `f(n, parent, under_prefix)` for each expression `n` that begins
// where the statement expression `root` begins: down its leading operands,
// and through prefix operators to their operands; `parent` is the nearest
// expression above `n` on that way that is not an invisible group (kNoNode
// for the first), `under_prefix` whether a prefix operator is passed. The
// compiler reads the end of a range there (not under a prefix operator) with
// a statement's rules too (`y .. match x {} + 1`), so the ends of such
// ranges are walked from as well. Stops, returning true, when `f` does.
// `under_prefix`: `root` itself stands under a prefix operator at the
// statement's start (`-⟦root⟧`).
template <class F>
bool any_at_statement_start(const Tree& t, NodeId root, F&& f, bool under_prefix = false) {
  std::vector<NodeId> starts{root};
  bool prefix = under_prefix;  // for `root`; the ends of ranges are under none
  while (!starts.empty()) {
    NodeId n = starts.back();
    starts.pop_back();
    NodeId parent = kNoNode;
    while (n != kNoNode) {
      NodeKind k = t.kind(n);
      if (k != NodeKind::ExprGroup) {
        if (f(n, parent, prefix)) return true;
        if (k == NodeKind::ExprRange && !prefix) {
          NodeId end = trailing_operand(t, n);
          if (end != kNoNode) starts.push_back(end);
        }
        parent = n;
      }
      NodeId next = leading_operand(t, n);
      if (next == kNoNode && (k == NodeKind::ExprUnary || k == NodeKind::ExprRef)) {
        next = trailing_operand(t, n);
        prefix = true;
      }
      n = next;
    }
    prefix = false;
  }
  return false;
}

}  // namespace rillow
