// The wire format of bridge.h: decoding the compiler's token records,
// encoding the expansion, and the guard that keeps every exception inside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "bridge.h"
#include "expand.hpp"
#include "syntax/token.hpp"

namespace rillow::wire {

// Record kinds on the wire (RILLOW_RECORD_* of bridge.h).
enum class RecordKind : uint8_t {
  Ident = RILLOW_RECORD_IDENT,
  Punct = RILLOW_RECORD_PUNCT,
  Literal = RILLOW_RECORD_LITERAL,
  Open = RILLOW_RECORD_OPEN,
  Close = RILLOW_RECORD_CLOSE,
};

// The record kind of a token of `kind`.
constexpr RecordKind record_kind(TokenKind kind) {
  switch (kind) {
    case TokenKind::Ident:
      return RecordKind::Ident;
    case TokenKind::Punct:
      return RecordKind::Punct;
    case TokenKind::Literal:
      return RecordKind::Literal;
    case TokenKind::Open:
      return RecordKind::Open;
    case TokenKind::Close:
      return RecordKind::Close;
  }
  return RecordKind::Ident;
}

// The flag of a Punct record.
constexpr uint8_t spacing_code(Spacing s) {
  return s == Spacing::Joint ? RILLOW_SPACING_JOINT : RILLOW_SPACING_ALONE;
}

// The flag of an Open or Close record.
constexpr uint8_t delimiter_code(Delimiter d) {
  switch (d) {
    case Delimiter::Parenthesis:
      return RILLOW_DELIM_PARENTHESIS;
    case Delimiter::Brace:
      return RILLOW_DELIM_BRACE;
    case Delimiter::Bracket:
      return RILLOW_DELIM_BRACKET;
    case Delimiter::None:
      return RILLOW_DELIM_NONE;
  }
  return RILLOW_DELIM_NONE;
}

// The edge code of an output record's flag, before its shift.
constexpr uint8_t edge_code(SpanEdge e) {
  switch (e) {
    case SpanEdge::Whole:
      return RILLOW_EDGE_WHOLE;
    case SpanEdge::End:
      return RILLOW_EDGE_END;
    case SpanEdge::EndAtLineBreak:
      return RILLOW_EDGE_END_AT_LINE_BREAK;
  }
  return RILLOW_EDGE_WHOLE;
}

// An output record's flag holds its span's edge code from this bit up.
constexpr unsigned kEdgeShift = RILLOW_EDGE_SHIFT;

// Bytes of a record before its text: kind, flag and the text's length on
// input; kind, flag, span, ctxt, origin and the text's length on output.
constexpr size_t kInputRecordHead = 6;
constexpr size_t kOutputRecordHead = 18;

// A malformed input buffer.
class MalformedRecords : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The delimiter of an Open or Close record's flag; throws MalformedRecords
// for a code without one.
constexpr Delimiter delimiter_of(uint8_t code) {
  switch (code) {
    case RILLOW_DELIM_PARENTHESIS:
      return Delimiter::Parenthesis;
    case RILLOW_DELIM_BRACE:
      return Delimiter::Brace;
    case RILLOW_DELIM_BRACKET:
      return Delimiter::Bracket;
    case RILLOW_DELIM_NONE:
      return Delimiter::None;
    default:
      throw MalformedRecords("bad delimiter code");
  }
}

// One expansion function: stream_inner or try_stream_inner.
using ExpandFn = Expansion (*)(const TokenStream& input);

// Decodes input records into a stream whose record i has the span i + 1.
// Throws MalformedRecords for a malformed buffer (truncated record, unknown
// kind or flag, bad text, unbalanced groups).
TokenStream decode_input(const uint8_t* data, size_t len);

// Encodes `ts` as input records, as the Rust proc-macro crate encodes the
// compiler's tokens: the inverse of decode_input, for the tests, fuzzers and
// benchmarks that drive the C entry point with lexed tokens.
inline std::vector<uint8_t> encode_input(const TokenStream& ts) {
  std::vector<uint8_t> out;
  for (const Token& t : ts) {
    uint8_t flag = 0;
    std::string_view text;
    switch (t.kind) {
      case TokenKind::Ident:
      case TokenKind::Literal:
        text = t.text;
        break;
      case TokenKind::Punct:
        flag = spacing_code(t.spacing);
        text = std::string_view(&t.ch, 1);
        break;
      case TokenKind::Open:
      case TokenKind::Close:
        flag = delimiter_code(t.delim);
        break;
    }
    out.push_back(static_cast<uint8_t>(record_kind(t.kind)));
    out.push_back(flag);
    auto len = static_cast<uint32_t>(text.size());
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(len >> shift));
    out.insert(out.end(), text.begin(), text.end());
  }
  return out;
}

// Encodes `output` as output records. A token whose context is that of an
// input token and which is still an unchanged copy of it (same kind, text,
// spacing or delimiter) goes out as that origin, at its own position;
// otherwise it goes out as a new token with its text. Throws
// std::logic_error for an unbalanced stream or an unknown span id (a
// template placeholder included).
std::vector<uint8_t> encode_output(const TokenStream& input, const TokenStream& output);

// The whole of rillow_expand with the expansion function passed in: decodes,
// runs `fn`, encodes, and turns every exception into RILLOW_INTERNAL_ERROR.
// Always leaves `*out` owning a buffer (possibly empty) for rillow_buffer_free.
int expand(ExpandFn fn, const uint8_t* input, size_t input_len, RillowBuffer* out) noexcept;

}  // namespace rillow::wire
