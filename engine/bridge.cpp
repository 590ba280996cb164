// The C entry points of bridge.h, the only calls the Rust proc-macro crate
// makes into the engine.
#include "bridge.h"

#include <cstdlib>

#include "expand.hpp"
#include "stream_fn.hpp"
#include "wire.hpp"

// Any non-zero `is_try` selects the fallible form.
extern "C" int rillow_expand(int is_try, const uint8_t* input, size_t input_len,
                             RillowBuffer* out) {
  return rillow::wire::expand(is_try != 0 ? &rillow::try_stream_inner : &rillow::stream_inner,
                              input, input_len, out);
}

// Any non-zero `is_try` selects try_stream_fn.
extern "C" int rillow_expand_fn(int is_try, const uint8_t* input, size_t input_len,
                                RillowBuffer* out) {
  return rillow::wire::expand(is_try != 0 ? &rillow::try_stream_fn : &rillow::stream_fn, input,
                              input_len, out);
}

// Buffers are filled with malloc (wire.cpp), so free releases them.
extern "C" void rillow_buffer_free(RillowBuffer* buf) {
  if (buf == nullptr) return;
  std::free(buf->data);
  buf->data = nullptr;
  buf->len = 0;
}
