/*
 * Shared helpers for the grammar code: raising errors, building nodes, and lookahead tests that
 * read tokens at an offset without consuming them. The path tests build on one another, from
 * keyword to segment to path start.
 */
#include "syntax/grammar_util.hpp"

namespace rillow::grammar {

RILLOW_COLD void fail(const Parser& p, const char* msg) { p.error_here(msg); }

RILLOW_COLD void fail_recovered(const Parser& p, const char* msg) { p.error_recovered(msg); }

RILLOW_COLD void fail_over(Parser& p, const char* msg, NodeId n) {
  p.error_at(msg, p.tree().first_span(n), p.tree().last_span(n));
}

RILLOW_NOINLINE NodeId node(Parser& p, NodeKind k) { return p.start(k); }

RILLOW_NOINLINE void put(Parser& p, NodeId parent, NodeId child) { p.add(parent, child); }

RILLOW_NOINLINE bool at_colon(const Parser& p, size_t n) {
  return p.at_punct(':', n) && !p.at_op("::", n);
}

bool is_path_keyword(std::string_view s) {
  return s == "self" || s == "super" || s == "crate" || s == "Self";
}

RILLOW_NOINLINE bool at_segment_ident(const Parser& p, size_t n) {
  const Token* t = p.peek(n);
  if (!t || !t->is_ident() || t->text == "_") return false;
  return p.at_non_keyword_ident(n) || is_path_keyword(t->text);
}

RILLOW_NOINLINE bool at_path_start(const Parser& p, size_t n) {
  return at_segment_ident(p, n) || p.at_op("::", n) || p.at_punct('<', n);
}

// Whether adding `c` to the operator text `cur` gives a longer operator: `<` with `<` does, and so
// does `<<` with `=`, but `<` with `>` does not. Texts of length 0 or above 2 are refused first,
// which keeps the joined text inside buf.
bool glues(std::string_view cur, char c) {
  // The multi-character punctuation tokens of the Rust reference.
  static constexpr std::string_view kGlued[] = {
      "==", "=>", "<=", "<<", "<-", "<<=", ">=", ">>", ">>=", "!=",  "&&",  "&=", "||",
      "|=", "+=", "-=", "->", "*=", "/=",  "%=", "^=", "..",  "...", "..=", "::",
  };
  char buf[4];
  size_t n = cur.size();
  if (n == 0 || n > 2) return false;
  for (size_t i = 0; i < n; ++i) buf[i] = cur[i];
  buf[n] = c;
  std::string_view joined(buf, n + 1);
  for (std::string_view g : kGlued)
    if (g == joined) return true;
  return false;
}

}  // namespace rillow::grammar
