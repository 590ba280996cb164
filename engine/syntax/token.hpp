// Token model: the compiler's proc-macro token trees, stored flat.
//
// A TokenStream is one vector of Tokens in source order. A group is an Open
// token, its inner tokens and a matching Close token; each Open/Close knows the
// distance to its partner, so a whole group is skipped in O(1) and nothing is
// ever recursive (deep nesting cannot overflow the stack, and destruction is a
// single free).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rillow {

// Which bracket encloses a group. None is an invisible group (a macro_rules!
// capture such as `$e:expr`).
enum class Delimiter : uint8_t { Parenthesis, Brace, Bracket, None };

// Joint: this punctuation character forms one operator with the next one.
enum class Spacing : uint8_t { Alone, Joint };

// Which part of the token with a span's id the span covers. rustc points
// some errors about a missing token (a `;`, a `,`, function parameters) at
// the empty span just after the token before it.
enum class SpanEdge : uint8_t {
  // The whole token.
  Whole = 0,
  // The empty span just after the token (proc_macro::Span::end).
  End = 1,
  // End when a line break separates the token from the next one (the token
  // whose span id is one more), else the whole of that next token: where
  // rustc puts a missing `;`.
  EndAtLineBreak = 2,
};

// An opaque source-location handle, in two parts like the compiler's spans:
// where the token is (`id`, what diagnostics point at, with `edge` saying
// which part of it) and whose hygiene and edition it has (`ctxt`, what names
// and edition-dependent syntax resolve by). Each part is 0 for the call site,
// or the id of another span's part; every id other than 0 is owned by whoever
// produced the tokens (the lexer's SourceMap, or the Rust bridge's span
// table, where id i is input token i). A token of the input has both parts
// from its own id; the engine only copies spans or combines the parts of
// spans it was given, it never makes one up.
struct Span {
  // Where the token is: 0 the call site, else a span id (below 2^30).
  uint32_t id : 30;
  // Which part of the token `id` (a SpanEdge); Whole for the call site.
  uint32_t edge : 2;
  // Whose hygiene and edition the token has: 0 the call site, else a span id.
  uint32_t ctxt;

  constexpr Span() : id(0), edge(0), ctxt(0) {}
  // The span with id `span_id`, both its position and its context.
  constexpr explicit Span(uint32_t span_id) : id(span_id), edge(0), ctxt(span_id) {}
  static constexpr Span call_site() { return Span{}; }
  bool is_call_site() const { return id == 0 && ctxt == 0; }
  SpanEdge part() const { return static_cast<SpanEdge>(edge); }
  // This span's hygiene and edition at the position of `where`
  // (proc_macro::Span::located_at).
  constexpr Span located_at(Span where) const {
    Span s = *this;
    s.id = where.id;
    s.edge = where.edge;
    return s;
  }
  // This span's position with the hygiene and edition of `whose`
  // (proc_macro::Span::resolved_at).
  constexpr Span resolved_at(Span whose) const {
    Span s = *this;
    s.ctxt = whose.ctxt;
    return s;
  }
  // This span at the part `e` of its token (the call site stays whole).
  constexpr Span at_edge(SpanEdge e) const {
    Span s = *this;
    s.edge = id == 0 ? 0u : static_cast<uint32_t>(e);
    return s;
  }

  // Placeholder ids of the tokens a template stores (syntax/template.hpp),
  // replaced by the spans of the construct the template is used for: its
  // first token, its last token, and the token whose edition it follows.
  // No span table hands out ids this large.
  static constexpr uint32_t kAnchorStart = 0x3fffffffu;
  static constexpr uint32_t kAnchorEnd = 0x3ffffffeu;
  static constexpr uint32_t kAnchorEdition = 0x3ffffffdu;
  // Ids from here up are placeholders.
  static constexpr uint32_t kFirstPlaceholder = kAnchorEdition;
  bool has_placeholder() const { return id >= kFirstPlaceholder || ctxt >= kFirstPlaceholder; }

  friend bool operator==(Span a, Span b) {
    return a.id == b.id && a.edge == b.edge && a.ctxt == b.ctxt;
  }
  friend bool operator!=(Span a, Span b) { return !(a == b); }
};

static_assert(sizeof(Span) == 8, "a span is two 32-bit words");

// The user construct that a template's tokens stand for: the spans that
// replace the placeholders of Span. Tokens standing for the construct point
// at its first or last token, with the hygiene of the call site; tokens that
// must follow the edition the construct is written in take the whole span of
// `edition`. All three at the call site place every token there.
struct Anchor {
  Span start;    // the construct's first token
  Span end;      // its last token
  Span edition;  // the token whose edition the generated code follows
  // A construct of one token.
  static constexpr Anchor at(Span s) { return Anchor{s, s, s}; }
};

// `s` with its placeholders replaced by the spans of `a`.
constexpr Span resolve(Span s, const Anchor& a) {
  if (s.id >= Span::kFirstPlaceholder) {
    s = s.located_at(s.id == Span::kAnchorStart ? a.start
                     : s.id == Span::kAnchorEnd ? a.end
                                                : a.edition);
  }
  if (s.ctxt >= Span::kFirstPlaceholder) s.ctxt = a.edition.ctxt;
  return s;
}

// The text of an identifier or a literal. Up to 15 bytes live inline, a
// longer text in a heap block of its own, so that a Token stays 32 bytes and
// copying a short text copies 16 bytes. Reads like a std::string_view
// (`text == "fn"`, `text.size()`, `std::string_view(text)`); build a
// std::string with `str()` or `std::string(text)`.
class TokenText {
 public:
  TokenText() noexcept { set_inline(std::string_view()); }
  explicit TokenText(std::string_view s) { assign_fresh(s); }
  TokenText(const TokenText& other) {
    if (other.is_heap()) {
      assign_fresh(other.view());
    } else {
      std::memcpy(buf_, other.buf_, sizeof buf_);
    }
  }
  TokenText(TokenText&& other) noexcept {
    std::memcpy(buf_, other.buf_, sizeof buf_);
    other.set_inline(std::string_view());
  }
  TokenText& operator=(const TokenText& other) {
    if (this != &other) {
      TokenText copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  TokenText& operator=(TokenText&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(buf_, other.buf_, sizeof buf_);
      other.set_inline(std::string_view());
    }
    return *this;
  }
  TokenText& operator=(std::string_view s) { return *this = TokenText(s); }
  ~TokenText() { release(); }

  // Length in bytes.
  size_t size() const noexcept { return is_heap() ? heap_size() : inline_size(); }
  bool empty() const noexcept { return size() == 0; }
  // The bytes (not NUL-terminated).
  const char* data() const noexcept { return is_heap() ? heap_data() : buf_; }
  char operator[](size_t i) const noexcept { return data()[i]; }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  std::string_view view() const noexcept { return std::string_view(data(), size()); }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }

  friend bool operator==(const TokenText& a, const TokenText& b) noexcept {
    // Inline texts keep their unused bytes zero, so all 16 bytes compare.
    if (!a.is_heap() && !b.is_heap()) return std::memcmp(a.buf_, b.buf_, sizeof a.buf_) == 0;
    return a.view() == b.view();
  }
  friend bool operator==(const TokenText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(std::string_view a, const TokenText& b) noexcept { return a == b.view(); }
  friend bool operator!=(const TokenText& a, const TokenText& b) noexcept { return !(a == b); }
  friend bool operator!=(const TokenText& a, std::string_view b) noexcept { return !(a == b); }
  friend bool operator!=(std::string_view a, const TokenText& b) noexcept { return !(a == b); }
  friend std::string operator+(std::string a, const TokenText& b) {
    a.append(b.data(), b.size());
    return a;
  }
  friend std::string operator+(const TokenText& a, std::string_view b) { return a.str().append(b); }

 private:
  static constexpr size_t kInlineMax = 15;          // longest inline text
  static constexpr size_t kTag = 15;                // byte holding the inline size, or kHeap
  static constexpr unsigned char kHeap = 0xff;      // tag of a heap text
  static constexpr size_t kSizeAt = sizeof(char*);  // where a heap text's size is kept

  bool is_heap() const noexcept { return static_cast<unsigned char>(buf_[kTag]) == kHeap; }
  size_t inline_size() const noexcept { return static_cast<unsigned char>(buf_[kTag]); }
  const char* heap_data() const noexcept {
    const char* p;
    std::memcpy(&p, buf_, sizeof p);
    return p;
  }
  size_t heap_size() const noexcept {
    uint32_t n;
    std::memcpy(&n, buf_ + kSizeAt, sizeof n);
    return n;
  }
  // Stores `s` inline (it fits) over whatever was there.
  void set_inline(std::string_view s) noexcept {
    std::memset(buf_, 0, sizeof buf_);
    if (!s.empty()) std::memcpy(buf_, s.data(), s.size());
    buf_[kTag] = static_cast<char>(s.size());
  }
  // Stores `s` over storage that owns nothing.
  void assign_fresh(std::string_view s) {
    if (s.size() <= kInlineMax) {
      set_inline(s);
      return;
    }
    if (s.size() > UINT32_MAX) throw std::length_error("token text longer than 4 GiB");
    char* p = new char[s.size()];
    std::memcpy(p, s.data(), s.size());
    uint32_t n = static_cast<uint32_t>(s.size());
    std::memset(buf_, 0, sizeof buf_);
    std::memcpy(buf_, &p, sizeof p);
    std::memcpy(buf_ + kSizeAt, &n, sizeof n);
    buf_[kTag] = static_cast<char>(kHeap);
  }
  // Frees a heap text; leaves the storage owning nothing.
  void release() noexcept {
    if (is_heap()) delete[] heap_data();
  }

  alignas(char*) char buf_[16];
};

static_assert(sizeof(TokenText) == 16, "a token's text is two words");

// The place of a token in a flat token buffer (a TokenStream, the tokens of
// a Tree): a type of its own, so that a token is not taken for a node, a
// count or an offset, nor the other way round, without saying so
// (TokenIndex(i), t.index()). Offsets (a partner distance, the tokens of an
// operator) move it; the distance between two is a count.
class TokenIndex {
 public:
  constexpr TokenIndex() = default;
  constexpr explicit TokenIndex(uint32_t index) : index_(index) {}
  constexpr uint32_t index() const { return index_; }

  // The token `n` places further on.
  friend constexpr TokenIndex operator+(TokenIndex t, uint32_t n) {
    return TokenIndex(t.index_ + n);
  }
  TokenIndex& operator+=(uint32_t n) {
    index_ += n;
    return *this;
  }
  TokenIndex& operator++() {
    ++index_;
    return *this;
  }
  // The token `n` places back.
  friend constexpr TokenIndex operator-(TokenIndex t, uint32_t n) {
    return TokenIndex(t.index_ - n);
  }
  // How many tokens `a` is after `b` (a must not be before b).
  friend constexpr uint32_t operator-(TokenIndex a, TokenIndex b) { return a.index_ - b.index_; }

  friend constexpr bool operator==(TokenIndex a, TokenIndex b) { return a.index_ == b.index_; }
  friend constexpr bool operator!=(TokenIndex a, TokenIndex b) { return a.index_ != b.index_; }
  friend constexpr bool operator<(TokenIndex a, TokenIndex b) { return a.index_ < b.index_; }
  friend constexpr bool operator<=(TokenIndex a, TokenIndex b) { return a.index_ <= b.index_; }
  friend constexpr bool operator>(TokenIndex a, TokenIndex b) { return a.index_ > b.index_; }
  friend constexpr bool operator>=(TokenIndex a, TokenIndex b) { return a.index_ >= b.index_; }

 private:
  uint32_t index_ = 0;
};
static_assert(sizeof(TokenIndex) == sizeof(uint32_t), "a TokenIndex is one index");

// Kind of a flat token entry.
enum class TokenKind : uint8_t { Ident, Punct, Literal, Open, Close };

// One flat entry. For Open, `span` is the group's span; for Close it is the
// span of the closing delimiter (what errors at the end of a group point at).
struct Token {
  TokenKind kind = TokenKind::Ident;
  Delimiter delim = Delimiter::Parenthesis;  // Open and Close only
  Spacing spacing = Spacing::Alone;          // Punct only
  char ch = 0;                               // Punct only: the character
  uint32_t partner = 0;                      // Open: distance to its Close; Close: distance back
  // An input token and its unchanged copies have the span of its own id; the
  // bridge hands the compiler's original token back for a token that is
  // still such a copy (same kind and text, spacing or delimiter as the input
  // token its context comes from), moved to another position if its `id`
  // has changed.
  Span span;
  TokenText text;  // Ident and Literal: the exact source text

  bool is_ident() const { return kind == TokenKind::Ident; }
  bool is_ident(std::string_view s) const { return kind == TokenKind::Ident && text == s; }
  bool is_punct() const { return kind == TokenKind::Punct; }
  bool is_punct(char c) const { return kind == TokenKind::Punct && ch == c; }
  bool is_literal() const { return kind == TokenKind::Literal; }
  bool is_open() const { return kind == TokenKind::Open; }
  bool is_open(Delimiter d) const { return kind == TokenKind::Open && delim == d; }
  bool is_close() const { return kind == TokenKind::Close; }
  bool joint() const { return kind == TokenKind::Punct && spacing == Spacing::Joint; }
};

static_assert(sizeof(Token) == 32, "a token is four words");

// The characters that form operators, each one Punct token.
constexpr std::string_view kOperatorChars = "=<>!~+-*/%^&|@.,;:#$?";
constexpr bool is_operator_char(int c) {
  return c > 0 && c < 0x80 && kOperatorChars.find(static_cast<char>(c)) != std::string_view::npos;
}

// The characters a Punct token may hold: the operator characters, and `'`,
// which begins a lifetime (a joint `'` and an identifier).
constexpr bool is_punct_char(int c) { return c == '\'' || is_operator_char(c); }

// True if `a` and `b` are the same token in every field their kind uses: kind
// and span; text (identifiers and literals); character and spacing
// (punctuation); delimiter and the distance to the partner (Open and Close).
bool same_token(const Token& a, const Token& b);

class TokenStream;

// A sequence of flat tokens whose groups are always balanced once building is
// finished. Build with the push_* / open / close methods, or append whole
// streams or ranges; partner distances are maintained automatically.
class TokenStream {
 public:
  TokenStream() = default;

  bool empty() const { return toks_.empty(); }
  size_t size() const { return toks_.size(); }
  const Token& operator[](size_t i) const { return toks_[i]; }
  Token& operator[](size_t i) { return toks_[i]; }
  const Token& operator[](TokenIndex i) const { return toks_[i.index()]; }
  Token& operator[](TokenIndex i) { return toks_[i.index()]; }
  // The index one past the last token.
  TokenIndex end_index() const { return TokenIndex(static_cast<uint32_t>(toks_.size())); }
  const std::vector<Token>& tokens() const { return toks_; }
  std::vector<Token>& tokens() { return toks_; }
  auto begin() const { return toks_.begin(); }
  auto end() const { return toks_.end(); }

  // Index just past the token tree that starts at `i` (skips a whole group).
  size_t tree_end(size_t i) const {
    return toks_[i].kind == TokenKind::Open ? i + toks_[i].partner + 1 : i + 1;
  }
  TokenIndex tree_end(TokenIndex i) const {
    return TokenIndex(static_cast<uint32_t>(tree_end(i.index())));
  }
  // Number of top-level token trees.
  size_t tree_count() const;

  void push_ident(std::string_view text, Span span = Span::call_site());
  void push_punct(char ch, Spacing spacing, Span span = Span::call_site());
  void push_literal(std::string_view text, Span span = Span::call_site());
  // Starts a group; must be matched by close().
  void open(Delimiter d, Span span = Span::call_site());
  // Ends the innermost open group. `span` is the closing delimiter's span;
  // by default the group's own span.
  void close();
  void close(Span close_span);
  // Makes room for `n` more tokens (growing geometrically, so repeated calls
  // stay amortised O(1) per token).
  void reserve_more(size_t n) {
    size_t want = toks_.size() + n;
    if (want > toks_.capacity())
      toks_.reserve(want > 2 * toks_.capacity() ? want : 2 * toks_.capacity());
  }
  // Appends one token as is (its partner is recomputed for Open/Close).
  void push(const Token& t) {
    bool group = t.kind == TokenKind::Open || t.kind == TokenKind::Close;  // `t` may be ours
    toks_.push_back(t);
    if (group) set_partner(toks_.size() - 1);
  }
  void push(Token&& t) {
    bool group = t.kind == TokenKind::Open || t.kind == TokenKind::Close;
    toks_.push_back(std::move(t));
    if (group) set_partner(toks_.size() - 1);
  }
  // Appends a balanced run of tokens [b, e) from another stream.
  void append(const TokenStream& other, size_t b, size_t e);
  void append(const TokenStream& other) { append(other, 0, other.size()); }
  // True when every open() has been closed.
  bool balanced() const { return open_stack_.empty(); }
  // The stream of [b, e), a balanced range of this stream.
  TokenStream slice(size_t b, size_t e) const;
  TokenStream slice(TokenIndex b, TokenIndex e) const { return slice(b.index(), e.index()); }

 private:
  // Links the Open or Close just appended at `i` with its partner.
  void set_partner(size_t i);

  std::vector<Token> toks_;
  std::vector<uint32_t> open_stack_;  // indices of unclosed Open tokens
};

// True if the tokens of `ts` from index `at` on are exactly those of `want`
// (same_token), no more and no fewer.
bool same_tokens_at(const TokenStream& ts, size_t at, const TokenStream& want);

// True if the groups of `ts` are well formed: every Open has a Close of the
// same delimiter, in order, the partner distances of both agree with the
// nesting, no group is left open, and no identifier or literal is empty.
bool well_formed(const TokenStream& ts);

// Canonical token text: tokens separated by single spaces, no space after a
// joint punctuation; a group prints as "( inner )", empty as "( )"; an
// invisible group prints only its inner tokens.
std::string to_string(const TokenStream& ts);
std::string to_string(const TokenStream& ts, size_t b, size_t e);
// Every token separated by a space, whatever its spacing.
std::string to_string_loose(const TokenStream& ts);

}  // namespace rillow
