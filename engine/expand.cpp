#include "expand.hpp"

#include <utility>

#include "contract.hpp"
#include "regroup.hpp"
#include "scrub.hpp"
#include "syntax/parser.hpp"
#include "syntax/template.hpp"

namespace rillow {

namespace {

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
    TokenStream dummy = scrub.has_yielded ? TokenStream{} : Template(contract::kDummySendTemplate).build();
    result.tokens =
        Template(contract::kEnvelopeTemplate)
            .build({{contract::kCratePathHole, &parsed.crate_path}, {"dummy", &dummy}, {"stmts", parsed.stmts}},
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
