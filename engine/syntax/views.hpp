// Typed views of the untyped tree: the parts of a construct that the
// rewrites read (a `for` loop's pattern, an operator's operands, a block's
// inner attributes), named once instead of found by hand where they are
// needed. Each view takes a node of the kind it names and returns kNoNode (or
// the call site, or nothing) where the part is absent; none changes the tree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "syntax/token.hpp"
#include "syntax/tree.hpp"

namespace rillow {

// ---- invisible groups ----------------------------------------------------------

// `n` with the invisible groups of kind `group` around it seen through: an
// ExprGroup's expression, a TypeGroup's type or a PatGroup's pattern, as the
// parser reads a macro_rules! fragment (an empty group stays itself).
NodeId without_groups(const Tree& tree, NodeId n, NodeKind group);
inline NodeId bare_expr(const Tree& tree, NodeId n) {
  return without_groups(tree, n, NodeKind::ExprGroup);
}
inline NodeId bare_type(const Tree& tree, NodeId n) {
  return without_groups(tree, n, NodeKind::TypeGroup);
}
inline NodeId bare_pat(const Tree& tree, NodeId n) {
  return without_groups(tree, n, NodeKind::PatGroup);
}

// ---- attributes and tokens -----------------------------------------------------

// The leading Attr children of `n` (its outer attributes).
std::vector<NodeId> outer_attrs(const Tree& tree, NodeId n);
// True if `n` has outer attributes.
bool has_outer_attrs(const Tree& tree, NodeId n);
// The Attr children of a Block before its first statement (its inner
// attributes).
std::vector<NodeId> block_inner_attrs(const Tree& tree, NodeId block);
// True if the path of `attr` is exactly the identifier `name`: no leading
// `::`, one segment, no generic arguments. What follows the path is not
// examined.
bool attr_path_is(const Tree& tree, NodeId attr, std::string_view name);

// The span of the keyword `kw` among the tokens of `n` (the call site if it
// has none).
Span keyword_span(const Tree& tree, NodeId n, std::string_view kw);
// The first token under `n` that is not an invisible delimiter, or nullptr.
const Token* first_visible_token(const Tree& tree, NodeId n);

// ---- expressions -----------------------------------------------------------------

// The operator of an ExprBinary node, its characters glued (`&&`, `<=`, `<<`).
std::string binary_operator(const Tree& tree, NodeId n);

// The operand of `n` that begins where `n` begins (`a` in `a + b`, `a = b`,
// `a as T`, `a..`, `a(x)`, `a[i]`, `a.f()`, `a.f`, `a.await`, `a?`), or
// kNoNode when `n` begins with a token of its own; an invisible group's
// expression.
NodeId leading_operand(const Tree& tree, NodeId n);
// The operand of `n` that ends where `n` ends (`b` in `a + b`, `a = b`,
// `a += b`, `-b`, `&b`, `a..b`, `break b`, `return b`, `yield b`,
// a closure's body, a `let`'s initializer), or kNoNode when `n`
// ends with a token or a type of its own; an invisible group's expression.
NodeId trailing_operand(const Tree& tree, NodeId n);

// The value of a `yield` expression, or kNoNode for a bare `yield`.
NodeId yield_value(const Tree& tree, NodeId yield);
// The operand of an `operand?` expression.
NodeId try_operand(const Tree& tree, NodeId try_expr);
// The span of the `?` of an `operand?` expression.
Span question_mark_span(const Tree& tree, NodeId try_expr);

// The label of a `for` loop (`'a :`), or kNoNode.
NodeId for_label(const Tree& tree, NodeId for_loop);
// True for a `for await` loop.
bool is_for_await(const Tree& tree, NodeId for_loop);
// The pattern of a `for` loop.
NodeId for_pat(const Tree& tree, NodeId for_loop);
// The iterated expression of a `for` loop (the expression after `in`).
NodeId for_expr(const Tree& tree, NodeId for_loop);
// The body block of a `for` loop.
NodeId for_body(const Tree& tree, NodeId for_loop);

// The body of a match arm (the expression after `=>`).
NodeId arm_body(const Tree& tree, NodeId arm);

// ---- macro invocations -----------------------------------------------------------

// The text of the last segment of a MacroCall's path ("" if none).
std::string_view macro_name(const Tree& tree, NodeId mac);
// True if the MacroCall `mac` is delimited by braces.
bool is_brace_macro(const Tree& tree, NodeId mac);

}  // namespace rillow
