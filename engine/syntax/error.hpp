// Syntax errors and their compile-error tokens.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "syntax/token.hpp"

namespace rillow {

// A syntax error: a message worded like rustc's, and the spans where the
// offending tokens start and end (equal for a single token). Raised by the
// parser's error functions (Parser::error_*) and caught at its entry points.
struct ParseError {
  std::string message;
  Span start;
  Span end;
  // The error is at the end of the parsed tokens themselves (not at the
  // closing delimiter of a group inside them): the spans are those of the
  // parse's InputEnd.
  bool at_end_of_input = false;
  // rustc reports this error and parses on as if the code were right (`~x`
  // as `!x`, a keyword as an identifier): a speculative parse that meets it
  // has still "succeeded" for rustc, which reports it first.
  bool recovered = false;
  // The parse stopped at the nesting limit (kMaxDepth), not at a token that
  // is wrong where it stands.
  bool too_deep = false;
};

// Whether rustc parses on after an error (ParseError::recovered).
enum class Recovery : bool { None, Recovered };

// How messages name the opening (`side` Open) or closing (Close) delimiter of
// a `d` group: "`(`", "`}`"; empty for an invisible group, which has no
// written delimiter (each message words that case for itself).
std::string_view delimiter_name(Delimiter d, TokenKind side);

// "compile_error ! { "message" }": the name and the `!` carry `start`, the
// brace group and the literal carry `end`.
TokenStream to_compile_error(const ParseError& err);

// Escapes `s` into the text of a Rust string literal, quotes included.
std::string string_literal(std::string_view s);

}  // namespace rillow
