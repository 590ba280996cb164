// The attribute forms: `#[stream_fn(item = T)]` and
// `#[try_stream_fn(ok = T, error = E)]` on an `async fn`, which becomes a
// plain function returning the stream of a `stream!` (or `try_stream!`)
// invocation of its body, with the function's arguments moved into it.
#pragma once

#include "expand.hpp"
#include "syntax/token.hpp"

namespace rillow {

// The input of an attribute form: the attribute's arguments as one leading
// parenthesized group, then the tokens of the item it is on.
//
// The output is the function: its attributes, visibility, qualifiers but
// `async`, name and generics as written (plus a lifetime for each elided one
// of its parameters), the parameters with their patterns moved into the
// stream, the stream as the return type, and a body that is one invocation
// of the runtime's `stream!` (or `try_stream!`). A mistake in the attribute
// or the item gives compile-error tokens at the user's tokens.
Expansion stream_fn(const TokenStream& input);
Expansion try_stream_fn(const TokenStream& input);

}  // namespace rillow
