// The function forms: `stream_fn! { (item = T) async fn .. }` and
// `try_stream_fn! { (ok = T, error = E) async fn .. }`, whose `async fn`
// becomes a plain function returning the stream of a `stream!` (or
// `try_stream!`) invocation of its body, with its arguments moved into it.
// (An attribute cannot do this on a stable compiler: rustc rejects `yield` in
// any item it parses itself, before an attribute on it runs.)
#pragma once

#include "expand.hpp"
#include "syntax/token.hpp"

namespace rillow {

// The input: a group holding the runtime path, a parenthesized group holding
// the options, then the tokens of the function.
//
// The output is the function: its attributes, visibility, qualifiers but
// `async`, name and generics as written (plus a lifetime for each elided one
// of its parameters), the parameters with their patterns moved into the
// stream, the stream as the return type, and a body that is one invocation
// of the runtime's `stream!` (or `try_stream!`), which gets the body's tokens
// as they came: only the signature is parsed here, so a mistake in the body
// is the invocation's to report, as in the bang macro. A mistake in the
// options or the signature gives compile-error tokens at the user's tokens;
// an input without the two groups aborts the expansion.
Expansion stream_fn(const TokenStream& input);
Expansion try_stream_fn(const TokenStream& input);

}  // namespace rillow
