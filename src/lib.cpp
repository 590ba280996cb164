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
    TokenStream stmts = tree.print(parsed.stmts);
    result.tokens =
        quote(kEnvelopeTemplate,
              {{"crate_path", &parsed.crate_path}, {"dummy", &dummy}, {"stmts", &stmts}});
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
  TokenStream body = replace_for_await(input.slice(group_end, input.size()));
  ParseOutcome stmts = parse_stmts(tree, body);
  parsed.stmts = stmts.node;
  parsed.error = std::move(stmts.error);
  return parsed;
}

TokenStream replace_for_await(const TokenStream& tokens) {
  // One pass over the flat tokens: a group's Open and Close are copied with
  // their delimiter and spans, so nesting costs nothing.
  TokenStream out;
  out.tokens().reserve(tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    // `'for` is a lifetime, one token to the compiler, not the keyword.
    bool lifetime = i > 0 && tokens[i - 1].is_punct('\'') && tokens[i - 1].joint();
    if (!lifetime && t.is_ident("for") && i + 1 < tokens.size() &&
        tokens[i + 1].is_ident("await")) {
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
  return out;
}

}  // namespace rillow
