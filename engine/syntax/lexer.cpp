// Lexer: one forward pass over the bytes of the source, following rustc's
// tokenizer rule by rule (rustc_lexer plus the checks rustc_parse makes while
// cooking tokens), then desugaring the result the way the proc-macro bridge
// does (lifetimes split in two, doc comments turned into attributes, operators
// split into single characters with their spacing).
#include "syntax/lexer.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace rillow {
namespace {

// An inclusive range of code points.
struct UnicodeRange {
  uint32_t lo;
  uint32_t hi;
};

// Code points lo..hi have canonical combining class `cls`.
struct CombiningClassRange {
  uint32_t lo;
  uint32_t hi;
  uint32_t cls;
};

// The canonical decomposition of `cp`: `len` entries of kDecompositionPool
// from `offset`.
struct Decomposition {
  uint32_t cp;
  uint32_t offset;
  uint32_t len;
};

// `first` followed by `second` composes to `composite`.
struct Composition {
  uint32_t first;
  uint32_t second;
  uint32_t composite;
};

#include "syntax/xid_tables.inc"

// True when `c` lies in one of the sorted, disjoint ranges of `table`.
template <size_t N>
bool in_table(const UnicodeRange (&table)[N], uint32_t c) {
  size_t lo = 0;
  size_t hi = N;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (table[mid].hi < c) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < N && table[lo].lo <= c;
}

// Hangul syllable arithmetic (Unicode 3.12).
constexpr uint32_t kHangulS = 0xAC00;
constexpr uint32_t kHangulL = 0x1100;
constexpr uint32_t kHangulV = 0x1161;
constexpr uint32_t kHangulT = 0x11A7;
constexpr uint32_t kHangulLCount = 19;
constexpr uint32_t kHangulVCount = 21;
constexpr uint32_t kHangulTCount = 28;
constexpr uint32_t kHangulNCount = kHangulVCount * kHangulTCount;
constexpr uint32_t kHangulSCount = kHangulLCount * kHangulNCount;

// Canonical combining class of `c` (0 for starters).
uint32_t combining_class(uint32_t c) {
  if (c < 0x300) return 0;
  size_t lo = 0;
  size_t hi = sizeof kCombiningClass / sizeof kCombiningClass[0];
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (kCombiningClass[mid].hi < c) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < sizeof kCombiningClass / sizeof kCombiningClass[0] && kCombiningClass[lo].lo <= c
             ? kCombiningClass[lo].cls
             : 0;
}

// Appends the full canonical decomposition of `c` to `out`.
void decompose(uint32_t c, std::vector<uint32_t>& out) {
  if (c >= kHangulS && c < kHangulS + kHangulSCount) {
    uint32_t s = c - kHangulS;
    out.push_back(kHangulL + s / kHangulNCount);
    out.push_back(kHangulV + (s % kHangulNCount) / kHangulTCount);
    if (s % kHangulTCount != 0) out.push_back(kHangulT + s % kHangulTCount);
    return;
  }
  const Decomposition* b = std::begin(kDecomposition);
  const Decomposition* e = std::end(kDecomposition);
  const Decomposition* d =
      std::lower_bound(b, e, c, [](const Decomposition& x, uint32_t v) { return x.cp < v; });
  if (d == e || d->cp != c) {
    out.push_back(c);
    return;
  }
  out.insert(out.end(), kDecompositionPool + d->offset, kDecompositionPool + d->offset + d->len);
}

// The primary composite of `a` followed by `b`, or 0.
uint32_t compose(uint32_t a, uint32_t b) {
  if (a >= kHangulL && a < kHangulL + kHangulLCount && b >= kHangulV &&
      b < kHangulV + kHangulVCount) {
    return kHangulS + ((a - kHangulL) * kHangulVCount + (b - kHangulV)) * kHangulTCount;
  }
  if (a >= kHangulS && a < kHangulS + kHangulSCount && (a - kHangulS) % kHangulTCount == 0 &&
      b > kHangulT && b < kHangulT + kHangulTCount) {
    return a + (b - kHangulT);
  }
  const Composition* first = std::begin(kComposition);
  const Composition* last = std::end(kComposition);
  const Composition* k = std::lower_bound(
      first, last, std::make_pair(a, b), [](const Composition& x, std::pair<uint32_t, uint32_t> v) {
        return x.first < v.first || (x.first == v.first && x.second < v.second);
      });
  return k != last && k->first == a && k->second == b ? k->composite : 0;
}

// Returned by the decoder past the end of the input.
constexpr uint32_t kEof = 0xFFFFFFFFu;

// ASCII letter test without locale.
bool is_ascii_alpha(uint32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
// ASCII digit test.
bool is_digit(uint32_t c) { return c >= '0' && c <= '9'; }
// Hexadecimal digit value, or -1.
int hex_value(uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return static_cast<int>((c | 0x20) - 'a' + 10);
  return -1;
}

// Characters that may begin an identifier.
bool is_id_start(uint32_t c) {
  if (c < 0x80) return is_ascii_alpha(c) || c == '_';
  return c != kEof && in_table(kXidStart, c);
}

// Characters that may continue an identifier.
bool is_id_continue(uint32_t c) {
  if (c < 0x80) return is_ascii_alpha(c) || is_digit(c) || c == '_';
  return c != kEof && in_table(kXidContinue, c);
}

// rustc's whitespace set (Pattern_White_Space).
bool is_whitespace(uint32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0x200E:
    case 0x200F:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

// Length of the UTF-8 sequence starting at `s[p]` and its code point, or 0
// when the bytes there are not well-formed UTF-8.
size_t decode_utf8(std::string_view s, size_t p, uint32_t* out) {
  auto b0 = static_cast<unsigned char>(s[p]);
  if (b0 < 0x80) {
    *out = b0;
    return 1;
  }
  size_t len;
  uint32_t cp;
  uint32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1Fu, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0Fu, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (p + len > s.size()) return 0;
  for (size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(s[p + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *out = cp;
  return len;
}

// Appends `c` as UTF-8.
void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Appends `\u{hex}` for `c`, lowercase and without leading zeros (Rust's form).
void append_unicode_escape(std::string& out, uint32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u{";
  int shift = 20;
  while (shift > 0 && ((c >> shift) & 0xF) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
  out.push_back('}');
}

// A character as rustc shows it in messages: printable ASCII as is, anything
// else through char::escape_default.
std::string shown_char(uint32_t c) {
  std::string out;
  switch (c) {
    case '\t':
      return "\\t";
    case '\r':
      return "\\r";
    case '\n':
      return "\\n";
    default:
      break;
  }
  if (c >= 0x20 && c <= 0x7E) {
    out.push_back(static_cast<char>(c));
  } else {
    append_unicode_escape(out, c);
  }
  return out;
}

// `s` (valid UTF-8) in Unicode normalization form C, as rustc stores every
// identifier. Only called for text with a character from kNfcQuick.
std::string to_nfc(std::string_view s) {
  std::vector<uint32_t> cps;
  for (size_t p = 0; p < s.size();) {
    uint32_t c;
    p += decode_utf8(s, p, &c);
    decompose(c, cps);
  }
  // Canonical ordering: marks sorted by class between starters (stable).
  for (size_t i = 1; i < cps.size(); ++i) {
    uint32_t cls = combining_class(cps[i]);
    if (cls == 0) continue;
    for (size_t j = i; j > 0; --j) {
      uint32_t prev = combining_class(cps[j - 1]);
      if (prev <= cls) break;
      std::swap(cps[j - 1], cps[j]);
    }
  }
  // Canonical composition.
  size_t starter = 0;
  uint32_t last_class = cps.empty() ? 0 : combining_class(cps[0]);
  if (last_class != 0) last_class = 256;  // a leading mark blocks everything
  size_t out = cps.empty() ? 0 : 1;
  for (size_t i = 1; i < cps.size(); ++i) {
    uint32_t c = cps[i];
    uint32_t cls = combining_class(c);
    uint32_t composite = compose(cps[starter], c);
    if (composite != 0 && (last_class < cls || last_class == 0)) {
      cps[starter] = composite;
      continue;
    }
    if (cls == 0) starter = out;
    last_class = cls;
    cps[out++] = c;
  }
  std::string text;
  text.reserve(s.size());
  for (size_t i = 0; i < out; ++i) append_utf8(text, cps[i]);
  return text;
}

// The identifier text rustc keeps for `s`: its NFC form.
std::string identifier_text(std::string_view s) {
  for (size_t p = 0; p < s.size(); ++p) {
    if (static_cast<unsigned char>(s[p]) < 0x80) continue;
    uint32_t c;
    size_t len = decode_utf8(s, p, &c);
    if (in_table(kNfcQuick, c)) return to_nfc(s);
    p += len - 1;
  }
  return std::string(s);
}

// What a quoted literal may contain; decides which escapes and characters are
// accepted.
enum class QuoteMode : uint8_t { Char, Byte, Str, ByteStr, CStr };

// An opening delimiter waiting for its partner.
struct OpenDelim {
  Delimiter delim;
  size_t pos;
};

// Thrown inside the lexer at the first error; caught by lex().
struct LexFailure {
  std::string message;
  size_t pos;
};

// One lexing run over one source text.
class Lexer {
 public:
  Lexer(std::string_view src, SourceMap* map, Edition edition, InvisibleGroups invisible)
      : src_(src), map_(map), edition_(edition), invisible_(invisible) {}

  // Lexes the whole input into `out`.
  LexOutcome run() {
    LexOutcome outcome;
    // Real code averages three or more bytes per token, whitespace included;
    // reserving up front avoids moving every token as the vector grows (an
    // estimate too high costs only address space never touched).
    out_.tokens().reserve(src_.size() / 3 + 8);
    try {
      skip_bom();
      validate_utf8();
      skip_shebang();
      while (pos_ < src_.size()) step();
      // At the delimiter left open (the innermost, if several are), which
      // rustc marks as the one unclosed.
      if (!open_.empty()) fail(open_.back().pos, "this file contains an unclosed delimiter");
    } catch (const LexFailure& f) {
      outcome.error = LexError{f.message, loc(f.pos)};
      // Keep the stream balanced even after an error.
      while (!out_.balanced()) out_.close();
    }
    outcome.tokens = std::move(out_);
    return outcome;
  }

 private:
  // The byte at `p` (0..255), or -1 past the end.
  int at(size_t p) const { return p < src_.size() ? static_cast<unsigned char>(src_[p]) : -1; }

  // The code point at `p` and its length in bytes; kEof (length 0) at the end.
  uint32_t char_at(size_t p, size_t* len) const {
    if (p >= src_.size()) {
      *len = 0;
      return kEof;
    }
    uint32_t c = 0;
    *len = decode_utf8(src_, p, &c);
    return c;  // the input was validated, so the length is never 0 here
  }

  // The code point at `p`, kEof at the end.
  uint32_t char_at(size_t p) const {
    size_t len;
    return char_at(p, &len);
  }

  // Stops lexing with an error at byte offset `p`.
  [[noreturn]] void fail(size_t p, std::string message) const {
    throw LexFailure{std::move(message), p};
  }

  // Line and column of byte offset `p`. Queries normally move forward, so the
  // scan resumes where the previous one stopped.
  SpanLoc loc(size_t p) {
    if (p < scan_pos_) {
      scan_pos_ = base_;
      scan_loc_ = SpanLoc{1, 1};
    }
    for (; scan_pos_ < p; ++scan_pos_) {
      auto b = static_cast<unsigned char>(src_[scan_pos_]);
      if (b == '\n' && scan_pos_ + 1 < src_.size()) {
        // A final newline starts no line: rustc reports the end of such a
        // file just past it, on the last line.
        ++scan_loc_.line;
        scan_loc_.col = 1;
      } else if ((b & 0xC0) != 0x80) {
        ++scan_loc_.col;
      }
    }
    return scan_loc_;
  }

  // A fresh span for a token from `p` to the cursor (the call site without
  // a map).
  Span span_at(size_t p) {
    if (!map_) return Span::call_site();
    SpanLoc start = loc(p);
    return map_->add(start, loc(pos_));
  }

  // Rejects input that is not UTF-8, as rustc does for source files.
  void validate_utf8() const {
    size_t n = src_.size();
    for (size_t p = 0; p < n;) {
      if (static_cast<unsigned char>(src_[p]) < 0x80) {
        ++p;
        continue;
      }
      uint32_t c;
      size_t len = decode_utf8(src_, p, &c);
      if (len == 0) fail(p, "stream did not contain valid UTF-8");
      p += len;
    }
  }

  // Skips a leading byte-order mark; positions are counted after it.
  void skip_bom() {
    if (src_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    base_ = scan_pos_ = pos_;
  }

  // Skips a leading `#!` line that is not the start of an inner attribute.
  void skip_shebang() {
    if (src_.substr(pos_, 2) != "#!") return;
    size_t p = pos_ + 2;
    // `#!` followed (after whitespace and plain comments) by `[` is Rust code.
    for (;;) {
      size_t len;
      uint32_t c = char_at(p, &len);
      if (c != kEof && is_whitespace(c)) {
        p += len;
      } else if (c == '/' && at(p + 1) == '/' && !(at(p + 2) == '!') &&
                 !(at(p + 2) == '/' && at(p + 3) != '/')) {
        while (p < src_.size() && src_[p] != '\n') ++p;
      } else if (c == '/' && at(p + 1) == '*' && at(p + 2) != '!' &&
                 !(at(p + 2) == '*' && at(p + 3) != '*' && at(p + 3) != '/')) {
        size_t end = block_comment_end(p);
        if (end == 0) break;  // unterminated: not Rust code either way
        p = end;
      } else {
        if (c == '[') return;
        break;
      }
    }
    while (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
  }

  // Lexes one token (or skips whitespace / a comment) at pos_.
  void step() {
    size_t start = pos_;
    auto c = static_cast<unsigned char>(src_[pos_]);
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case '\v':
      case '\f':
        // Indentation comes in runs; skip it without going round the loop.
        do {
          ++pos_;
        } while (pos_ < src_.size() && (src_[pos_] == ' ' || src_[pos_] == '\n'));
        return;
      case '/':
        if (at(pos_ + 1) == '/') return line_comment();
        if (at(pos_ + 1) == '*') return block_comment();
        return punct();
      case '(':
        return open_group(Delimiter::Parenthesis);
      case '[':
        return open_group(Delimiter::Bracket);
      case '{':
        return open_group(Delimiter::Brace);
      case ')':
        return close_group(Delimiter::Parenthesis, ")");
      case ']':
        return close_group(Delimiter::Bracket, "]");
      case '}':
        return close_group(Delimiter::Brace, "}");
      case '\'':
        return lifetime_or_char();
      case '"':
        ++pos_;
        return quoted_string(start, QuoteMode::Str);
      case '#':
        if (edition_ >= Edition::Rust2024 && (at(pos_ + 1) == '"' || at(pos_ + 1) == '#')) {
          guarded_string();
        }
        return punct();
      case 'r':
        if (at(pos_ + 1) == '#' && is_id_start(char_at(pos_ + 2))) return raw_ident();
        if (at(pos_ + 1) == '#' || at(pos_ + 1) == '"') {
          pos_ += 1;
          return raw_string(start, QuoteMode::Str);
        }
        return ident();
      case 'b':
        if (at(pos_ + 1) == '\'') {
          pos_ += 2;
          return char_literal(start, QuoteMode::Byte);
        }
        if (at(pos_ + 1) == '"') {
          pos_ += 2;
          return quoted_string(start, QuoteMode::ByteStr);
        }
        if (at(pos_ + 1) == 'r' && (at(pos_ + 2) == '"' || at(pos_ + 2) == '#')) {
          pos_ += 2;
          return raw_string(start, QuoteMode::ByteStr);
        }
        return ident();
      case 'c':
        if (edition_ < Edition::Rust2021) return ident();  // `c"x"` is `c` `"x"`
        if (at(pos_ + 1) == '"') {
          pos_ += 2;
          return quoted_string(start, QuoteMode::CStr);
        }
        if (at(pos_ + 1) == 'r' && (at(pos_ + 2) == '"' || at(pos_ + 2) == '#')) {
          pos_ += 2;
          return raw_string(start, QuoteMode::CStr);
        }
        return ident();
      default:
        break;
    }
    if (c < 0x80) {
      if (is_ascii_alpha(c) || c == '_') return ident();
      if (is_digit(c)) return number();
      if (is_operator_char(c)) return punct();
      fail(start, "unknown start of token: " + shown_char(c));
    }
    size_t len;
    uint32_t u = char_at(pos_, &len);
    if (is_whitespace(u)) {
      pos_ += len;
      return;
    }
    if (is_id_start(u)) return ident();
    if (invisible_ == InvisibleGroups::Bracketed) {
      if (u == kInvisibleOpen) return open_group(Delimiter::None, len);
      if (u == kInvisibleClose) return close_group(Delimiter::None, src_.substr(pos_, len));
    }
    fail(start, "unknown start of token: " + shown_char(u));
  }

  // Rust 2024 reserves `#"..."#` (any number of `#`) and `##` for guarded
  // strings; both are errors.
  [[noreturn]] void guarded_string() {
    size_t start = pos_;
    size_t p = pos_;
    while (at(p) == '#') ++p;
    if (at(p) != '"') fail(start, "reserved multi-hash token is forbidden");
    size_t quote = p++;
    for (;;) {
      int c = at(p++);
      if (c < 0) fail(quote, "unterminated double quote string");
      if (c == '"') break;
      if (c == '\\' && (at(p) == '\\' || at(p) == '"')) ++p;
    }
    fail(start, "invalid string literal");
  }

  // Advances pos_ over identifier-continue characters.
  void eat_id_continue() {
    for (;;) {
      size_t len;
      uint32_t c = char_at(pos_, &len);
      if (!is_id_continue(c)) return;
      pos_ += len;
    }
  }

  // A literal suffix: an identifier glued to the end of a literal.
  void eat_suffix() {
    suffix_ = pos_;
    size_t len;
    uint32_t c = char_at(pos_, &len);
    if (!is_id_start(c)) return;
    pos_ += len;
    eat_id_continue();
  }

  // Pushes the literal [start, pos_) whose suffix eat_suffix() found; `_`
  // alone is not a suffix.
  void push_literal(size_t start) {
    if (pos_ - suffix_ == 1 && src_[suffix_] == '_') {
      fail(suffix_, "underscore literal suffix is not allowed");
    }
    out_.push_literal(normalize_newlines(src_.substr(start, pos_ - start)), span_at(start));
  }

  // Identifiers (and keywords). Rust 2021 reserves `prefix#`, `prefix"` and
  // `prefix'` for future literal prefixes; before it the identifier ends there.
  void ident() {
    size_t start = pos_;
    size_t len;
    char_at(pos_, &len);
    pos_ += len;
    eat_id_continue();
    std::string_view text = src_.substr(start, pos_ - start);
    int next = at(pos_);
    if (edition_ >= Edition::Rust2021 && (next == '#' || next == '"' || next == '\'')) {
      fail(start, "prefix `" + std::string(text) + "` is unknown");
    }
    out_.push_ident(identifier_text(text), span_at(start));
  }

  // True for names that cannot be written raw (`r#crate` and friends).
  static bool cannot_be_raw(std::string_view name) {
    return name == "_" || name == "crate" || name == "self" || name == "super" || name == "Self";
  }

  // `r#name`: the text keeps the `r#`.
  void raw_ident() {
    size_t start = pos_;
    pos_ += 2;
    size_t len;
    char_at(pos_, &len);
    pos_ += len;
    eat_id_continue();
    std::string_view name = src_.substr(start + 2, pos_ - start - 2);
    if (cannot_be_raw(name)) {
      fail(start, "`" + std::string(name) + "` cannot be a raw identifier");
    }
    out_.push_ident(identifier_text(src_.substr(start, pos_ - start)), span_at(start));
  }

  // True when the character at `p` forms one operator with the punctuation
  // before it: another punctuation character that does not open a comment.
  // Never `'`: rustc sees `&'a` as `&` before a lifetime token, so `&` is
  // alone.
  bool joint_at(size_t p) const {
    int c = at(p);
    if (!is_operator_char(c)) return false;
    if (c == '/' && (at(p + 1) == '/' || at(p + 1) == '*')) return false;
    return true;
  }

  // One punctuation character.
  void punct() {
    size_t start = pos_++;
    Spacing spacing = joint_at(pos_) ? Spacing::Joint : Spacing::Alone;
    out_.push_punct(src_[start], spacing, span_at(start));
  }

  // An opening delimiter, `len` bytes long.
  void open_group(Delimiter d, size_t len = 1) {
    size_t start = pos_;
    pos_ += len;
    open_.push_back(OpenDelim{d, start});
    out_.open(d, span_at(start));
  }

  // A closing delimiter, written `text`, which must match the innermost open
  // one.
  void close_group(Delimiter d, std::string_view text) {
    size_t start = pos_;
    pos_ += text.size();
    if (open_.empty()) {
      fail(start, "unexpected closing delimiter: `" + std::string(text) + "`");
    }
    if (open_.back().delim != d) {
      // rustc reports this at the delimiter left unclosed.
      fail(open_.back().pos, "mismatched closing delimiter: `" + std::string(text) + "`");
    }
    open_.pop_back();
    out_.close(span_at(start));
  }

  // `//` comments; `///` and `//!` (but not `////`) are doc comments.
  void line_comment() {
    size_t start = pos_;
    int third = at(pos_ + 2);
    bool inner = third == '!';
    bool outer = third == '/' && at(pos_ + 3) != '/';
    const void* nl = std::memchr(src_.data() + pos_, '\n', src_.size() - pos_);
    size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - src_.data()) : src_.size();
    pos_ = end;
    if (!inner && !outer) return;
    size_t body_end = end;
    if (body_end > start + 3 && src_[body_end - 1] == '\r') --body_end;
    doc_comment(start, inner, start + 3, body_end);
  }

  // Offset just past the block comment starting at `p`, or 0 if it never
  // ends. Block comments nest.
  size_t block_comment_end(size_t p) const {
    size_t depth = 1;
    size_t n = src_.size();
    for (p += 2; p < n;) {
      char c = src_[p++];
      if (c == '/' && p < n && src_[p] == '*') {
        ++p;
        ++depth;
      } else if (c == '*' && p < n && src_[p] == '/') {
        ++p;
        if (--depth == 0) return p;
      }
    }
    return 0;
  }

  // `/* */` comments; `/**` (but not `/**/` or `/***`) and `/*!` are docs.
  void block_comment() {
    size_t start = pos_;
    int third = at(pos_ + 2);
    bool inner = third == '!';
    bool outer = third == '*' && at(pos_ + 3) != '*' && at(pos_ + 3) != '/';
    size_t end = block_comment_end(start);
    if (end == 0) {
      fail(start, inner || outer ? "unterminated block doc-comment" : "unterminated block comment");
    }
    pos_ = end;
    if (inner || outer) doc_comment(start, inner, start + 3, end - 2);
  }

  // `# [doc = "body"]` (with `!` for inner docs), every token at the
  // comment's span; the body is spelled with Rust's char::escape_debug.
  void doc_comment(size_t start, bool inner, size_t b, size_t e) {
    std::string lit = "\"";
    for (size_t p = b; p < e;) {
      size_t len;
      uint32_t c = char_at(p, &len);
      if (c == '\r' && !(p + 1 < e && src_[p + 1] == '\n')) {
        fail(p, "bare CR not allowed in doc-comment");
      }
      p += len;
      switch (c) {
        case '\0':
          lit += "\\0";
          continue;
        case '\t':
          lit += "\\t";
          continue;
        case '\r':
          continue;  // half of a CRLF, which rustc reads as LF
        case '\n':
          lit += "\\n";
          continue;
        case '\\':
          lit += "\\\\";
          continue;
        case '"':
          lit += "\\\"";
          continue;
        case '\'':
          lit += "\\'";
          continue;
        default:
          break;
      }
      if (c < 0x20 || c == 0x7F || (c >= 0x80 && in_table(kDebugEscaped, c))) {
        append_unicode_escape(lit, c);
      } else {
        lit.append(src_.data() + p - len, len);
      }
    }
    lit.push_back('"');
    Span s = span_at(start);
    out_.push_punct('#', Spacing::Alone, s);
    if (inner) out_.push_punct('!', Spacing::Alone, s);
    out_.open(Delimiter::Bracket, s);
    out_.push_ident("doc", s);
    out_.push_punct('=', Spacing::Alone, s);
    out_.push_literal(std::move(lit), s);
    out_.close(s);
  }

  // Number literals, after rustc_lexer: `1.` is a float, but `1..2` and
  // `1.foo` start with the integer `1`.
  void number() {
    size_t start = pos_;
    int base = 10;
    bool empty_int = false;
    auto eat_digits = [&](bool hex) {
      bool any = false;
      for (;;) {
        int c = at(pos_);
        if (c == '_') {
          ++pos_;
        } else if (hex ? hex_value(static_cast<uint32_t>(c < 0 ? 0x110000 : c)) >= 0
                       : (c >= '0' && c <= '9')) {
          ++pos_;
          any = true;
        } else {
          return any;
        }
      }
    };
    int first = at(pos_++);
    if (first == '0') {
      int c = at(pos_);
      if (c == 'b' || c == 'o' || c == 'x') {
        base = c == 'b' ? 2 : c == 'o' ? 8 : 16;
        ++pos_;
        empty_int = !eat_digits(base == 16);
      } else if (is_digit(static_cast<uint32_t>(c)) || c == '_') {
        eat_digits(false);
      }
    } else {
      eat_digits(false);
    }
    bool is_float = false;
    bool empty_exponent = false;
    if (!empty_int) {
      auto exponent = [&]() {
        ++pos_;  // e or E
        if (at(pos_) == '+' || at(pos_) == '-') ++pos_;
        empty_exponent = !eat_digits(false);
      };
      int c = at(pos_);
      if (c == '.' && at(pos_ + 1) != '.' && !is_id_start(char_at(pos_ + 1))) {
        ++pos_;
        is_float = true;
        if (is_digit(static_cast<uint32_t>(at(pos_)))) {
          eat_digits(false);
          if (at(pos_) == 'e' || at(pos_) == 'E') exponent();
        }
      } else if (c == 'e' || c == 'E') {
        is_float = true;
        exponent();
      }
    }
    size_t suffix_start = pos_;
    eat_suffix();
    if (empty_int) fail(start, "no valid digits found for number");
    if (empty_exponent) fail(start, "expected at least one digit in exponent");
    if (is_float && base != 10) {
      fail(start, std::string(base == 16  ? "hexadecimal"
                              : base == 8 ? "octal"
                                          : "binary") +
                      " float literal is not supported");
    }
    if (base == 2 || base == 8) {
      for (size_t p = start + 2; p < suffix_start; ++p) {
        char c = src_[p];
        if (c != '_' && c - '0' >= base) {
          fail(p, "invalid digit for a base " + std::to_string(base) + " literal");
        }
      }
    }
    push_literal(start);
  }

  // `'`: a lifetime or label (`'a`, `'r#a`), or a character literal.
  void lifetime_or_char() {
    size_t start = pos_;
    size_t p = start + 1;
    size_t len1;
    size_t len2;
    uint32_t c1 = char_at(p, &len1);
    uint32_t c2 = char_at(p + len1, &len2);
    bool can_be_lifetime = c2 != '\'' && (is_id_start(c1) || is_digit(c1));
    if (!can_be_lifetime) {
      pos_ = p;
      return char_literal(start, QuoteMode::Char);
    }
    // Before 2021, `'r#a` is the lifetime `'r` followed by `#` and `a`.
    if (edition_ >= Edition::Rust2021 && c1 == 'r' && c2 == '#' && is_id_start(char_at(p + 2))) {
      pos_ = p + 2;
      size_t len;
      char_at(pos_, &len);
      pos_ += len;
      eat_id_continue();
      if (at(pos_) == '\'') {
        // `'r#a'`: a character literal with more than one character.
        size_t body_end = pos_++;
        eat_suffix();
        check_quoted(p, body_end, QuoteMode::Char, start);
        return push_literal(start);
      }
      std::string_view name = src_.substr(p + 2, pos_ - p - 2);
      if (cannot_be_raw(name)) {
        fail(start, "`" + std::string(name) + "` cannot be a raw lifetime");
      }
      return push_lifetime(start, p);
    }
    bool starts_with_number = is_digit(c1);
    pos_ = p + len1;
    eat_id_continue();
    if (at(pos_) == '\'') {
      // `'ab'`: a character literal with more than one character.
      size_t body_end = pos_++;
      eat_suffix();
      check_quoted(p, body_end, QuoteMode::Char, start);
      push_literal(start);
      return;
    }
    if (edition_ >= Edition::Rust2021 && at(pos_) == '#' && !starts_with_number) {
      fail(start, "prefix `" + std::string(src_.substr(start, pos_ - start)) + "` is unknown");
    }
    if (starts_with_number) fail(start, "lifetimes cannot start with a number");
    push_lifetime(start, p);
  }

  // `'` (joint) followed by the identifier that starts at `name`, both at the
  // lifetime's span, as the proc-macro bridge hands them out.
  void push_lifetime(size_t start, size_t name) {
    Span s = span_at(start);
    out_.push_punct('\'', Spacing::Joint, s);
    out_.push_ident(identifier_text(src_.substr(name, pos_ - name)), s);
  }

  // A character or byte literal whose opening quote ends just before pos_.
  void char_literal(size_t start, QuoteMode mode) {
    size_t body = pos_;
    if (!single_quoted()) {
      // rustc points the byte case at its quote.
      if (mode == QuoteMode::Byte) fail(start + 1, "unterminated byte constant");
      fail(start, "unterminated character literal");
    }
    size_t body_end = pos_ - 1;
    eat_suffix();
    check_quoted(body, body_end, mode, start);
    push_literal(start);
  }

  // Skips the body and closing quote of a character literal; false when the
  // literal does not end (rustc_lexer's single_quoted_string).
  bool single_quoted() {
    size_t len1;
    uint32_t c1 = char_at(pos_, &len1);
    if (c1 != kEof && c1 != '\\' && at(pos_ + len1) == '\'') {
      pos_ += len1 + 1;
      return true;
    }
    for (;;) {
      int c = at(pos_);
      if (c == '\'') {
        ++pos_;
        return true;
      }
      if (c == '/' || c < 0 || (c == '\n' && at(pos_ + 1) != '\'')) return false;
      if (c == '\\') {
        ++pos_;
        if (pos_ >= src_.size()) return false;
      }
      ++pos_;
    }
  }

  // A string, byte string or C string whose opening quote ends just before
  // pos_.
  void quoted_string(size_t start, QuoteMode mode) {
    size_t body = pos_;
    size_t n = src_.size();
    for (;;) {
      const char* d = src_.data();
      while (pos_ < n && d[pos_] != '"' && d[pos_] != '\\') ++pos_;
      if (pos_ >= n) {
        // rustc points at the quote, after any prefix.
        fail(body - 1, mode == QuoteMode::Str       ? "unterminated double quote string"
                       : mode == QuoteMode::ByteStr ? "unterminated double quote byte string"
                                                    : "unterminated C string");
      }
      if (d[pos_] == '"') break;
      pos_ += 1;  // the backslash
      if (pos_ < n && (d[pos_] == '\\' || d[pos_] == '"')) ++pos_;
    }
    size_t body_end = pos_++;
    eat_suffix();
    check_quoted(body, body_end, mode, start);
    push_literal(start);
  }

  // Checks the escapes and characters of a quoted literal body [b, e) the way
  // rustc's unescaper does; `start` is the literal's start.
  void check_quoted(size_t b, size_t e, QuoteMode mode, size_t start) {
    bool single = mode == QuoteMode::Char || mode == QuoteMode::Byte;
    bool bytes = mode == QuoteMode::Byte || mode == QuoteMode::ByteStr;
    bool ascii_escapes = mode == QuoteMode::Char || mode == QuoteMode::Str;
    size_t count = 0;
    for (size_t p = b; p < e;) {
      size_t cs = p;
      size_t len;
      uint32_t c = char_at(p, &len);
      p += len;
      if (c != '\\') {
        if (single && (c == '\n' || c == '\t' || c == '\'')) {
          fail(cs, std::string(bytes ? "byte" : "character") + " constant must be escaped: `" +
                       shown_char(c) + "`");
        }
        if (c == '\r') {
          if (!single && p < e && src_[p] == '\n') continue;  // CRLF, read as LF
          fail(cs, single ? std::string(bytes ? "byte" : "character") +
                                " constant must be escaped: `\\r`"
                          : "bare CR not allowed in string, use `\\r` instead");
        }
        if (bytes && c >= 0x80) {
          fail(cs, bytes && single ? "non-ASCII character in byte literal"
                                   : "non-ASCII character in byte string literal");
        }
        if (mode == QuoteMode::CStr && c == 0) {
          fail(cs, "null characters in C string literals are not supported");
        }
        ++count;
        continue;
      }
      if (p >= e) fail(cs, "invalid trailing slash in literal");
      uint32_t d = char_at(p, &len);
      p += len;
      switch (d) {
        case 'n':
        case 'r':
        case 't':
        case '\\':
        case '\'':
        case '"':
          break;
        case '0':
          if (mode == QuoteMode::CStr) {
            fail(cs, "null characters in C string literals are not supported");
          }
          break;
        case 'x': {
          int hi = p < e ? hex_value(char_at(p)) : -2;
          if (hi == -2) fail(cs, "numeric character escape is too short");
          if (hi < 0)
            fail(p,
                 "invalid character in numeric character escape: `" + shown_char(char_at(p)) + "`");
          p += 1;
          int lo = p < e ? hex_value(char_at(p)) : -2;
          if (lo == -2) fail(cs, "numeric character escape is too short");
          if (lo < 0)
            fail(p,
                 "invalid character in numeric character escape: `" + shown_char(char_at(p)) + "`");
          p += 1;
          int value = hi * 16 + lo;
          if (ascii_escapes && value > 0x7F) fail(cs, "out of range hex escape");
          if (mode == QuoteMode::CStr && value == 0) {
            fail(cs, "null characters in C string literals are not supported");
          }
          break;
        }
        case 'u':
          p = check_unicode_escape(cs, p, e, mode);
          break;
        case '\n':
          if (!single) {
            // Line continuation: skip the newline and the next line's indent.
            while (p < e &&
                   (src_[p] == ' ' || src_[p] == '\t' || src_[p] == '\n' || src_[p] == '\r')) {
              ++p;
            }
            continue;
          }
          fail(p - len,
               std::string(bytes ? "unknown byte escape" : "unknown character escape") + ": `\\n`");
        case '\r':
          if (!single && p < e && src_[p] == '\n') {
            while (p < e &&
                   (src_[p] == ' ' || src_[p] == '\t' || src_[p] == '\n' || src_[p] == '\r')) {
              ++p;
            }
            continue;
          }
          fail(p - len,
               std::string(bytes ? "unknown byte escape" : "unknown character escape") + ": `\\r`");
        default:
          fail(p - len, std::string(bytes ? "unknown byte escape" : "unknown character escape") +
                            ": `" + shown_char(d) + "`");
      }
      ++count;
    }
    if (single && count == 0) fail(b, "empty character literal");
    if (single && count > 1) fail(start, "character literal may only contain one codepoint");
  }

  // Checks `\u{...}` whose `u` ends just before `p`; returns the offset past
  // it. `cs` is the backslash.
  size_t check_unicode_escape(size_t cs, size_t p, size_t e, QuoteMode mode) {
    if (p >= e || src_[p] != '{') fail(cs, "incorrect unicode escape sequence");
    ++p;
    if (p >= e) fail(cs, "unterminated unicode escape");
    if (src_[p] == '_') fail(p, "invalid start of unicode escape: `_`");
    if (src_[p] == '}') fail(cs, "empty unicode escape");
    uint32_t value = 0;
    int digits = 0;
    for (;;) {
      if (p >= e) fail(cs, "unterminated unicode escape");
      size_t len;
      uint32_t c = char_at(p, &len);
      if (c == '}') {
        ++p;
        break;
      }
      if (c != '_') {
        int v = hex_value(c);
        if (v < 0) fail(p, "invalid character in unicode escape: `" + shown_char(c) + "`");
        if (++digits <= 6) value = value * 16 + static_cast<uint32_t>(v);
      }
      p += len;
    }
    if (digits > 6) fail(cs, "overlong unicode escape");
    if (mode == QuoteMode::Byte || mode == QuoteMode::ByteStr) {
      fail(cs, "unicode escape in byte string");
    }
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      fail(cs, "invalid unicode character escape");
    }
    if (mode == QuoteMode::CStr && value == 0) {
      fail(cs, "null characters in C string literals are not supported");
    }
    return p;
  }

  // A raw string (`r"..."`, `br#"..."#`, `cr##"..."##`); pos_ is at the
  // first `#` or the opening quote.
  void raw_string(size_t start, QuoteMode mode) {
    size_t hashes = 0;
    while (at(pos_) == '#') {
      ++hashes;
      ++pos_;
    }
    int q = at(pos_);
    if (q != '"') {
      fail(start, "found invalid character; only `#` is allowed in raw string delimitation: " +
                      shown_char(q < 0 ? 0 : char_at(pos_)));
    }
    ++pos_;
    size_t body = pos_;
    size_t body_end;
    size_t n = src_.size();
    for (;;) {
      const void* qp = std::memchr(src_.data() + pos_, '"', n - pos_);
      if (!qp) fail(start, "unterminated raw string");
      pos_ = static_cast<size_t>(static_cast<const char*>(qp) - src_.data());
      body_end = pos_++;
      size_t closing = 0;
      while (closing < hashes && at(pos_) == '#') {
        ++closing;
        ++pos_;
      }
      if (closing == hashes) break;
    }
    if (hashes > 255) {
      fail(start,
           "too many `#` symbols: raw strings may be delimited by up to 255 `#` symbols, but "
           "found " +
               std::to_string(hashes));
    }
    eat_suffix();
    for (size_t p = body; p < body_end; ++p) {
      auto c = static_cast<unsigned char>(src_[p]);
      if (c == '\r' && !(p + 1 < body_end && src_[p + 1] == '\n')) {
        fail(p, "bare CR not allowed in raw string");
      }
      if (mode == QuoteMode::ByteStr && c >= 0x80) {
        fail(p, "non-ASCII character in raw byte string literal");
      }
      if (mode == QuoteMode::CStr && c == 0) {
        fail(p, "null characters in C string literals are not supported");
      }
    }
    push_literal(start);
  }

  std::string_view src_;
  SourceMap* map_;
  Edition edition_;
  InvisibleGroups invisible_;
  size_t pos_ = 0;
  size_t suffix_ = 0;    // where the current literal's suffix starts
  size_t base_ = 0;      // first byte after a byte-order mark
  size_t scan_pos_ = 0;  // loc() has counted lines and columns up to here
  SpanLoc scan_loc_{1, 1};
  TokenStream out_;
  std::vector<OpenDelim> open_;  // the unclosed delimiters, innermost last
};

}  // namespace

std::optional<Edition> edition_from_name(std::string_view name) {
  if (name == "2015") return Edition::Rust2015;
  if (name == "2018") return Edition::Rust2018;
  if (name == "2021") return Edition::Rust2021;
  if (name == "2024") return Edition::Rust2024;
  return std::nullopt;
}

LexOutcome lex(std::string_view src, SourceMap& map, Edition edition, InvisibleGroups invisible) {
  return Lexer(src, &map, edition, invisible).run();
}

LexOutcome lex(std::string_view src, Edition edition) {
  return Lexer(src, nullptr, edition, InvisibleGroups::Unwritten).run();
}

std::string normalize_newlines(std::string_view s) {
  if (s.find('\r') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace rillow
