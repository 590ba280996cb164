#include "lib.hpp"

#include <string_view>
#include <utility>

#include "scrub.hpp"
#include "syntax/parser.hpp"
#include "syntax/quote.hpp"

namespace rillow {

namespace {

// What the whole invocation becomes: the channel pair, and the runtime's
// stream over the receiver and the body's async block.
constexpr std::string_view kEnvelopeTemplate =
    "{ let ( mut __yield_tx , __yield_rx ) = unsafe { $crate_path :: __private :: yielder :: pair "
    "( ) } ; $crate_path :: __private :: Rillow :: new ( __yield_rx , async move { "
    "'__rillow_private_check_scope : { $dummy $stmts } } ) }";

// A send of `()` that never runs: it gives the channel an item type when the
// body lowers no `yield`.
constexpr std::string_view kDummyYieldTemplate = "if false { __yield_tx . send ( ( ) ) . await ; }";

// The for-await marker pass over the balanced range [b, e) of `tokens`,
// appended to `out`. One pass over the flat tokens: a group's Open and Close
// are copied with their delimiter and spans, so nesting costs nothing.
void mark_for_await(const TokenStream& tokens, size_t b, size_t e, TokenStream& out) {
  for (size_t i = b; i < e; ++i) {
    const Token& t = tokens[i];
    // `'for` is a lifetime, one token to the compiler, not the keyword.
    bool lifetime = i > b && tokens[i - 1].is_punct('\'') && tokens[i - 1].joint();
    if (!lifetime && t.is_ident("for") && i + 1 < e && tokens[i + 1].is_ident("await")) {
      out.push_punct('#', Spacing::Alone);
      out.open(Delimiter::Bracket);
      out.push_ident("await_", tokens[i + 1].span);
      out.close();
      out.push(t);
      ++i;  // the `await`
      continue;
    }
    out.push(t);
  }
}

// Runs one invocation in the plain or the fallible form.
Expansion expand(const TokenStream& input, bool is_try) {
  Expansion result;
  try {
    Tree tree;
    ParsedInput parsed = parse_input(tree, input);
    if (parsed.error) {
      result.tokens = to_compile_error(*parsed.error);
      return result;
    }
    Scrub scrub(tree, is_try, parsed.crate_path);
    scrub.walk_children(parsed.stmts);
    TokenStream dummy = scrub.has_yielded ? TokenStream{} : quote(kDummyYieldTemplate);
    result.tokens = quote(kEnvelopeTemplate, {{"crate_path", &parsed.crate_path},
                                              {"dummy", &dummy},
                                              {"stmts", nullptr, &tree, parsed.stmts}});
  } catch (Abort& abort) {
    result = Expansion{};
    result.aborted = true;
    result.abort_message = std::move(abort.message);
  }
  return result;
}

}  // namespace

Expansion stream_inner(const TokenStream& input) { return expand(input, false); }

Expansion try_stream_inner(const TokenStream& input) { return expand(input, true); }

ParsedInput parse_input(Tree& tree, const TokenStream& input) {
  if (input.empty()) throw Abort{"called `Option::unwrap()` on a `None` value"};
  if (!input[0].is_open()) throw Abort{"explicit panic"};
  ParsedInput parsed;
  size_t group_end = input.tree_end(0);
  parsed.crate_path = input.slice(1, group_end - 1);
  // One copy of the body, marked, which the tree takes over; with room for
  // the tokens the rewrite adds to the tree (its templates and scrubbed macro
  // tokens), so that a large body is not copied again to grow.
  TokenStream body;
  size_t body_size = input.size() - group_end;
  body.tokens().reserve(body_size + body_size / 4 + 1024);
  mark_for_await(input, group_end, input.size(), body);
  ParseOutcome stmts = parse_stmts_owned(tree, std::move(body));
  parsed.stmts = stmts.node;
  parsed.error = std::move(stmts.error);
  return parsed;
}

TokenStream replace_for_await(const TokenStream& tokens) {
  TokenStream out;
  out.tokens().reserve(tokens.size());
  mark_for_await(tokens, 0, tokens.size(), out);
  return out;
}

}  // namespace rillow
