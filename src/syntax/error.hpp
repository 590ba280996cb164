// Syntax errors and their compile-error tokens.
#pragma once

#include <stdexcept>
#include <string>

#include "syntax/token.hpp"

namespace rillow {

// A syntax error: a message worded like rustc's, and the spans where the
// offending tokens start and end (equal for a single token). Thrown by the
// parser and caught at its entry points.
struct ParseError {
  std::string message;
  Span start;
  Span end;
};

// "compile_error ! { "message" }": the name and the `!` carry `start`, the
// brace group and the literal carry `end`.
TokenStream to_compile_error(const ParseError& err);

// Escapes `s` into the text of a Rust string literal, quotes included.
std::string string_literal(std::string_view s);

}  // namespace rillow
