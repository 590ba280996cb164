/*
 * Builds, copies, compares and prints flat token sequences in which a group is an Open, its inner
 * tokens and a Close. Opening a group puts its index on a stack, and closing it pops that index
 * and writes one distance into both ends. Skipping groups, slicing and comparing then rely on
 * those distances, which stay valid when a balanced run moves because they are relative. Opens and
 * closes must therefore nest, and ranges handed to the copying methods must be balanced.
 */
#include "syntax/token.hpp"

#include <cassert>

namespace rillow {

// Hops from tree to tree by partner distance. In `a ( b c ) d` the Open at 1 has partner 3, so the
// index goes 0, 1, 5 and the count is 3. An Open not yet closed has partner 0 and is stepped over
// alone, so its inner tokens would be counted too.
size_t TokenStream::tree_count() const {
  size_t n = 0;
  for (size_t i = 0; i < toks_.size(); i = tree_end(i)) ++n;
  return n;
}

void TokenStream::push_ident(std::string_view text, Span span) {
  Token& t = toks_.emplace_back();
  t.kind = TokenKind::Ident;
  t.span = span;
  t.text = text;
}

void TokenStream::push_punct(char ch, Spacing spacing, Span span) {
  Token t;
  t.kind = TokenKind::Punct;
  t.ch = ch;
  t.spacing = spacing;
  t.span = span;
  toks_.push_back(std::move(t));
}

void TokenStream::push_literal(std::string_view text, Span span) {
  Token& t = toks_.emplace_back();
  t.kind = TokenKind::Literal;
  t.span = span;
  t.text = text;
}

void TokenStream::open(Delimiter d, Span span) {
  Token t;
  t.kind = TokenKind::Open;
  t.delim = d;
  t.span = span;
  // Taken before the push, the size is the index the Open will have. An index stays valid when the
  // vector reallocates, as a pointer would not.
  open_stack_.push_back(static_cast<uint32_t>(toks_.size()));
  toks_.push_back(std::move(t));
}

void TokenStream::close() {
  assert(!open_stack_.empty());
  close(toks_[open_stack_.back()].span);
}

void TokenStream::close(Span close_span) {
  assert(!open_stack_.empty());
  uint32_t o = open_stack_.back();
  open_stack_.pop_back();
  Token t;
  t.kind = TokenKind::Close;
  t.delim = toks_[o].delim;
  t.span = close_span;
  // The Close is not stored yet, so the size is its future index: an Open at 1 with two inner
  // tokens gets a Close at 4 and a distance of 3.
  uint32_t dist = static_cast<uint32_t>(toks_.size()) - o;
  t.partner = dist;
  toks_[o].partner = dist;
  toks_.push_back(std::move(t));
}

// Overwrites the partner a pushed token brought from elsewhere, since its group may have a
// different length here. An Open waits at 0 until its Close arrives.
void TokenStream::set_partner(size_t i) {
  Token& t = toks_[i];
  if (t.kind == TokenKind::Open) {
    open_stack_.push_back(static_cast<uint32_t>(i));
    t.partner = 0;
    return;
  }
  assert(!open_stack_.empty());
  uint32_t o = open_stack_.back();
  open_stack_.pop_back();
  uint32_t dist = static_cast<uint32_t>(i) - o;
  t.partner = dist;
  toks_[o].partner = dist;
}

void TokenStream::append(const TokenStream& other, size_t b, size_t e) {
  // A balanced range keeps its relative partner distances, so it can be
  // copied wholesale.
  if (&other == this) {
    // Inserting a vector's own elements into itself is undefined, so the range is copied out
    // first; the nested call then sees a different stream.
    TokenStream copy = other.slice(b, e);
    append(copy);
    return;
  }
  reserve_more(e - b);
  toks_.insert(toks_.end(), other.toks_.begin() + static_cast<std::ptrdiff_t>(b),
               other.toks_.begin() + static_cast<std::ptrdiff_t>(e));
}

// The result starts with an empty open stack, so balanced() holds for it whatever the range
// contains.
TokenStream TokenStream::slice(size_t b, size_t e) const {
  TokenStream out;
  out.toks_.assign(toks_.begin() + static_cast<std::ptrdiff_t>(b),
                   toks_.begin() + static_cast<std::ptrdiff_t>(e));
  return out;
}

bool same_token(const Token& a, const Token& b) {
  if (a.kind != b.kind || a.span != b.span) return false;
  switch (a.kind) {
    case TokenKind::Ident:
    case TokenKind::Literal:
      return a.text == b.text;
    case TokenKind::Punct:
      return a.ch == b.ch && a.spacing == b.spacing;
    case TokenKind::Open:
    case TokenKind::Close:
      return a.delim == b.delim && a.partner == b.partner;
  }
  return false;
}

bool same_tokens_at(const TokenStream& ts, size_t at, const TokenStream& want) {
  // The bound is tested first because the unsigned subtraction would wrap for an `at` past the
  // end. An `at` equal to the size matches only an empty `want`.
  if (at > ts.size() || ts.size() - at != want.size()) return false;
  for (size_t i = 0; i < want.size(); ++i)
    if (!same_token(ts[at + i], want[i])) return false;
  return true;
}

// Rebuilds the nesting with its own stack instead of trusting the stored distances, which can be
// changed through the mutable accessors.
bool well_formed(const TokenStream& ts) {
  std::vector<size_t> open;  // indices of the Opens not yet closed
  for (size_t i = 0; i < ts.size(); ++i) {
    const Token& t = ts[i];
    if (t.is_open()) {
      open.push_back(i);
    } else if (t.is_close()) {
      if (open.empty()) return false;
      const Token& o = ts[open.back()];
      if (o.delim != t.delim || o.partner != i - open.back() || t.partner != o.partner)
        return false;
      open.pop_back();
    } else if ((t.is_ident() || t.is_literal()) && t.text.empty()) {
      return false;
    }
  }
  return open.empty() && ts.balanced();
}

namespace {

const char* open_text(Delimiter d) {
  switch (d) {
    case Delimiter::Parenthesis: return "(";
    case Delimiter::Brace: return "{";
    case Delimiter::Bracket: return "[";
    case Delimiter::None: return "";
  }
  return "";
}

const char* close_text(Delimiter d) {
  switch (d) {
    case Delimiter::Parenthesis: return ")";
    case Delimiter::Brace: return "}";
    case Delimiter::Bracket: return "]";
    case Delimiter::None: return "";
  }
  return "";
}

// Writes the separating space before a token, not after it, so only the previous token's spacing
// matters. A joint `+` then `=` gives `+=`, or `+ =` when loose. Partners are not read, so the
// range need not be balanced.
std::string print(const TokenStream& ts, size_t b, size_t e, bool loose) {
  std::string out;
  bool glue = false;  // the previous token was a joint punctuation
  auto put = [&](std::string_view s) {
    if (!out.empty() && !glue) out.push_back(' ');
    out.append(s);
  };
  for (size_t i = b; i < e; ++i) {
    const Token& t = ts[i];
    switch (t.kind) {
      case TokenKind::Ident:
      case TokenKind::Literal:
        put(t.text);
        glue = false;
        break;
      case TokenKind::Punct: {
        // The terminating zero is needed because the array converts to a string_view by its
        // C-string length.
        char c[2] = {t.ch, 0};
        put(c);
        glue = !loose && t.spacing == Spacing::Joint;
        break;
      }
      case TokenKind::Open:
        if (t.delim != Delimiter::None) {
          put(open_text(t.delim));
          glue = false;
        }
        break;
      case TokenKind::Close:
        // An invisible delimiter leaves `glue` as it was, so a joint punctuation before it still
        // joins the next token printed.
        if (t.delim != Delimiter::None) {
          put(close_text(t.delim));
          glue = false;
        }
        break;
    }
  }
  return out;
}

}  // namespace

std::string to_string(const TokenStream& ts) { return print(ts, 0, ts.size(), false); }
std::string to_string(const TokenStream& ts, size_t b, size_t e) { return print(ts, b, e, false); }
std::string to_string_loose(const TokenStream& ts) { return print(ts, 0, ts.size(), true); }

}  // namespace rillow
