// The two macros' entry points, testable without the compiler.
#pragma once

#include <string>

#include "syntax/token.hpp"

namespace rillow {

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

}  // namespace rillow
