// Invariants the fuzz targets check on every expansion. A violation calls
// std::abort() after printing what went wrong, so libFuzzer records the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bridge.h"
#include "contract.hpp"
#include "expand.hpp"
#include "reading.hpp"
#include "syntax/lexer.hpp"
#include "syntax/parser.hpp"
#include "syntax/token.hpp"
#include "syntax/tree.hpp"
#include "wire.hpp"

namespace rillow::fuzz {

// Prints `what` (and `detail`) and aborts: an invariant does not hold.
[[noreturn]] inline void violated(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "invariant violated: %s\n", what);
  if (!detail.empty()) std::fprintf(stderr, "%s\n", detail.substr(0, 4000).c_str());
  std::abort();
}

// The text of `ts` with invisible delimiters left out and a space after every
// token except a joint punctuation character followed by another one or a
// lifetime's joint `'` (the compiler ignores Joint before anything else, and a
// stream may carry it there, e.g. the last `.` of `..` copied in front of a
// closing delimiter).
inline std::string canonical(const TokenStream& ts) {
  std::string out;
  const Token* last = nullptr;  // the last token printed
  for (size_t i = 0; i < ts.size(); ++i) {
    const Token& t = ts[i];
    if ((t.is_open() || t.is_close()) && t.delim == Delimiter::None) continue;
    bool glue = last != nullptr && last->joint() &&
                (t.is_punct() || (last->ch == '\'' && t.is_ident()));  // a lifetime
    if (last != nullptr && !glue) out.push_back(' ');
    reading::append_text(out, t);
    last = &t;
  }
  return out;
}

// Prints `ts`, lexes the text again and checks that the tokens are the same
// (invisible groups print only their contents on both sides). A literal's
// text may hold a CR LF (from "\r\r\n" in the source, after the one pass of
// newline normalization), which reading the text again normalizes once more:
// the printed text is compared as the lexer reads it.
inline void check_relexes(const TokenStream& ts) {
  std::string text = canonical(ts);
  // A leading space, so that a stream starting with `#!` is not a shebang.
  LexOutcome again = lex(" " + text);
  if (!again.ok()) violated("output does not lex back", again.error->message + "\n" + text);
  std::string text2 = canonical(again.tokens);
  if (text2 != normalize_newlines(text))
    violated("output lexes back to different tokens", text + "\n---\n" + text2);
}

// True if the body may be rewritten: it holds `yield`, `?`, `for await`,
// `break` or `continue` (which outside every loop become the error of one in
// an `async` block), or something that may be a macro invocation (`!` before
// a group or a name).
inline bool may_change(const TokenStream& body) {
  for (size_t i = 0; i < body.size(); ++i) {
    const Token& t = body[i];
    if (t.is_ident("yield") || t.is_ident("break") || t.is_ident("continue") || t.is_punct('?'))
      return true;
    if (t.is_ident("for") && i + 1 < body.size() && body[i + 1].is_ident("await")) return true;
    if (t.is_punct('!') && i + 1 < body.size() &&
        (body[i + 1].is_open() || body[i + 1].is_ident())) {
      return true;
    }
  }
  return false;
}

// True if `ts` is the compile-error form `compile_error ! { "..." }`
// (possibly several of them).
inline bool is_compile_error(const TokenStream& ts) {
  return ts.size() >= 5 && ts[0].is_ident("compile_error") && ts[1].is_punct('!') &&
         ts[2].is_open(Delimiter::Brace) && ts[3].is_literal() && ts[4].is_close();
}

// Parses `body` with every parser entry point; each accepted parse must print
// back to exactly `body`.
inline void check_round_trips(const TokenStream& body) {
  using Entry = ParseOutcome (*)(Tree&, const TokenStream&);
  const Entry entries[] = {&parse_stmts, &parse_expr, &parse_type, &parse_pat, &parse_items};
  const char* names[] = {"stmts", "expr", "type", "pat", "items"};
  for (size_t k = 0; k < sizeof(entries) / sizeof(entries[0]); ++k) {
    Tree tree;
    ParseOutcome r = entries[k](tree, body);
    if (!r.ok()) continue;
    TokenStream printed = tree.print(r.node);
    if (!same_tokens_at(printed, 0, body)) {
      violated("parse then print changed the tokens",
               std::string(names[k]) + ": " + to_string(body) + "\n---\n" + to_string(printed));
    }
  }
}

// True if `ts` holds an invisible group.
inline bool has_invisible_group(const TokenStream& ts) {
  for (const Token& t : ts)
    if (t.is_open(Delimiter::None)) return true;
  return false;
}

// Expands `input` (which starts with the runtime path's group) in both forms
// and checks the outputs; `body` is the input after that group.
inline void check_expansion(const TokenStream& input, const TokenStream& body) {
  Tree tree;
  ParseOutcome parsed_body = parse_stmts(tree, body);
  bool parses = parsed_body.ok();
  bool fixed = !may_change(body);
  for (bool is_try : {false, true}) {
    Expansion e = is_try ? try_stream_inner(input) : stream_inner(input);
    if (e.aborted) {
      // Only a `yield` in macro tokens that does not parse aborts.
      if (fixed) violated("abort for a body without yield or macro", e.abort_message);
      continue;
    }
    if (!well_formed(e.tokens)) violated("unbalanced output", to_string(e.tokens));
    check_relexes(e.tokens);
    if (!parses) {
      if (!is_compile_error(e.tokens)) violated("no compile error for a body that does not parse");
      continue;
    }
    contract::BodyInEnvelope in_envelope = contract::find_body(e.tokens);
    if (!in_envelope.found) violated("no envelope around a body that parses");
    TokenStream stmts = e.tokens.slice(in_envelope.begin, in_envelope.end);
    // The compiler reads the output without its invisible groups: it must
    // read it as the engine meant it.
    std::string changes = reading::flattening_changes(stmts);
    if (!changes.empty())
      violated("the output reads differently without its invisible groups",
               changes + "\n---\n" + reading::marked(body) + "\n---\n" + reading::marked(stmts));
    if (!fixed) continue;
    if (!has_invisible_group(body)) {
      if (stmts.size() < body.size() || !same_tokens_at(stmts, stmts.size() - body.size(), body)) {
        violated("a body without yield, ?, for await, break, continue or macro changed",
                 to_string(body) + "\n---\n" + to_string(e.tokens));
      }
      continue;
    }
    // With fragments it may gain the parentheses, `;` and `::` that make its
    // grouping explicit, and nothing else: it parses to the same shape. The
    // dummy send comes first.
    size_t b = contract::skip_dummy_send(stmts, 0);
    if (b == 0) violated("no dummy send before a body without yield", to_string(stmts));
    Tree out_tree;
    ParseOutcome out = parse_stmts(out_tree, stmts.slice(b, stmts.size()));
    if (!out.ok()) violated("the output of a body with fragments does not parse", out.error->message);
    std::string before = reading::shape(tree, parsed_body.node);
    std::string after = reading::shape(out_tree, out.node);
    if (before != after)
      violated(
          "a body with fragments but without yield, ?, for await, break, continue or macro changed",
          before + "\n---\n" + after);
  }
}

// Runs `input` through the C boundary in both forms: a well-formed input is
// expanded or aborted, never an internal error.
inline void check_bridge(const TokenStream& input) {
  std::vector<uint8_t> records = wire::encode_input(input);
  for (int is_try : {0, 1}) {
    RillowBuffer out{nullptr, 0};
    int status = rillow_expand(is_try, records.data(), records.size(), &out);
    std::string message;
    if (status != RILLOW_OK && out.data != nullptr) {
      message.assign(reinterpret_cast<const char*>(out.data), out.len);
    }
    rillow_buffer_free(&out);
    if (status == RILLOW_INTERNAL_ERROR) violated("internal error at the boundary", message);
    if (status != RILLOW_OK && status != RILLOW_ABORT) violated("unknown status");
  }
}

}  // namespace rillow::fuzz
