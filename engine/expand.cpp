#include "expand.hpp"

#include <string_view>
#include <utility>

#include "regroup.hpp"
#include "scrub.hpp"
#include "syntax/parser.hpp"
#include "syntax/template.hpp"

namespace rillow {

namespace {

// What the whole invocation becomes: the channel pair, and the runtime's
// stream over the receiver and the body's async block. It stands at the call
// site, except for the async block, which spans the body, from its first
// token to its last (where rustc points at the block as a whole), and the
// block that holds the statements, which has the edition of the body's first
// token (the drop order of the body's tail follows the user's edition, as in
// an `async` block written by hand). rustc reads an `async` block's captures
// from the edition of the block's span: its `async` and braces have the
// hygiene and edition of the body's first token, so that it captures whole
// variables in 2018 and disjoint fields from 2021 on, as an `async move`
// block written there does. In 2015 `async` is no keyword: the runtime's
// `async_body!` tells the editions apart by its last argument (an `async`
// with the body's edition, which begins a type only where it is an
// identifier), and for 2015 takes the `async` of its second argument, which
// has the call site's edition, and gives the block's braces that context too
// (the bridge's async_block_2015), which is the block of earlier versions.
// The block begins with a `return;` that never runs: rustc takes the first
// `return` it checks for the block's output type, so that a body's `return
// 5;` is a mismatch at the `5`, as in an `async fn` without a return type.
// Each argument reads as an expression, so that rustfmt lays the call out
// (rillow-expand --pretty). The channel's constructor is safe: the item type
// may be an inference variable that falls back (kDummyYieldTemplate), which
// rustc refuses to let flow into a call of an `unsafe` function.
constexpr std::string_view kEnvelopeTemplate =
    "{ let ( mut __yield_tx , __yield_rx ) = $crate_path :: __private :: yielder :: channel ( ) ; "
    "$crate_path :: __private :: Rillow :: new ( __yield_rx , $crate_path :: __private :: "
    "async_body ! ( @~ async move @^ { if false { return ; } '__rillow_private_check_scope : { @ { "
    "; $dummy $stmts } } } , ~ async { } , @~ async { } ) ) }";

// A send that never runs, for a body that lowers no `yield`: its value is
// the result of a closure that diverges, whose type rustc infers from the
// context that names the item type (a `let` with the stream type, a
// function's return type), and falls back from `!` when nothing names it:
// to `()` in editions before 2024, to `!` from 2024 on. Calling the closure
// keeps the send reachable, so no `unreachable_code` lint looks at it.
constexpr std::string_view kDummyYieldTemplate =
    "if false { __yield_tx . send ( ( || loop { } ) ( ) ) . await ; }";

// Gives every token of `ts` that has the call site's context the context of
// `context`.
void give_context(TokenStream& ts, Span context) {
  if (context.ctxt == 0) return;
  for (Token& t : ts.tokens())
    if (t.span.ctxt == 0) t.span.ctxt = context.ctxt;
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
    make_fragments_explicit(tree, parsed.stmts);
    TokenStream dummy = scrub.has_yielded ? TokenStream{} : Template(kDummyYieldTemplate).build();
    result.tokens =
        Template(kEnvelopeTemplate)
            .build({{"crate_path", &parsed.crate_path}, {"dummy", &dummy}, {"stmts", parsed.stmts}},
                   parsed.body, &tree);
    give_context(result.tokens, parsed.context);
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
  parsed.context = input[0].span;
  size_t group_end = input.tree_end(0);
  parsed.crate_path = input.slice(1, group_end - 1);
  if (group_end < input.size()) {
    const Span first = input[group_end].span;
    parsed.body = Anchor{first, input[input.size() - 1].span, first};
  }
  // One copy of the body, which the tree takes over; with room for the
  // tokens the rewrite adds to the tree (its templates and scrubbed macro
  // tokens), so that a large body is not copied again to grow.
  TokenStream body;
  size_t body_size = input.size() - group_end;
  body.tokens().reserve(body_size + body_size / 4 + 1024);
  body.append(input, group_end, input.size());
  ParseOutcome stmts = parse_stmts_owned(tree, std::move(body));
  parsed.stmts = stmts.node;
  parsed.error = std::move(stmts.error);
  return parsed;
}

}  // namespace rillow
