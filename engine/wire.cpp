#include "wire.hpp"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>

#include "syntax/error.hpp"

namespace rillow::wire {

namespace {

// Bounds-checked reader over the input records.
class Reader {
 public:
  Reader(const uint8_t* data, size_t len) : data_(data), len_(len) {}

  // True once every byte has been read.
  bool done() const { return pos_ == len_; }

  // Reads one byte.
  uint8_t u8() {
    need(1);
    return data_[pos_++];
  }

  // Reads a little-endian u32.
  uint32_t u32() {
    need(4);
    const uint8_t* p = data_ + pos_;
    pos_ += 4;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  }

  // Reads `n` bytes of text.
  std::string_view text(size_t n) {
    need(n);
    std::string_view s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
  }

 private:
  // Throws unless `n` more bytes are available.
  void need(size_t n) const {
    if (len_ - pos_ < n) throw MalformedRecords("truncated record");
  }

  const uint8_t* data_;  // the records
  size_t len_;           // their size in bytes
  size_t pos_ = 0;       // the next byte to read
};

// The codes of bridge.h against the token model: each delimiter's code reads
// back as that delimiter (and the switches of delimiter_of and decode_input
// refuse two equal codes); spacing and delimiter codes stay below the edge
// bits, and distinct edge codes within bits 4-5.
static_assert(delimiter_of(delimiter_code(Delimiter::Parenthesis)) == Delimiter::Parenthesis &&
                  delimiter_of(delimiter_code(Delimiter::Brace)) == Delimiter::Brace &&
                  delimiter_of(delimiter_code(Delimiter::Bracket)) == Delimiter::Bracket &&
                  delimiter_of(delimiter_code(Delimiter::None)) == Delimiter::None,
              "delimiter codes round trip");
static_assert(RILLOW_SPACING_JOINT < (1u << kEdgeShift) && RILLOW_SPACING_ALONE < (1u << kEdgeShift) &&
                  RILLOW_DELIM_PARENTHESIS < (1u << kEdgeShift) && RILLOW_DELIM_BRACE < (1u << kEdgeShift) &&
                  RILLOW_DELIM_BRACKET < (1u << kEdgeShift) && RILLOW_DELIM_NONE < (1u << kEdgeShift),
              "flag codes fit below the edge bits");
static_assert(kEdgeShift == 4 && RILLOW_EDGE_WHOLE < 4 && RILLOW_EDGE_END < 4 &&
                  RILLOW_EDGE_END_AT_LINE_BREAK < 4,
              "edge codes fit bits 4-5 of the flag");
static_assert(RILLOW_SPACING_JOINT != RILLOW_SPACING_ALONE, "spacing codes differ");
static_assert(RILLOW_EDGE_WHOLE != RILLOW_EDGE_END && RILLOW_EDGE_WHOLE != RILLOW_EDGE_END_AT_LINE_BREAK &&
                  RILLOW_EDGE_END != RILLOW_EDGE_END_AT_LINE_BREAK,
              "edge codes differ");

// Whether the characters a Punct record may hold are exactly those of a
// Punct token of the token model.
constexpr bool punct_chars_agree() {
  std::string_view wire_chars = RILLOW_PUNCT_CHARS;
  for (int c = 1; c < 256; ++c) {
    bool on_wire = wire_chars.find(static_cast<char>(c)) != std::string_view::npos;
    if (on_wire != is_punct_char(c)) return false;
  }
  return true;
}
static_assert(punct_chars_agree(), "RILLOW_PUNCT_CHARS are the token model's punctuation characters");

// Writes a little-endian u32 at `at`.
void put_u32(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
  at[2] = static_cast<uint8_t>(v >> 16);
  at[3] = static_cast<uint8_t>(v >> 24);
}

// The input record (1-based) that `t` is an unchanged copy of, or 0: the
// token its context comes from, if `t` still has that token's kind and its
// text, spacing or delimiter. Its position may differ (a copy moved to where
// a construct of the user stands).
uint32_t unchanged_origin(const TokenStream& input, const Token& t) {
  uint32_t origin = t.span.ctxt;
  if (origin == 0 || origin > input.size()) return 0;
  const Token& o = input[origin - 1];
  if (o.kind != t.kind) return 0;
  switch (t.kind) {
    case TokenKind::Ident:
    case TokenKind::Literal:
      return o.text == t.text ? origin : 0;
    case TokenKind::Punct:
      return o.ch == t.ch && o.spacing == t.spacing ? origin : 0;
    case TokenKind::Open:
    case TokenKind::Close:
      return o.delim == t.delim ? origin : 0;
  }
  return 0;
}

// Copies `parts` into a fresh malloc'd buffer owned by `out`. Never throws;
// leaves `out` empty if memory runs out.
bool fill(RillowBuffer* out, std::initializer_list<std::string_view> parts) noexcept {
  size_t len = 0;
  for (std::string_view p : parts) len += p.size();
  out->data = nullptr;
  out->len = 0;
  if (len == 0) return true;
  auto* data = static_cast<uint8_t*>(std::malloc(len));
  if (data == nullptr) return false;
  size_t at = 0;
  for (std::string_view p : parts) {
    if (!p.empty()) std::memcpy(data + at, p.data(), p.size());
    at += p.size();
  }
  out->data = data;
  out->len = len;
  return true;
}

// Reports an internal error with the message `prefix` + `detail`.
int fail(RillowBuffer* out, std::string_view prefix, std::string_view detail) noexcept {
  fill(out, {prefix, detail});
  return RILLOW_INTERNAL_ERROR;
}

}  // namespace

TokenStream decode_input(const uint8_t* data, size_t len) {
  if (data == nullptr && len != 0) throw MalformedRecords("null input buffer");
  Reader r(data, len);
  TokenStream ts;
  // Room for as many tokens as there can be records, so that the stream
  // never moves its tokens to grow.
  ts.tokens().reserve(len / kInputRecordHead);
  std::vector<Delimiter> open;  // delimiters of the groups not yet closed
  uint32_t index = 0;
  while (!r.done()) {
    // Span ids are index + 1, below the placeholder ids of templates.
    if (index + 1 >= Span::kFirstPlaceholder) throw MalformedRecords("too many records");
    // Every byte is a RecordKind value; those without a name are refused
    // below.
    auto kind = static_cast<RecordKind>(r.u8());
    uint8_t flag = r.u8();
    std::string_view text = r.text(r.u32());
    Span span{index + 1};
    switch (kind) {
      case RecordKind::Ident:
      case RecordKind::Literal:
        if (flag != 0 || text.empty()) throw MalformedRecords("bad identifier or literal");
        if (kind == RecordKind::Ident) {
          ts.push_ident(text, span);
        } else {
          ts.push_literal(text, span);
        }
        break;
      case RecordKind::Punct:
        if ((flag != RILLOW_SPACING_ALONE && flag != RILLOW_SPACING_JOINT) || text.size() != 1 ||
            !is_punct_char(text[0])) {
          throw MalformedRecords("bad punctuation");
        }
        ts.push_punct(text[0], flag == RILLOW_SPACING_JOINT ? Spacing::Joint : Spacing::Alone, span);
        break;
      case RecordKind::Open: {
        Delimiter d = delimiter_of(flag);
        if (!text.empty()) throw MalformedRecords("group record with text");
        open.push_back(d);
        ts.open(d, span);
        break;
      }
      case RecordKind::Close: {
        Delimiter d = delimiter_of(flag);
        if (!text.empty()) throw MalformedRecords("group record with text");
        if (open.empty() || open.back() != d) throw MalformedRecords("unbalanced groups");
        open.pop_back();
        ts.close(span);
        break;
      }
      default:
        throw MalformedRecords("unknown record kind");
    }
    ++index;
  }
  if (!open.empty()) throw MalformedRecords("unbalanced groups");
  return ts;
}

std::vector<uint8_t> encode_output(const TokenStream& input, const TokenStream& output) {
  std::vector<uint8_t> out;
  out.reserve(output.size() * (kOutputRecordHead + 2));
  std::vector<Delimiter> open;  // delimiters of the groups not yet closed
  for (const Token& t : output) {
    if (t.span.id > input.size() || t.span.ctxt > input.size())
      throw std::logic_error("token with an unknown span id");
    uint32_t origin = unchanged_origin(input, t);
    RecordKind kind = record_kind(t.kind);
    uint8_t flag = 0;
    std::string_view text;
    char ch = t.ch;
    switch (t.kind) {
      case TokenKind::Ident:
      case TokenKind::Literal:
        if (t.text.empty()) throw std::logic_error("identifier or literal without text");
        text = t.text;
        break;
      case TokenKind::Punct:
        if (!is_punct_char(t.ch)) throw std::logic_error("bad punctuation character");
        flag = spacing_code(t.spacing);
        text = std::string_view(&ch, 1);
        break;
      case TokenKind::Open:
        flag = delimiter_code(t.delim);
        open.push_back(t.delim);
        break;
      case TokenKind::Close:
        flag = delimiter_code(t.delim);
        if (open.empty() || open.back() != t.delim) throw std::logic_error("unbalanced groups");
        open.pop_back();
        break;
    }
    if (origin != 0) text = {};  // the compiler's own token is reused
    flag |= static_cast<uint8_t>(edge_code(t.span.part()) << kEdgeShift);
    if (text.size() > UINT32_MAX) throw std::logic_error("token text too long");
    // The record is written in place, the buffer grown once for it: the
    // engine may be compiled without inlining (build.rs), where every
    // push_back or insert is a call into the vector's general code.
    size_t at = out.size();
    out.resize(at + kOutputRecordHead + text.size());
    uint8_t* record = out.data() + at;
    record[0] = static_cast<uint8_t>(kind);
    record[1] = flag;
    put_u32(record + 2, t.span.id);
    put_u32(record + 6, t.span.ctxt);
    put_u32(record + 10, origin);
    put_u32(record + 14, static_cast<uint32_t>(text.size()));
    if (!text.empty()) std::memcpy(record + kOutputRecordHead, text.data(), text.size());
  }
  if (!open.empty()) throw std::logic_error("unbalanced groups");
  return out;
}

int expand(ExpandFn fn, const uint8_t* input, size_t input_len, RillowBuffer* out) noexcept {
  if (out == nullptr) return RILLOW_INTERNAL_ERROR;
  out->data = nullptr;
  out->len = 0;
  // Handlers only copy into malloc'd memory: nothing in them can throw.
  try {
    TokenStream in = decode_input(input, input_len);
    Expansion e = fn(in);
    if (e.aborted) {
      return fill(out, {e.abort_message}) ? RILLOW_ABORT : fail(out, "out of memory", "");
    }
    std::vector<uint8_t> bytes = encode_output(in, e.tokens);
    std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return fill(out, {view}) ? RILLOW_OK : fail(out, "out of memory", "");
  } catch (const std::bad_alloc&) {
    return fail(out, "out of memory", "");
  } catch (const MalformedRecords& e) {
    return fail(out, "malformed token records: ", e.what());
  } catch (const std::exception& e) {
    return fail(out, "exception in the expansion engine: ", e.what());
  } catch (const ParseError& e) {
    return fail(out, "uncaught syntax error in the expansion engine: ", e.message);
  } catch (...) {
    return fail(out, "unknown exception in the expansion engine", "");
  }
}

}  // namespace rillow::wire
