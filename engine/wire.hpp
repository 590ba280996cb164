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

// Record kinds on the wire.
enum RecordKind : uint8_t { kIdent = 0, kPunct = 1, kLiteral = 2, kOpen = 3, kClose = 4 };

// An output record's flag holds its span's SpanEdge from this bit up.
constexpr unsigned kEdgeShift = 4;

// A malformed input buffer.
class MalformedRecords : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One expansion function: stream_inner or try_stream_inner.
using ExpandFn = Expansion (*)(const TokenStream& input);

// Decodes input records into a stream whose record i has the span i + 1.
// Throws MalformedRecords for a malformed buffer (truncated record, unknown
// kind or flag, bad text, unbalanced groups).
TokenStream decode_input(const uint8_t* data, size_t len);

// Encodes `output` as output records. A token whose context is that of an
// input token and which is still an unchanged copy of it (same kind, text,
// spacing or delimiter) goes out as that origin, at its own position;
// otherwise it goes out as a new token with its text. Throws
// std::logic_error for an unbalanced stream or an unknown span id (a
// template placeholder included).
std::vector<uint8_t> encode_output(const TokenStream& input, const TokenStream& output);

// Punctuation characters a compiler Punct may hold.
bool is_punct_char(char c);

// The whole of rillow_expand with the expansion function passed in: decodes,
// runs `fn`, encodes, and turns every exception into RILLOW_INTERNAL_ERROR.
// Always leaves `*out` owning a buffer (possibly empty) for rillow_buffer_free.
int expand(ExpandFn fn, const uint8_t* input, size_t input_len, RillowBuffer* out) noexcept;

}  // namespace rillow::wire
