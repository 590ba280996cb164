// Internal: the grammar, as functions over the cursor (syntax/parser_impl.hpp):
// one function per construct, split by construct over these files. Declared
// here are the rules one grammar file calls in another; the rest are
// file-local.
//
//   stmt.cpp   blocks, statements
//   attr.cpp   attributes
//   expr.cpp   expressions, labels
//   item.cpp   items, visibility, generics, where clauses, macro calls
//   type.cpp   types, paths, generic arguments, bounds
//   pat.cpp    patterns
//
// Every rule that nests takes a level of the cursor's depth limit (see
// Parser::DepthGuard), so no input can overflow the stack.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "syntax/grammar_util.hpp"
#include "syntax/parser_impl.hpp"

namespace rillow::grammar {

// What the expression grammar may read where it is, passed down by value: a
// small bit set, like rustc's and rust-analyzer's `Restrictions`. The default
// is a full expression anywhere.
class Restrictions {
 public:
  constexpr Restrictions() = default;
  // In the head of `if`, `while`, `match`, `for` (and a match guard's
  // scrutinee position): `Path {` does not start a struct literal.
  static constexpr Restrictions no_struct() { return Restrictions(kNoStruct); }
  // At the start of an expression statement: a block-like expression ends
  // the statement (no binary operator continues it).
  static constexpr Restrictions stmt_expr() { return Restrictions(kStmtExpr); }
  // `let` may appear (`if`/`while` conditions, match guards).
  static constexpr Restrictions allow_let() { return Restrictions(kAllowLet); }

  // Whether all of `o` is set here.
  constexpr bool has(Restrictions o) const { return (bits_ & o.bits_) == o.bits_; }
  // These and `o`.
  constexpr Restrictions operator|(Restrictions o) const { return Restrictions(bits_ | o.bits_); }
  // These but `o`.
  constexpr Restrictions without(Restrictions o) const { return Restrictions(bits_ & ~o.bits_); }
  // Those of these that `o` has.
  constexpr Restrictions only(Restrictions o) const { return Restrictions(bits_ & o.bits_); }

 private:
  enum : unsigned { kNoStruct = 1, kStmtExpr = 2, kAllowLet = 4 };
  constexpr explicit Restrictions(unsigned bits) : bits_(static_cast<uint8_t>(bits)) {}
  uint8_t bits_ = 0;
};

// Path parsing styles: in expressions generic arguments need `::<`, in types
// `<` suffices, in `use`/visibility/attribute paths there are none.
enum class PathStyle { Expr, Type, Mod };

// Outer attributes parsed ahead of the node they belong to.
using Attrs = std::vector<NodeId>;

// The restrictions by their short names (see Restrictions).
constexpr Restrictions kNoStruct = Restrictions::no_struct();
constexpr Restrictions kStmtExpr = Restrictions::stmt_expr();
constexpr Restrictions kAllowLet = Restrictions::allow_let();

// ===================== stmt.cpp =====================
// Statements until the end of the current level, into `list`.
void parse_stmts_into(Parser& p, NodeId list);
// `{ inner-attrs stmts }` -> Block.
NodeId parse_block(Parser& p);
// No `{` where a block must start: the error, after any error rustc
// recovers from in the statement it reads there instead.
[[noreturn]] RILLOW_COLD void expected_block(Parser& p);

// ===================== attr.cpp =====================
// Outer attributes `#[..]` at the cursor; inner attributes `#![..]`.
std::vector<NodeId> parse_outer_attrs(Parser& p);
void parse_inner_attrs(Parser& p, NodeId parent);

// ===================== expr.cpp =====================
// An expression, outer attributes first, under the restrictions `r`.
NodeId parse_expr(Parser& p, Restrictions r = {});
// `yield [expr]` -> ExprYield (the value only when the next token can
// begin an expression, rustc's rule).
NodeId parse_yield_expr(Parser& p, std::vector<NodeId> attrs);
// `'a:` -> Label
NodeId parse_label(Parser& p);
// A literal or `-` literal, e.g. const generic arguments and patterns.
NodeId parse_lit_expr(Parser& p);
// A block expression, or a literal / `-literal` / `{ }`: const generic args.
NodeId parse_block_expr(Parser& p);

// The parts of the expression grammar that stmt.cpp and attr.cpp build on.
// rustc's Token::can_begin_expr at tree offset `n`.
bool can_begin_expr_at(const Parser& p, size_t n);
// `{`, or an invisible group holding exactly one brace group (a `$b:block`).
bool at_block_start(const Parser& p, size_t n = 0);
// An invisible group holding a path that an expression takes whole (a
// struct literal's or a macro invocation's path, or one with type-style
// generic arguments).
bool at_path_fragment(const Parser& p);
// A `!` that is not the start of `!=`: a macro invocation after a path.
bool at_macro_bang(const Parser& p);
// Keyword combinations at a statement start that begin an expression, not
// an item.
bool expr_keyword_ahead(const Parser& p);
// A new node of kind `k` whose leading children are `attrs`.
NodeId start_attrs(Parser& p, NodeKind k, const Attrs& attrs);
// The last token under `n`, seeing through invisible groups of fragments.
const Token* last_token(const Tree& t, NodeId n);
// A full expression whose outer attributes are already parsed.
NodeId expr_res(Parser& p, Restrictions r, Attrs attrs);
// A full expression, outer attributes first: `#[a] x + 1`.
NodeId expr_full(Parser& p, Restrictions r);
// The binary operators after `lhs`, of binding power `min` (a Prec) and above.
NodeId assoc_rest(Parser& p, Restrictions r, int min, NodeId lhs);
// The postfix operators after `e`: `?`, `.f`, `.0`, `.0.1`, `.f()`,
// `.f::<T>()`, `.await`, calls and indexing.
RILLOW_NOINLINE NodeId chain(Parser& p, Restrictions r, NodeId e);
// What a parsed path starts: a macro invocation, a struct literal or a path.
RILLOW_NOINLINE NodeId path_atom(Parser& p, Restrictions r, NodeId path);

// ===================== item.cpp =====================
// True if the tokens at the cursor (after outer attributes, which the
// caller has already parsed) begin an item (not a macro invocation).
bool at_item_start(const Parser& p);
// One item; `attrs` are its already-parsed outer attributes.
NodeId parse_item(Parser& p, std::vector<NodeId> attrs);
// Items until the level's end (inner attributes first), into `parent`.
void parse_items_into(Parser& p, NodeId parent);
// Whether a visibility (`pub`, `pub(..)`, or a `$v:vis` fragment) is at the
// cursor.
bool at_visibility(const Parser& p);
NodeId parse_generic_params(Parser& p);  // at `<`
NodeId parse_where_clause(Parser& p);    // at `where`
// `path ! group` -> MacroCall, with `path` already parsed.
NodeId parse_macro_call(Parser& p, NodeId path);
// Whether `[& [lifetime] [mut] | mut] self` (not `self::..`) is at the cursor.
bool at_self_param(const Parser& p);
// A `self` parameter -> SelfParam (without attributes).
NodeId parse_self_param(Parser& p);
// `for <params>` -> ForLifetimes (type and const parameters included: rustc's
// parser takes them, later passes refuse them).
NodeId parse_for_lifetimes(Parser& p);

// ===================== type.cpp =====================
// A type, `+` bounds included (`dyn A + B`).
NodeId parse_type(Parser& p);
// A type without a leading `+` bound list (after `&`, `as`, in `impl` etc).
NodeId parse_type_no_bounds(Parser& p);
// A path, its generic arguments written as `style` wants -> Path.
NodeId parse_path(Parser& p, PathStyle style);
// `<T as Trait>` at `<` -> QSelf
NodeId parse_qself(Parser& p);
NodeId parse_generic_args(Parser& p);  // at `<` or `::<`
// Fn-sugar arguments `[::](A, B) [-> C]` -> ParenthesizedArgs.
NodeId parse_paren_args(Parser& p);
// `Bound + Bound ...`, possibly none -> TypeBounds.
NodeId parse_type_bounds(Parser& p);
// `'a`, or a `$l:lifetime` fragment -> Lifetime.
NodeId parse_lifetime(Parser& p);
NodeId parse_ret_type(Parser& p);  // at `->`
// `$e` as a const argument or default -> ExprGroup. Only the group: a `>`
// after it closes the arguments, it is no comparison.
NodeId parse_const_fragment(Parser& p);

// ===================== pat.cpp =====================
// A pattern, or-patterns allowed (leading `|` too).
NodeId parse_pat(Parser& p);
// A pattern without a top-level `|` (closure parameters, fn parameters).
NodeId parse_pat_no_top_alt(Parser& p);
// The pattern of a function or closure parameter (no top-level `|`).
NodeId parse_param_pat(Parser& p);
// Whether `pat` is a pattern fragment (`$p:pat`) holding a top-level
// or-pattern, which `let` and function parameters refuse as they refuse
// a written one.
bool pat_fragment_is_or(const Parser& p, NodeId pat);

}  // namespace rillow::grammar
