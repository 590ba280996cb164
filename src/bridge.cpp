// rillow_expand: the one C call the Rust proc-macro crate makes.
#include "bridge.h"

#include "lib.hpp"
#include "wire.hpp"

// Any non-zero `is_try` selects the fallible form.
extern "C" int rillow_expand(int is_try, const uint8_t* input, size_t input_len,
                             RillowBuffer* out) {
  return rillow::wire::expand(is_try != 0 ? &rillow::try_stream_inner : &rillow::stream_inner,
                              input, input_len, out);
}
