/*
 * Answers questions about the tokens at or after offset `n` without moving the cursor. Operators
 * arrive as single characters, so `op_at` joins them one at a time for as long as `glues` accepts
 * the longer text, and `at_tok` compares that whole result. `at_path_group` instead walks the raw
 * tokens inside an invisible group.
 */
#include "syntax/grammar_util.hpp"

namespace rillow::grammar {

RILLOW_NOINLINE bool at_colon(const Parser& p, size_t n) {
  return p.at_punct(':', n) && !p.at_op("::", n);
}

OpText op_at(const Parser& p, size_t n) {
  OpText op;
  const Token* t = p.peek(n);
  if (!t || !t->is_punct()) return op;
  op.buf[0] = t->ch;
  op.len = 1;
  // `<` `<` `=`, all joint, gives `<<=`, while `&&&` stops at `&&` because no longer token exists.
  // The limit of three also keeps writes inside `buf`.
  while (op.len < 3 && t->joint()) {
    const Token* next = p.peek(n + op.len);
    if (!next || !next->is_punct() || !glues(op.view(), next->ch)) break;
    op.buf[op.len++] = next->ch;
    t = next;
  }
  return op;
}

RILLOW_NOINLINE bool at_tok(const Parser& p, std::string_view op, size_t n) {
  return op_at(p, n) == op;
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

bool glues(std::string_view cur, char c) {
  // The multi-character punctuation tokens of the Rust reference.
  static constexpr std::string_view kGlued[] = {
      "==", "=>", "<=", "<<", "<-", "<<=", ">=", ">>", ">>=", "!=",  "&&",  "&=", "||",
      "|=", "+=", "-=", "->", "*=", "/=",  "%=", "^=", "..",  "...", "..=", "::",
  };
  char buf[4];
  size_t n = cur.size();
  // No token is longer than three characters, so a three-character `cur` cannot grow; this also
  // bounds `buf`.
  if (n == 0 || n > 2) return false;
  for (size_t i = 0; i < n; ++i) buf[i] = cur[i];
  buf[n] = c;
  std::string_view joined(buf, n + 1);
  for (std::string_view g : kGlued)
    if (g == joined) return true;
  return false;
}

RILLOW_NOINLINE bool at_path_group(const Parser& p, size_t n, bool* type_generics) {
  *type_generics = false;
  const Token* open = p.peek(n);
  if (!open || !open->is_open(Delimiter::None)) return false;
  const Token* t = open + 1;  // a group's tokens are contiguous
  // `partner` is the distance to the closing token, so `e` is an exclusive end.
  const Token* e = open + open->partner;
  auto colons = [&](const Token* k) {
    return k + 1 < e && k->is_punct(':') && k->joint() && (k + 1)->is_punct(':');
  };
  if (colons(t)) t += 2;
  for (;;) {
    if (t == e || !t->is_ident() || t->text == "_") return false;
    // `⟦true⟧`, `⟦return⟧`: expressions, not paths.
    if (is_reserved_keyword(t->text) && !is_path_keyword(t->text)) return false;
    ++t;
    bool turbofish = colons(t) && t + 2 < e && (t + 2)->is_punct('<');
    if (turbofish) t += 2;
    if (t != e && t->is_punct('<')) {
      // Set before the rest is checked, so the flag means something only when the result is true.
      if (!turbofish) *type_generics = true;
      // The matching `>`, counting the `<` and `>` of nested arguments (but
      // not the `>` of `->`).
      int depth = 0;
      const Token* k = t;
      // Nested groups are skipped whole. In `S<Vec<u8>>` the depth runs 1, 2, 1, 0, ending at the
      // last `>`.
      for (; k != e; k = k->is_open() ? k + k->partner + 1 : k + 1) {
        if (k->is_punct('<')) ++depth;
        if (k->is_punct('>') && !(k[-1].is_punct('-') && k[-1].joint()) && --depth == 0) break;
      }
      if (k == e) return false;
      t = k + 1;
    }
    if (t == e) return true;
    // `a + b` fails here; a trailing `::` fails on the next pass, where `t == e`.
    if (!colons(t)) return false;
    t += 2;
  }
}

}  // namespace rillow::grammar
