// Invisible groups in the expansion's output.
//
// A `macro_rules!` fragment (`$e:expr`, `$t:ty`, `$p:pat`, `$s:stmt`, ...)
// reaches the macro as an invisible group, and the parser reads the group as
// one operand, one type, one pattern or one statement, as the compiler reads a
// fragment. The compiler reads the invisible groups of the tokens a proc macro
// returns as their bare contents, though: `$e * 2` with `$e` = `1 + 2` would
// come back as `1 + 2 * 2`. This pass makes explicit, over the finished tree,
// every grouping that the output relies on and that the bare contents would
// lose, and touches nothing else:
//
// - an expression group whose contents bind differently without it becomes a
//   parenthesized expression: an operand of lower precedence than its
//   position takes (`$e * 2`, `-$e`, `$e.f()`, `$e as T`), a bare struct
//   literal in the head of `if`, `while`, `match` or `for`, a block-like
//   expression or a brace macro that would end a statement early (`$e - 1`
//   with `$e` = `{ a } + b` or `m! {}`; the end of a range there starts
//   like a statement too), a cast before `<`, a label after
//   `break`, a binary or range expression under outer attributes, an
//   expression that ends in a closure or a jump before an operator or a
//   head's block, which would run on into them (`$e + 1` with `$e` =
//   `&|| 0`, `match $e {}` with `$e` = `return`), or the optional value of a
//   jump or the end of a range beginning with a token that does not begin
//   one there (`return $e` with `$e` = `_`);
// - a type group holding a `+` bound list where none may stand (`&$t` with
//   `$t` = `dyn A + Send`), or a type before `<` in a cast, becomes a
//   parenthesized type;
// - a pattern group holding a top-level or-pattern where none may stand
//   (`&$p`, `x @ $p`, closure parameters), or a range after `&`, becomes a
//   parenthesized pattern;
// - a path group used in an expression or pattern gets `::` before generic
//   arguments written as in a type (`$p { .. }` with `$p` = `S<u8>`);
// - a statement group (`$s:stmt`) followed by more statements gets the `;`
//   that the group supplied, and a `let` fragment always gets its `;`.
#pragma once

#include "syntax/tree.hpp"

namespace rillow {

// Applies the rewrites above, in place, to every invisible group under
// `root`: a StmtList, a statement, or an expression standing where any
// expression may (the value of a call argument, say). Walks the tree with an
// explicit stack, so its height costs no native stack.
void make_fragments_explicit(Tree& tree, NodeId root);

// The same for the raw tokens of a macro invocation that the rewrite changed
// (a `yield` in them was lowered), which the compiler gets back as new
// groups: each expression between the `,` and `;` of a rebuilt level that
// stands beside an invisible group (`vec![$e * 2, { yield 1; 0 }]`) is
// parsed and rewritten as above; anything that does not parse as one
// expression stays as it is. Levels the rewrite left alone come back to the
// compiler as they were and keep their groups' meaning. Parses at most a
// fixed number of tokens per call.
void make_fragments_explicit(Tree& tree, TokenStream& tokens);

}  // namespace rillow
