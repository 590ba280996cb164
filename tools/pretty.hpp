// An indenting printer for token streams: lays out an expansion as Rust
// source a reader can follow, for `rillow-expand --pretty` when rustfmt is
// not at hand.
#pragma once

#include <string>

#include "syntax/token.hpp"

namespace rillow {

// `ts` as lines of Rust, each ending in a newline, indented by four spaces
// per enclosing block (up to 40 levels; deeper lines stay at that column). A brace group is a block
// of its own lines unless it is empty or holds only a short run of tokens without `;`, `,` or
// braces (as in `unsafe { pair() }` or `{ 2 }`), which stays on its line. Statements (after
// `;`), the `,`-separated entries of a block (match arms, fields), the items
// after a block and outer attributes each start a line. Spaces follow Rust's
// usual style: none inside `()`/`[]`, around `.`, `::` and `..`, after a
// prefix operator, before `(` of a call or `!` of a macro; one around binary
// operators and after `,` and `:`. Generic angle brackets are told from
// comparisons by what precedes `<`, closures' `|…|` by a `|` where an
// operand is expected. Works without recursion, so any nesting depth prints.
std::string pretty_print(const TokenStream& ts);

}  // namespace rillow
