#include "regroup.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "syntax/parser.hpp"
#include "syntax/precedence.hpp"
#include "syntax/views.hpp"

namespace rillow {
namespace regroup {
namespace {

// What follows an expression in its position, as far as an expression that
// the expression's bare tokens end with could take it in.
enum class Next : uint8_t {
  kNothing,    // the end of a delimited group, `,`, `;`, `=>`, `else`, a statement's end
  kOperator,   // an operator that cannot begin an expression: `+`, `==`, `=`, `as`, `.`, `?`
  kExprStart,  // one that can: `-`, `*`, `&`, `&&`, `|`, `||`, `<`, `<<`, `..`, `(`, `[`
  kBlock,      // the block after the head of `if`, `while`, `match` or `for`
};

// What a position asks of the node that stands in it.
struct Pos {
  // Expressions: the lowest binding power that binds as one operand here.
  Prec min_prec = kPrecJump;
  // Expressions: in the head of `if`, `while`, `match` or `for`, where a
  // struct literal outside delimiters ends the expression.
  bool no_struct = false;
  // Expressions: the tokens begin a statement or a match arm's body, where a
  // block-like expression ends it.
  bool stmt_head = false;
  // Expressions: at such a start, the operand that the expression goes on
  // after with an operator, arguments or an index (not `.` or `?`, which
  // go on after a block-like expression there too).
  bool stmt_lead = false;
  // Expressions: at such a start, a prefix operator stands between the
  // statement's start and the expression (`-⟦…⟧`, `!&⟦…⟧`): the operator's
  // expression is no block, so only a call or an index is cut off from a
  // block-like expression that the bare tokens begin with.
  bool stmt_prefix = false;
  // Expressions and types: `<` or `<<` follows, which a type ending in a path
  // would take for generic arguments.
  bool lt_after = false;
  // Expressions: the value of `break`, which a label may not begin.
  bool after_break = false;
  // Expressions: what follows in the tokens.
  Next next = Next::kNothing;
  // Expressions in a head (`no_struct`): inside the value of `return`,
  // `break` or `yield`, which the compiler parses without the head's rule,
  // so a struct literal may stand there again and a `break` takes a `{` for
  // its value.
  bool head_lifted = false;
  // Expressions: an optional value (of `return`, `break`, `yield`, or the
  // end of a range), there only if the next token can begin an expression,
  // which `_` cannot.
  bool optional = false;
  // Expressions: an optional value that a `{` does not begin either (of a
  // `break` or the end of a range where the head's rule holds).
  bool brace_ends = false;
  // Expressions: what a call calls, which with a field access in front of its
  // parentheses would become a method call.
  bool callee = false;
  // Patterns: no top-level `|` (after `&`, `@`, in parameters).
  bool no_top_alt = false;
  // Patterns: no range (after `&` and `box`).
  bool no_range = false;
  // Types: no `+` bound list (after `&`, `*const`, `as`, in `fn() -> T`).
  bool no_plus = false;
  // Paths: in an expression or a pattern.
  bool expr_path = false;
  // Statements: more statements follow in the block.
  bool followed = false;
  // Statements: the next statement is an empty one, `;`.
  bool semi_next = false;
};

// Whether the bare tokens of `e`, followed by what `next` says, would take
// it into the expression they end with. A closure's body and the value of
// `return`, `break` or `yield` run on over any operator; a jump without a
// value takes what can begin an expression. Before a head's block, a
// closure's body keeps the head's rule (no struct literal, `break` takes no
// `{`), but the value of a jump is parsed without it: there a `return` or
// `yield` without a value, a `break` without one, a path (a struct literal's
// name) or a range without an end takes the block in. `lifted`: `e` stands
// in such a value already. A group on the way that becomes parentheses
// itself (too low a binding power for its place) closes the search.
//
// `settled[g]`: the group `g` was passed on the way of an earlier search that
// found nothing; it stands where that search went on, so a search from it or
// through it finds nothing either. Keeps nested groups linear.
bool takes_what_follows(const Tree& t, NodeId e, Next next, bool lifted,
                        std::vector<bool>& settled) {
  if (next == Next::kNothing) return false;
  const bool block = next == Next::kBlock;
  const bool begins = next != Next::kOperator;  // what follows can begin an expression
  bool restricted = block && !lifted;
  std::vector<NodeId> passed;  // the groups on the way
  auto found = [&](bool yes) {
    if (!yes) {
      if (settled.size() < t.node_count()) settled.resize(t.node_count(), false);
      for (NodeId g : passed) settled[g.index()] = true;
    }
    return yes;
  };
  NodeId n = e;
  for (;;) {
    for (; t.kind(n) == NodeKind::ExprGroup; n = trailing_operand(t, n)) {
      if (n.index() < settled.size() && settled[n.index()]) return found(false);
      passed.push_back(n);
      if (trailing_operand(t, n) == kNoNode) return found(false);
    }
    NodeKind k = t.kind(n);
    NodeId last = trailing_operand(t, n);
    switch (k) {
      case NodeKind::ExprClosure:
        if (t.child_of_kind(n, NodeKind::RetType) != kNoNode) return found(false);  // a block
        if (!block) return found(true);
        break;
      case NodeKind::ExprReturn:
      case NodeKind::ExprYield:
      case NodeKind::ExprBreak:
        if (last == kNoNode) return found(begins && !(k == NodeKind::ExprBreak && restricted));
        if (!block) return found(true);
        restricted = false;
        break;
      case NodeKind::ExprBinary:
      case NodeKind::ExprAssign:
      case NodeKind::ExprAssignOp:
      case NodeKind::ExprRange:
      case NodeKind::ExprUnary:
      case NodeKind::ExprRef:
      case NodeKind::ExprLet:
        if (last == kNoNode) return found(k == NodeKind::ExprRange && begins && !restricted);
        if (t.kind(last) == NodeKind::ExprGroup && prec_of(t, last) < trailing_min_prec(t, n))
          return found(false);
        break;
      case NodeKind::ExprPath:
        return found(block && !restricted);
      default:
        return found(false);
    }
    n = last;
  }
}

// At a statement's start, the bare tokens of `e` would begin with a
// block-like expression that ends the statement before the rest of `e`
// (`{ a } + b`, `match x {} (y)`). Under a prefix operator only a call or an
// index is cut off from it (`-match x {} (y)`): the operator's expression is
// no block.
// rustc reads the end of a range there with a statement's rules too (`y ..
// match x {} + 1`), so the end of each range on the way is such a start as
// well.
// `under_prefix`: `e` stands under a prefix operator at that start already.
bool cut_at_statement_start(const Tree& t, NodeId e, bool under_prefix) {
  return any_at_statement_start(
      t, e,
      [&](NodeId n, NodeId parent, bool prefix) {
        return parent != kNoNode && ends_statement(t, n) &&
               cuts_block_start(t.kind(parent), prefix);
      },
      under_prefix);
}

// True if the bare tokens of `e` end with a cast (`a + b as u8`), whose type
// would take a following `<` for generic arguments.
bool ends_with_cast(const Tree& t, NodeId e) {
  for (NodeId n = e; n != kNoNode; n = trailing_operand(t, n))
    if (t.kind(n) == NodeKind::ExprCast) return true;
  return false;
}

// Whether the expression group `g`, in position `pos`, must become a
// parenthesized expression.
bool expr_group_needs_parens(const Tree& t, NodeId g, const Pos& pos, std::vector<bool>& settled) {
  NodeId inner = t.child_of_category(g, NodeCategory::Expr);
  if (inner == kNoNode) return false;
  Prec prec = prec_of(t, inner);
  if (prec < pos.min_prec) return true;
  // Outer attributes bind to the first operand of the bare tokens.
  if (has_outer_attrs(t, g) && prec < kPrecPrefix) return true;
  if (pos.no_struct && has_bare_struct_literal(t, inner)) return true;
  if (pos.stmt_head && cut_at_statement_start(t, inner, pos.stmt_prefix)) return true;
  // A brace macro in a group reads as an operand (`⟦m! {}⟧ + 1`); bare, it
  // would be a statement of its own.
  if (pos.stmt_lead && ends_statement(t, inner)) return true;
  if (pos.lt_after && ends_with_cast(t, inner)) return true;
  // A closure or jump at the end of the bare tokens would run on.
  if (takes_what_follows(t, g, pos.next, pos.head_lifted, settled)) return true;
  if (pos.optional) {
    // `return _` has no value, nor has `break {}` in a head.
    const Token* first = first_visible_token(t, inner);
    if (first && (first->is_ident("_") || (pos.brace_ends && first->is_open(Delimiter::Brace))))
      return true;
  }
  if (pos.after_break || pos.min_prec == kPrecAtom) {
    const Token* first = first_visible_token(t, inner);
    // `break 'a: loop {}` reads a label.
    if (pos.after_break && first && first->is_punct('\'')) return true;
    // Attributes that begin the bare tokens of a receiver would take in the
    // rest of its chain (`#[a] x.f()` for `⟦#[a] x⟧.f()`).
    if (pos.min_prec == kPrecAtom && first && first->is_punct('#')) return true;
  }
  if (pos.callee) {
    // `(x.f)()` calls the field; `x.f()` would call a method.
    NodeId e = bare_expr(t, inner);
    if (t.kind(e) == NodeKind::ExprAwait) return true;
    if (t.kind(e) == NodeKind::ExprField) {
      const std::vector<Child>& ch = t[e].children;
      return !ch.empty() && ch.back().is_token() && t.token(ch.back()).is_ident();
    }
  }
  return false;
}

// Whether the type group `g`, in position `pos`, must become a parenthesized
// type.
bool type_group_needs_parens(const Tree& t, NodeId g, const Pos& pos) {
  NodeId inner = t.nth_node(g, 0);
  if (inner == kNoNode) return false;
  NodeId ty = bare_type(t, inner);
  NodeKind k = t.kind(ty);
  if (pos.no_plus && (k == NodeKind::TypeDynTrait || k == NodeKind::TypeImplTrait ||
                      k == NodeKind::TypeTraitObject)) {
    NodeId bounds = t.child_of_kind(ty, NodeKind::TypeBounds);
    if (bounds != kNoNode)
      for (Child c : t[bounds].children)
        if (c.is_token() && t.token(c).is_punct('+')) return true;
  }
  // A type that ends in a path, before `<`.
  return pos.lt_after && k != NodeKind::TypeParen && k != NodeKind::TypeTuple &&
         k != NodeKind::TypeSlice && k != NodeKind::TypeArray;
}

// Whether the pattern group `g`, in position `pos`, must become a
// parenthesized pattern.
bool pat_group_needs_parens(const Tree& t, NodeId g, const Pos& pos) {
  NodeId inner = t.nth_node(g, 0);
  if (inner == kNoNode) return false;
  NodeKind k = t.kind(bare_pat(t, inner));
  return (pos.no_top_alt && k == NodeKind::PatOr) || (pos.no_range && k == NodeKind::PatRange);
}

// The rewriting walk.
class Regroup {
 public:
  explicit Regroup(Tree& tree) : t_(tree) {}

  void run(NodeId root) {
    stack_.emplace_back(root, Pos{});
    while (!stack_.empty()) {
      auto [n, pos] = stack_.back();
      stack_.pop_back();
      visit(n, pos);
    }
  }

 private:
  // Handles node `n` standing in position `pos`, and queues its children.
  void visit(NodeId n, const Pos& pos) {
    switch (t_.kind(n)) {
      case NodeKind::Attr:
      case NodeKind::MacroCall:
      case NodeKind::Lifetime:
      case NodeKind::Label:
      case NodeKind::Visibility:
      case NodeKind::UseTree:
        return;  // raw tokens, or nothing a fragment can change
      case NodeKind::ExprGroup:
        if (expr_group_needs_parens(t_, n, pos, settled_)) {
          to_parens(n, NodeKind::ExprParen);
          push_contents(n, Pos{});
        } else {
          push_contents(n, pos);  // the contents stand where the group stands
        }
        return;
      case NodeKind::TypeGroup:
        if (type_group_needs_parens(t_, n, pos)) {
          to_parens(n, NodeKind::TypeParen);
          push_contents(n, Pos{});
        } else {
          push_contents(n, pos);
        }
        return;
      case NodeKind::PatGroup:
        if (pat_group_needs_parens(t_, n, pos)) {
          to_parens(n, NodeKind::PatParen);
          push_contents(n, Pos{});
        } else {
          push_contents(n, pos);
        }
        return;
      case NodeKind::Path:
        if (pos.expr_path) add_turbofish(n);
        push_all(n, Pos{});
        return;
      case NodeKind::StmtList:
      case NodeKind::Block:
      case NodeKind::StmtGroup:
        statements(n, pos);
        return;
      case NodeKind::LetStmt:
        // A `let` fragment's `;`, unless the one after the group serves.
        if (!ends_with_semi(n) && !pos.semi_next) add_semi(n);
        let_stmt(n);
        return;
      case NodeKind::MatchArm:
        heads_and_blocks(n);
        return;
      case NodeKind::ExprStmt:
        expr_stmt(n, pos);
        return;
      case NodeKind::MacroStmt:
        if (pos.followed && !pos.semi_next && !ends_with_semi(n)) {
          NodeId mac = t_.child_of_kind(n, NodeKind::MacroCall);
          if (mac != kNoNode && !is_brace_macro(t_, mac)) add_semi(n);
        }
        push_all(n, Pos{});
        return;
      default:
        break;
    }
    if (is_expr(t_.kind(n))) {
      expr_children(n, pos);
      return;
    }
    pattern_or_type_children(n, pos);
  }

  // Queues what the group `g` holds, in position `pos`. Groups directly
  // inside it that carry no attributes of their own stand where it stands
  // with the same contents, and need what it needs: they are passed over,
  // so a run of nested groups is looked at once.
  void push_contents(NodeId g, const Pos& pos) {
    NodeKind k = t_.kind(g);
    NodeKind group = k == NodeKind::ExprParen   ? NodeKind::ExprGroup
                     : k == NodeKind::TypeParen ? NodeKind::TypeGroup
                     : k == NodeKind::PatParen  ? NodeKind::PatGroup
                                                : k;
    NodeId inner = kNoNode;
    for (Child c : t_[g].children)
      if (c.is_node() && t_.kind(c.as_node()) != NodeKind::Attr) inner = c.as_node();
    while (inner != kNoNode && t_.kind(inner) == group && !has_outer_attrs(t_, inner)) {
      NodeId next = kNoNode;
      for (Child c : t_[inner].children)
        if (c.is_node()) next = c.as_node();
      if (next == kNoNode) break;
      inner = next;
    }
    if (inner != kNoNode) stack_.emplace_back(inner, pos);
  }

  // Queues every child node of `n` in position `pos`.
  void push_all(NodeId n, const Pos& pos) {
    for (Child c : t_[n].children)
      if (c.is_node()) stack_.emplace_back(c.as_node(), pos);
  }

  // The statements of a block, a statement list or a statement group.
  void statements(NodeId n, const Pos& pos) {
    bool in_group = t_.kind(n) == NodeKind::StmtGroup;
    NodeId prev = kNoNode;  // the statement before the current one, not queued yet
    for (Child c : t_[n].children) {
      if (!c.is_node() || t_.kind(c.as_node()) == NodeKind::Attr) continue;
      if (prev != kNoNode) {
        Pos p;
        p.followed = true;
        p.semi_next = t_.kind(c.as_node()) == NodeKind::EmptyStmt;
        stack_.emplace_back(prev, p);
      }
      prev = c.as_node();
    }
    if (prev == kNoNode) return;
    Pos p;  // the last one
    p.followed = in_group && pos.followed;
    p.semi_next = in_group && pos.semi_next;
    stack_.emplace_back(prev, p);
  }

  // `let pat [: T] [= init [else { }]] ;`
  void let_stmt(NodeId n) {
    for (Child c : t_[n].children) {
      if (!c.is_node()) continue;
      Pos p;
      if (is_pat(t_.kind(c.as_node()))) p.no_top_alt = true;
      stack_.emplace_back(c.as_node(), p);
    }
  }

  // An expression statement; one that a group ended (a lone expression
  // group, or the last statement of a statement group) needs its `;` when
  // more statements follow.
  void expr_stmt(NodeId n, const Pos& pos) {
    NodeId e = t_.child_of_category(n, NodeCategory::Expr);
    if (e == kNoNode) return;
    if (pos.followed && !pos.semi_next && !ends_with_semi(n) && !ends_statement(t_, e)) add_semi(n);
    Pos p;
    p.stmt_head = true;
    stack_.emplace_back(e, p);
  }

  // The children of expression `n` standing in position `pos`.
  void expr_children(NodeId n, const Pos& pos) {
    NodeKind k = t_.kind(n);
    // Positions of the operands of binary-level and prefix expressions, and
    // of the receivers of postfix ones; everything else inside an
    // expression is delimited (arguments, blocks, fields) or a head. The
    // operand at the end is followed by what follows `n`; the one at the
    // start by `n`'s operator.
    Pos lhs, rhs;
    lhs.no_struct = rhs.no_struct = pos.no_struct;
    lhs.head_lifted = rhs.head_lifted = pos.head_lifted;
    lhs.stmt_head = pos.stmt_head;
    lhs.stmt_prefix = pos.stmt_prefix;
    lhs.stmt_lead = pos.stmt_head && cuts_block_start(k, pos.stmt_prefix);
    // What the first token of an optional value or of a `break`'s value must
    // not be, the first token of its leading operand must not be either.
    lhs.optional = pos.optional;
    lhs.brace_ends = pos.brace_ends;
    lhs.after_break = pos.after_break;
    rhs.lt_after = pos.lt_after;
    rhs.next = pos.next;
    std::string op = k == NodeKind::ExprBinary ? binary_operator(t_, n) : std::string();
    const InfixOp* infix = k == NodeKind::ExprBinary ? infix_op(op) : nullptr;
    lhs.min_prec = leading_min_prec(k, infix);
    rhs.min_prec = trailing_min_prec(k, infix);
    bool operands = true;
    switch (k) {
      case NodeKind::ExprBinary:
        lhs.lt_after = op == "<" || op == "<<";
        lhs.next = punct_begins_expr(op) ? Next::kExprStart : Next::kOperator;
        break;
      case NodeKind::ExprAssign:
      case NodeKind::ExprAssignOp:
        lhs.next = Next::kOperator;
        break;
      case NodeKind::ExprRange:
        lhs.next = Next::kExprStart;
        rhs.optional = true;
        rhs.brace_ends = pos.no_struct && !pos.head_lifted;
        // The compiler reads the end of a range at a statement's start with
        // the statement's rules too: a block-like start ends it (not under a
        // prefix operator, which takes no range without parentheses).
        rhs.stmt_head = pos.stmt_head && !pos.stmt_prefix;
        break;
      case NodeKind::ExprUnary:
      case NodeKind::ExprRef:
        // The operand begins where the statement does, under the operator.
        rhs.stmt_head = pos.stmt_head;
        rhs.stmt_prefix = true;
        break;
      case NodeKind::ExprCast:
        lhs.next = Next::kOperator;
        rhs.no_plus = true;  // the type
        break;
      case NodeKind::ExprCall:
        lhs.callee = true;
        lhs.next = Next::kExprStart;
        break;
      case NodeKind::ExprIndex:
        lhs.next = Next::kExprStart;
        break;
      case NodeKind::ExprMethodCall:
      case NodeKind::ExprField:
      case NodeKind::ExprTry:
      case NodeKind::ExprAwait:
        lhs.next = Next::kOperator;
        break;
      case NodeKind::ExprBreak:
        rhs.after_break = true;
        rhs.brace_ends = pos.no_struct && !pos.head_lifted;
        rhs.optional = rhs.head_lifted = true;
        break;
      case NodeKind::ExprReturn:
      case NodeKind::ExprYield:
        rhs.optional = rhs.head_lifted = true;
        break;
      case NodeKind::ExprClosure:
      case NodeKind::ExprLet:
        break;
      default:
        operands = false;
        break;
    }
    if (operands) {
      operand_children(n, lhs, rhs);
      return;
    }
    heads_and_blocks(n);
  }

  // The children of an operator expression: the operand that begins where
  // `n` begins takes `lhs`, the expression or type that ends where it ends
  // `rhs`, closure parameters and patterns their own positions, and what
  // stands inside delimiters (arguments, an index) a fresh one.
  void operand_children(NodeId n, const Pos& lhs, const Pos& rhs) {
    NodeId first = leading_operand(t_, n);
    const std::vector<Child>& ch = t_[n].children;
    NodeId last = kNoNode;
    if (!ch.empty() && ch.back().is_node()) {
      NodeKind lk = t_.kind(ch.back().as_node());
      if (is_expr(lk) || is_type(lk)) last = ch.back().as_node();
    }
    for (Child c : ch) {
      if (c.is_token()) continue;
      NodeId child = c.as_node();
      NodeKind ck = t_.kind(child);
      if (ck == NodeKind::ClosureParams) {
        closure_params(child);
        continue;
      }
      if (child == first) {
        stack_.emplace_back(child, lhs);
      } else if (child == last) {
        stack_.emplace_back(child, rhs);
      } else {
        stack_.emplace_back(child, Pos{});
      }
    }
  }

  // `|a, b: T|`: each parameter's pattern takes no top-level `|`.
  void closure_params(NodeId params) {
    for (NodeId param : t_.children_of_kind(params, NodeKind::ClosureParam)) {
      for (Child c : t_[param].children) {
        if (!c.is_node()) continue;
        Pos p;
        if (is_pat(t_.kind(c.as_node()))) p.no_top_alt = true;
        stack_.emplace_back(c.as_node(), p);
      }
    }
  }

  // The children of `if`, `while`, `for`, `match`, a match arm, a path or
  // struct expression and the delimited expressions: heads that take no bare
  // struct literal, arm bodies that begin like statements, paths in
  // expressions, and fresh positions everywhere else.
  void heads_and_blocks(NodeId n) {
    NodeKind k = t_.kind(n);
    if (k == NodeKind::ExprIf || k == NodeKind::ExprWhile || k == NodeKind::ExprFor)
      guard_head_before_block_fragment(n);
    bool head_done = false;    // the head expression of if/while/match/for is queued
    bool after_arrow = false;  // in a match arm: past `=>`
    for (Child c : t_[n].children) {
      if (c.is_token()) {
        const Token& tok = t_.token(c);
        if (k == NodeKind::MatchArm && tok.is_punct('>')) after_arrow = true;
        continue;
      }
      NodeId child = c.as_node();
      NodeKind ck = t_.kind(child);
      Pos p;
      if (ck == NodeKind::Path &&
          (k == NodeKind::ExprPath || k == NodeKind::ExprStruct || k == NodeKind::PatPath ||
           k == NodeKind::PatTupleStruct || k == NodeKind::PatStruct)) {
        p.expr_path = true;
      } else if (is_expr(ck) && !head_done && struct_free_head(k)) {
        p.no_struct = true;
        p.next = Next::kBlock;
        head_done = true;
      } else if (k == NodeKind::MatchArm && is_expr(ck) && after_arrow) {
        p.stmt_head = true;
      }
      stack_.emplace_back(child, p);
    }
  }

  // `if return x $b`: the value of `return`, `break` or `yield`
  // takes no care of the head it stands in, so with the body a block
  // fragment, the bare tokens `x {` would start a struct literal. Such a
  // head is put in parentheses.
  void guard_head_before_block_fragment(NodeId n) {
    const std::vector<Child>& ch = t_[n].children;
    size_t head = ch.size();
    NodeId body = kNoNode;
    for (size_t i = 0; i < ch.size(); ++i) {
      if (!ch[i].is_node()) continue;
      NodeKind ck = t_.kind(ch[i].as_node());
      if (ck == NodeKind::Block) {
        body = ch[i].as_node();
        break;
      }
      if (is_expr(ck)) head = i;  // the last expression before the body
    }
    if (head == ch.size() || body == kNoNode) return;
    const std::vector<Child>& bc = t_[body].children;
    if (bc.empty() || !bc[0].is_token() || !t_.token(bc[0]).is_open(Delimiter::None)) return;
    NodeId e = ch[head].as_node();
    bool unguarded = false;  // a jump on the way to the end of the head
    NodeId last = e;         // what the head ends with
    for (NodeId k = e; k != kNoNode; k = trailing_operand(t_, k)) {
      NodeKind kk = t_.kind(k);
      unguarded = unguarded || kk == NodeKind::ExprReturn || kk == NodeKind::ExprBreak ||
                  kk == NodeKind::ExprYield;
      last = k;
    }
    if (!unguarded || t_.kind(last) != NodeKind::ExprPath) return;
    Span at = t_.first_span(e);
    TokenStream parens;
    parens.open(Delimiter::Parenthesis, at);
    parens.close(t_.last_span(e));
    TokenIndex tok = t_.add_tokens(parens);
    NodeId wrapped = t_.add_node(NodeKind::ExprParen);
    t_[wrapped].children = {Child::token(tok), Child::node(e), Child::token(tok + 1)};
    t_[n].children[head] = Child::node(wrapped);
  }

  // The children of a pattern, type, item or any other node: the positions
  // that patterns and types take inside them.
  void pattern_or_type_children(NodeId n, const Pos& pos) {
    NodeKind k = t_.kind(n);
    for (Child c : t_[n].children) {
      if (!c.is_node()) continue;
      NodeId child = c.as_node();
      NodeKind ck = t_.kind(child);
      Pos p;
      switch (k) {
        case NodeKind::PatRef:
        case NodeKind::PatBox:
          p.no_top_alt = p.no_range = true;
          break;
        case NodeKind::PatIdent:  // `x @ p`
        case NodeKind::Param:
        case NodeKind::FnPtrParam:
          p.no_top_alt = true;
          break;
        case NodeKind::PatPath:
        case NodeKind::PatTupleStruct:
        case NodeKind::PatStruct:
          p.expr_path = ck == NodeKind::Path;
          break;
        case NodeKind::TypeRef:
        case NodeKind::TypePtr:
          p.no_plus = true;
          p.lt_after = pos.lt_after;
          break;
        case NodeKind::TypeFnPtr:
        case NodeKind::ParenthesizedArgs:
          p.no_plus = ck == NodeKind::RetType;  // `fn() -> T`, `Fn() -> T`
          break;
        case NodeKind::RetType:
          p.no_plus = pos.no_plus;
          break;
        default:
          break;
      }
      stack_.emplace_back(child, p);
    }
  }

  // Whether the last child of statement `n` is its `;`.
  bool ends_with_semi(NodeId n) const {
    const std::vector<Child>& ch = t_[n].children;
    return !ch.empty() && ch.back().is_token() && t_.token(ch.back()).is_punct(';');
  }

  // Appends a `;` to statement `n`, at the span of its last token.
  void add_semi(NodeId n) {
    TokenStream semi;
    semi.push_punct(';', Spacing::Alone, t_.last_span(n));
    TokenIndex at = t_.add_tokens(semi);
    t_[n].children.push_back(Child::token(at));
  }

  // Turns the invisible group node `n` into a parenthesized node of kind
  // `kind`, its parentheses at the spans of the group's delimiters.
  void to_parens(NodeId n, NodeKind kind) {
    std::vector<Child>& ch = t_[n].children;
    size_t open = ch.size(), close = ch.size();
    for (size_t i = 0; i < ch.size(); ++i) {
      if (!ch[i].is_token()) continue;
      const Token& tok = t_.token(ch[i]);
      if (tok.is_open(Delimiter::None) && open == ch.size()) open = i;
      if (tok.is_close() && tok.delim == Delimiter::None) close = i;
    }
    if (open == ch.size() || close == ch.size()) return;
    TokenStream parens;
    parens.open(Delimiter::Parenthesis, t_.token(ch[open]).span);
    parens.close(t_.token(ch[close]).span);
    TokenIndex at = t_.add_tokens(parens);
    std::vector<Child>& kids = t_[n].children;  // add_tokens leaves nodes alone
    kids[open] = Child::token(at);
    kids[close] = Child::token(at + 1);
    t_[n].kind = kind;
  }

  // Writes `::` before each generic argument list of a path group's segments
  // that has none (`S<u8>` -> `S::<u8>`), as an expression path needs.
  void add_turbofish(NodeId path) {
    bool fragment = false;
    for (Child c : t_[path].children)
      if (c.is_token() && t_.token(c).is_open(Delimiter::None)) fragment = true;
    if (!fragment) return;
    for (NodeId seg : t_.children_of_kind(path, NodeKind::PathSegment)) {
      NodeId args = t_.child_of_kind(seg, NodeKind::GenericArgs);
      if (args == kNoNode || t_[args].children.empty() || !t_[args].children[0].is_token())
        continue;
      const Token& lt = t_.token(t_[args].children[0]);
      if (!lt.is_punct('<')) continue;  // `::<` already
      TokenStream colons;
      colons.push_punct(':', Spacing::Joint, lt.span);
      colons.push_punct(':', Spacing::Joint, lt.span);  // as `::<` is lexed
      TokenIndex at = t_.add_tokens(colons);
      std::vector<Child>& kids = t_[args].children;
      kids.insert(kids.begin(), {Child::token(at), Child::token(at + 1)});
    }
  }

  Tree& t_;
  std::vector<std::pair<NodeId, Pos>> stack_;
  std::vector<bool> settled_;  // for takes_what_follows
};

// How many tokens make_fragments_explicit parses in the raw tokens of one
// invocation, at most: far beyond any real invocation, and it keeps nested
// hostile input linear.
constexpr size_t kRawParseBudget = size_t{1} << 16;

// Whether `a` holds the same tokens (kinds, text, delimiters) as `b` from
// index `at` on.
bool same_text(const TokenStream& a, const TokenStream& b, size_t at) {
  for (size_t i = 0; i < a.size(); ++i) {
    const Token& x = a[i];
    const Token& y = b[at + i];
    if (x.kind != y.kind || x.delim != y.delim || x.ch != y.ch || x.text != y.text) return false;
  }
  return true;
}

// The end of the segment of one level that starts at `i`: the next `,` or `;`
// of the level, or the level's end `end`.
size_t segment_end(const TokenStream& ts, size_t i, size_t end) {
  while (i < end && !ts[i].is_punct(',') && !ts[i].is_punct(';')) i = ts.tree_end(i);
  return i;
}

// Whether the segment [b, e) has an invisible group among its own trees and
// nests no deeper than the parser takes; `height[i]` is the nesting inside
// the group that opens at `i`.
bool worth_parsing(const TokenStream& ts, const std::vector<uint32_t>& height, size_t b, size_t e) {
  bool fragment = false;
  for (size_t i = b; i < e; i = ts.tree_end(i)) {
    if (!ts[i].is_open()) continue;
    if (height[i] >= static_cast<uint32_t>(kMaxDepth)) return false;
    fragment = fragment || ts[i].delim == Delimiter::None;
  }
  return fragment;
}

// The segment [b, e) as it must go back, when it parses as one expression
// (rewritten, or as it was); nothing when it does not parse.
std::optional<TokenStream> rewrite_segment(Tree& tree, const TokenStream& ts, size_t b, size_t e) {
  ParseOutcome parsed = parse_expr(tree, ts.slice(b, e));
  if (!parsed.ok()) return std::nullopt;
  Regroup(tree).run(parsed.node);
  return tree.print(parsed.node);
}

}  // namespace
}  // namespace regroup

void make_fragments_explicit(Tree& tree, NodeId root) { regroup::Regroup(tree).run(root); }

void make_fragments_explicit(Tree& tree, TokenStream& tokens) {
  using namespace regroup;
  const size_t n = tokens.size();
  if (n == 0) return;
  // The bridge hands a group back as the compiler's own when its tokens are
  // unmoved copies of consecutive input tokens (each at the position of its
  // own context); any other group is rebuilt. breaks[i]: the neighbouring
  // pairs among tokens[0, i] that are not such a run.
  auto unmoved = [&](size_t i) {
    const Span& s = tokens[i].span;
    return s.id != 0 && s.id == s.ctxt;
  };
  std::vector<uint32_t> breaks(n, 0);
  for (size_t i = 1; i < n; ++i) {
    bool run = unmoved(i - 1) && unmoved(i) && tokens[i].span.ctxt == tokens[i - 1].span.ctxt + 1;
    breaks[i] = breaks[i - 1] + (run ? 0 : 1);
  }
  // Whether the tokens [b, last] go back rebuilt.
  auto rebuilt = [&](size_t b, size_t last) { return !unmoved(b) || breaks[last] != breaks[b]; };
  if (!rebuilt(0, n - 1)) return;
  // height[i]: how deep groups nest inside the group that opens at `i`.
  std::vector<uint32_t> height(n, 0);
  std::vector<size_t> open;
  for (size_t i = 0; i < n; ++i) {
    if (tokens[i].is_open()) {
      open.push_back(i);
    } else if (tokens[i].is_close() && !open.empty()) {
      size_t o = open.back();
      open.pop_back();
      if (!open.empty()) height[open.back()] = std::max(height[open.back()], height[o] + 1);
    }
  }
  TokenStream out;
  out.reserve_more(n);
  bool changed = false;
  size_t budget = kRawParseBudget;
  std::vector<size_t> level_end{n};  // the rebuilt levels the scan is inside
  bool segment_start = true;
  size_t i = 0;
  for (;;) {
    size_t end = level_end.back();
    if (i == end) {
      if (level_end.size() == 1) break;
      out.push(tokens[i]);  // the group's Close
      level_end.pop_back();
      ++i;
      segment_start = false;
      continue;
    }
    if (segment_start) {
      segment_start = false;
      size_t e = segment_end(tokens, i, end);
      if (e - i <= budget && worth_parsing(tokens, height, i, e)) {
        budget -= e - i;
        // A segment that parses is done, groups inside it included.
        if (std::optional<TokenStream> seg = rewrite_segment(tree, tokens, i, e)) {
          changed = changed || seg->size() != e - i || !same_text(*seg, tokens, i);
          out.append(*seg);
          i = e;
          continue;
        }
      }
    }
    const Token& t = tokens[i];
    if (t.is_punct(',') || t.is_punct(';')) {
      out.push(t);
      ++i;
      segment_start = true;
      continue;
    }
    if (t.is_open()) {
      size_t close = i + t.partner;
      if (rebuilt(i, close)) {
        out.push(t);
        level_end.push_back(close);
        ++i;
        segment_start = true;
        continue;
      }
      out.append(tokens, i, close + 1);
      i = close + 1;
      continue;
    }
    out.push(t);
    ++i;
  }
  if (changed) tokens = std::move(out);
}

}  // namespace rillow
