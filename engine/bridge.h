/* The compiler boundary: one C call that expands one macro invocation.
 *
 * Wire format, all integers little-endian.
 *
 * Input: one record per flat token, in order:
 *   u8  kind     RILLOW_RECORD_*: Ident, Punct, Literal, Open, Close.
 *   u8  flag     Punct: RILLOW_SPACING_* (joint or alone).
 *                Open/Close: RILLOW_DELIM_* (( ), { }, [ ], invisible).
 *                Ident/Literal: 0.
 *   u32 len      then `len` bytes of UTF-8 text: the identifier or literal
 *                text, the punctuation character (one of RILLOW_PUNCT_CHARS);
 *                0 for Open/Close.
 * Record i (0-based) implicitly has span id i + 1. The caller keeps the
 * spans: a token's span; an Open's group span; a Close's closing delimiter
 * span (Group::span_close).
 *
 * Output (status RILLOW_OK): one record per flat token:
 *   u8  kind, u8 flag   as above below bit RILLOW_EDGE_SHIFT; bits 4-5
 *                       say which part of the token at `span` the token is
 *                       placed at, a RILLOW_EDGE_* code. Bits 6-7 are 0.
 *   u32 span            where the token is: 0 = call site, else an input
 *                       span id
 *   u32 ctxt            whose hygiene and edition it has: 0 = call site,
 *                       else an input span id. The token's span is the span
 *                       of `ctxt` located at the span of `span`
 *                       (Span::located_at); the same span when both are equal.
 *   u32 origin          0 = a token the engine made; else the input record
 *                       (1-based) this token is an unchanged copy of, in
 *                       which case `ctxt` == `origin` and len is 0: reuse the
 *                       compiler's original token, moved to the span above
 *                       when `span` != `origin` or the edge is not 0.
 *   u32 len, bytes      text as above (empty when origin != 0 for Ident,
 *                       Punct and Literal).
 * An Open with origin != 0, `span` == `origin` and edge 0 whose contents up
 * to its Close are unchanged copies of the original group's contents
 * (consecutive origins, none moved) may be replaced by the original Group as
 * a whole.
 *
 * Output (status RILLOW_ABORT): UTF-8 message; the expansion must fail with
 * exactly this panic message.
 * Output (status RILLOW_INTERNAL_ERROR): UTF-8 description of an internal
 * failure (an exception inside the engine); also reported as a failed
 * expansion. Nothing ever unwinds out of rillow_expand.
 */
#ifndef RILLOW_BRIDGE_H
#define RILLOW_BRIDGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The codes of the wire format: each is defined here only. The engine's
 * C++ side builds its own types from them (wire.hpp, with static_asserts that
 * they fit the token model); the Rust proc-macro crate repeats them, and its
 * tests compare its constants with these. */

/* Status of rillow_expand. */
enum {
  RILLOW_OK = 0,
  RILLOW_ABORT = 1,
  RILLOW_INTERNAL_ERROR = 2
};

/* Record kinds: a record's first byte. */
enum {
  RILLOW_RECORD_IDENT = 0,
  RILLOW_RECORD_PUNCT = 1,
  RILLOW_RECORD_LITERAL = 2,
  RILLOW_RECORD_OPEN = 3,
  RILLOW_RECORD_CLOSE = 4
};

/* A Punct record's flag. */
enum {
  RILLOW_SPACING_ALONE = 0,
  RILLOW_SPACING_JOINT = 1
};

/* An Open or Close record's flag. */
enum {
  RILLOW_DELIM_PARENTHESIS = 0,
  RILLOW_DELIM_BRACE = 1,
  RILLOW_DELIM_BRACKET = 2,
  RILLOW_DELIM_NONE = 3
};

/* An output record's flag holds its edge code from this bit up. */
enum { RILLOW_EDGE_SHIFT = 4 };

/* Edge codes: which part of the token at an output record's `span` the
 * token is placed at. */
enum {
  /* The whole token. */
  RILLOW_EDGE_WHOLE = 0,
  /* The empty span just after it. */
  RILLOW_EDGE_END = 1,
  /* That empty span when a line break lies between the token and the next
   * input token (record `span` + 1), else the whole of that next token
   * (where rustc puts a missing `;`). */
  RILLOW_EDGE_END_AT_LINE_BREAK = 2
};

/* The characters a Punct record may hold. */
#define RILLOW_PUNCT_CHARS "=<>!~+-*/%^&|@.,;:#$?'"

typedef struct RillowBuffer {
  uint8_t* data;
  size_t len;
} RillowBuffer;

/* Expands one invocation. `is_try` selects try_stream_inner (1) or
 * stream_inner (0). On return `*out` owns a buffer that must be released with
 * rillow_buffer_free, whatever the status. */
int rillow_expand(int is_try, const uint8_t* input, size_t input_len, RillowBuffer* out);

/* Expands one invocation of the function forms: `is_try` selects
 * try_stream_fn_inner (1) or stream_fn_inner (0). The input is a group
 * holding the runtime path, a group holding the options, then the function's
 * tokens; records, status and output as for rillow_expand. */
int rillow_expand_fn(int is_try, const uint8_t* input, size_t input_len, RillowBuffer* out);

void rillow_buffer_free(RillowBuffer* buf);

#ifdef __cplusplus
}
#endif

#endif
