#include "syntax/error.hpp"

#include <cstdio>

namespace rillow {

std::string string_literal(std::string_view s) {
  std::string out = "\"";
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

std::string_view delimiter_name(Delimiter d, TokenKind side) {
  bool open = side == TokenKind::Open;
  switch (d) {
    case Delimiter::Parenthesis:
      return open ? "`(`" : "`)`";
    case Delimiter::Brace:
      return open ? "`{`" : "`}`";
    case Delimiter::Bracket:
      return open ? "`[`" : "`]`";
    case Delimiter::None:
      break;
  }
  return {};
}

TokenStream to_compile_error(const ParseError& err) {
  // The macro's plain name, with the user's spans: a path from the crate
  // root, `::core::compile_error`, means the crate's own root in a 2015
  // crate, and with the call site's spans the error would be reported as
  // coming from this macro; the name resolves in every edition, with or
  // without the standard library or its prelude.
  TokenStream ts;
  ts.push_ident("compile_error", err.start);
  ts.push_punct('!', Spacing::Alone, err.start);
  ts.open(Delimiter::Brace, err.end);
  ts.push_literal(string_literal(err.message), err.end);
  ts.close(err.end);
  return ts;
}

}  // namespace rillow
