// Fuzz target: bytes to the lexer to both entry points.
//
// The bytes are lexed as Rust source; text that does not lex is skipped. The
// tokens are expanded as a body behind a `(::rillow)` group and also raw, as
// the whole input, through the entry points and through the C boundary, and
// every output is checked (fuzz/invariants.hpp).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "invariants.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace rillow;
  std::string_view src(reinterpret_cast<const char*>(data), size);
  SourceMap map;
  LexOutcome lexed = lex(src, map);
  if (!lexed.ok()) return 0;
  const TokenStream& body = lexed.tokens;
  if (!well_formed(body)) fuzz::violated("lexer output unbalanced");
  fuzz::check_relexes(body);
  fuzz::check_round_trips(body);

  LexOutcome prefix = lex("(::rillow)");
  TokenStream input = prefix.tokens;
  input.append(body);
  fuzz::check_expansion(input, body);
  fuzz::check_bridge(input);

  // The raw form: the body is the whole input, its first tree (if a group)
  // taken as the runtime path.
  for (bool is_try : {false, true}) {
    Expansion e = is_try ? try_stream_inner(body) : stream_inner(body);
    if (e.aborted) continue;
    if (!well_formed(e.tokens)) fuzz::violated("unbalanced output (raw input)");
    fuzz::check_relexes(e.tokens);
  }
  fuzz::check_bridge(body);
  return 0;
}
