// Generated stream bodies of realistic code, for the benchmarks.
#pragma once

#include <cstddef>
#include <string>

namespace rillow::bench {

// Rust statements (a stream body: `yield`, `?`, `for await`, matches,
// closures, macro calls, nested blocks) of roughly `tokens` tokens.
std::string generate_body(size_t tokens);

}  // namespace rillow::bench
