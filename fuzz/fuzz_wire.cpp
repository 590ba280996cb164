// Fuzz target: raw bytes as the compiler's token records (bridge.h), straight
// into rillow_expand. A buffer that decodes may expand, abort or give compile
// errors, but the only internal error allowed is the decoder's refusal of a
// malformed buffer; an OK output must itself be well-formed records.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "invariants.hpp"
#include "wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace rillow;
  for (int is_try : {0, 1}) {
    RillowBuffer out{nullptr, 0};
    int status = rillow_expand(is_try, data, size, &out);
    std::string_view bytes(reinterpret_cast<const char*>(out.data), out.len);
    if (status == RILLOW_INTERNAL_ERROR &&
        bytes.substr(0, 24) != std::string_view("malformed token records:")) {
      fuzz::violated("internal error for records that decode", std::string(bytes));
    }
    if (status == RILLOW_OK) {
      // Walk the output records: kind, flag, span, ctxt, origin, text; no
      // template placeholder may reach them (span ids beyond the input).
      size_t at = 0;
      int depth = 0;
      auto u32 = [&](size_t p) {
        return uint32_t{out.data[p]} | uint32_t{out.data[p + 1]} << 8 |
               uint32_t{out.data[p + 2]} << 16 | uint32_t{out.data[p + 3]} << 24;
      };
      while (at < out.len) {
        constexpr size_t head = wire::kOutputRecordHead;
        if (out.len - at < head) fuzz::violated("truncated output record");
        uint8_t kind = out.data[at];
        uint32_t len = u32(at + 14);
        bool known = kind == RILLOW_RECORD_IDENT || kind == RILLOW_RECORD_PUNCT ||
                     kind == RILLOW_RECORD_LITERAL || kind == RILLOW_RECORD_OPEN ||
                     kind == RILLOW_RECORD_CLOSE;
        if (!known || out.len - at - head < len) fuzz::violated("bad output record");
        if (u32(at + 2) > size || u32(at + 6) > size) fuzz::violated("span id beyond the input");
        if (kind == RILLOW_RECORD_OPEN) ++depth;
        if (kind == RILLOW_RECORD_CLOSE && --depth < 0) fuzz::violated("unbalanced output records");
        at += head + len;
      }
      if (depth != 0) fuzz::violated("unbalanced output records");
    }
    rillow_buffer_free(&out);
  }
  return 0;
}
