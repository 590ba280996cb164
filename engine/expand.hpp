// The expansion's front end: the two macros' entry points (which bridge.cpp
// calls through the wire format) and the split of an invocation's input;
// testable without the compiler.
#pragma once

#include <optional>
#include <string>

#include "syntax/error.hpp"
#include "syntax/token.hpp"
#include "syntax/tree.hpp"

namespace rillow {

// An aborted expansion: the compiler reports the macro as failed with
// `message`. Thrown by the front end, caught by the entry points below.
struct Abort {
  std::string message;
};

// The result of one expansion: the tokens that replace the invocation (the
// stream envelope, or compile-error tokens for a body that does not parse),
// or an aborted expansion with the message the compiler must report.
struct Expansion {
  bool aborted = false;
  std::string abort_message;  // set when aborted
  TokenStream tokens;         // set when not aborted
};

// `stream_inner!`: the plain form.
Expansion stream_inner(const TokenStream& input);
// `try_stream_inner!`: the fallible form, every yielded value wrapped in Ok.
Expansion try_stream_inner(const TokenStream& input);

// An invocation's input split up: the runtime path and the body parsed as
// statements (a StmtList node), or the body's first syntax error.
struct ParsedInput {
  TokenStream crate_path;  // the leading group's tokens, without delimiters
  Anchor body;             // the body's first and last token (call site if empty)
  // The context the generated code has: that of the leading group, which the
  // runtime's `stream!` writes around its `$crate`, so the code resolves and
  // is linted as if written there, as the call site would be, and a call
  // through `$crate` has one context with its arguments.
  Span context;
  NodeId stmts = kNoNode;           // the StmtList, when the body parsed
  std::optional<ParseError> error;  // the body's first syntax error, otherwise
};

// Splits off the leading group and parses the rest
// into `tree`. Throws Abort for an empty input or one that does not start
// with a group.
ParsedInput parse_input(Tree& tree, const TokenStream& input);

}  // namespace rillow
