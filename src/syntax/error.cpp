/*
 * Turns a parse error into the tokens of a `::core::compile_error!` invocation. The message goes
 * through the string escaper first, so it stays one literal token whatever quotes or line breaks
 * it holds.
 */
#include "syntax/error.hpp"

#include <cstdio>

namespace rillow {

std::string string_literal(std::string_view s) {
  std::string out = "\"";
  // Reading bytes as unsigned keeps UTF-8 bytes from 0x80 up out of the `< 0x20` test, so they are
  // copied through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          // Byte 0x1b becomes `\x1b`: four characters and the terminator, within buf.
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

TokenStream to_compile_error(const ParseError& err) {
  TokenStream ts;
  ts.push_punct(':', Spacing::Joint, err.start);
  ts.push_punct(':', Spacing::Alone, err.start);
  ts.push_ident("core", err.start);
  ts.push_punct(':', Spacing::Joint, err.start);
  ts.push_punct(':', Spacing::Alone, err.start);
  ts.push_ident("compile_error", err.start);
  ts.push_punct('!', Spacing::Alone, err.start);
  ts.open(Delimiter::Brace, err.end);
  ts.push_literal(string_literal(err.message), err.end);
  ts.close(err.end);
  return ts;
}

}  // namespace rillow
