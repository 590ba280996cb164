// Internal: the parts of the expression grammar (expr.cpp) that the
// statement and attribute grammars (stmt.cpp, attr.cpp) build on, and the
// one statement rule expr.cpp uses back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "syntax/grammar_util.hpp"
#include "syntax/parser_impl.hpp"

namespace rillow::grammar {

// Outer attributes parsed ahead of the node they belong to.
using Attrs = std::vector<NodeId>;

// The restrictions by their short names (see Restrictions).
constexpr Restrictions kNoStruct = Restrictions::no_struct();
constexpr Restrictions kStmtExpr = Restrictions::stmt_expr();
constexpr Restrictions kAllowLet = Restrictions::allow_let();

// ===================== expr.cpp =====================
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
// Expressions that end an expression statement without `;` and, at a
// statement start, are not continued by a binary operator, a call or an index.
bool block_like(const Tree& t, NodeId e);
// The operator of an ExprBinary node (`&&`, `<=`, ...).
std::string binop_text(const Tree& t, NodeId n);
// A new node of kind `k` whose leading children are `attrs`.
NodeId start_attrs(Parser& p, NodeKind k, const Attrs& attrs);
// The last token under `n`, seeing through invisible groups of fragments.
const Token* last_token(const Tree& t, NodeId n);
// A full expression whose outer attributes are already parsed.
NodeId expr_res(Parser& p, Restrictions r, Attrs attrs);
// A full expression, outer attributes first: `#[a] x + 1`.
NodeId expr_full(Parser& p, Restrictions r);
// The binary operators after `lhs`, of binding power `min` and above.
NodeId assoc_rest(Parser& p, Restrictions r, int min, NodeId lhs);
// The postfix operators after `e`: `?`, `.f`, `.0`, `.0.1`, `.f()`,
// `.f::<T>()`, `.await`, calls and indexing.
RILLOW_NOINLINE NodeId chain(Parser& p, Restrictions r, NodeId e);
// What a parsed path starts: a macro invocation, a struct literal or a path.
RILLOW_NOINLINE NodeId path_atom(Parser& p, Restrictions r, NodeId path);

// ===================== stmt.cpp =====================
// No `{` where a block must start: the error, after any error rustc
// recovers from in the statement it reads there instead.
[[noreturn]] RILLOW_COLD void expected_block(Parser& p);

}  // namespace rillow::grammar
