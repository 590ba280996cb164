// The wire format between the Rust proc-macro crate and the engine: input
// decoding, output encoding, origins, and the exception guard.
#include "bridge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "expand.hpp"
#include "syntax/lexer.hpp"
#include "wire.hpp"

namespace rillow {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends a little-endian u32.
void put_u32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Appends one input record.
void put_record(Bytes& out, wire::RecordKind kind, uint8_t flag, std::string_view text) {
  out.push_back(static_cast<uint8_t>(kind));
  out.push_back(flag);
  put_u32(out, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// Input records for Rust source text.
Bytes input_records(std::string_view src) {
  LexOutcome lexed = lex(src);
  EXPECT_TRUE(lexed.ok()) << src;
  return wire::encode_input(lexed.tokens);
}

// One decoded output record.
struct OutRecord {
  wire::RecordKind kind = wire::RecordKind::Ident;
  uint8_t flag = 0;
  uint32_t span = 0;
  uint32_t ctxt = 0;
  uint32_t origin = 0;
  std::string text;
};

// Parses output records; fails the test on a malformed buffer.
std::vector<OutRecord> output_records(const RillowBuffer& buf) {
  std::vector<OutRecord> out;
  size_t pos = 0;
  auto u32 = [&]() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{buf.data[pos++]} << (8 * i);
    return v;
  };
  while (pos < buf.len) {
    if (buf.len - pos < wire::kOutputRecordHead) {
      ADD_FAILURE() << "truncated output record";
      break;
    }
    OutRecord r;
    r.kind = static_cast<wire::RecordKind>(buf.data[pos++]);
    r.flag = buf.data[pos++];
    r.span = u32();
    r.ctxt = u32();
    r.origin = u32();
    uint32_t len = u32();
    if (buf.len - pos < len) {
      ADD_FAILURE() << "truncated output text";
      break;
    }
    r.text.assign(reinterpret_cast<const char*>(buf.data + pos), len);
    pos += len;
    out.push_back(std::move(r));
  }
  return out;
}

// The edge of an output flag's edge code.
SpanEdge edge_of(uint8_t code) {
  for (SpanEdge e : {SpanEdge::Whole, SpanEdge::End, SpanEdge::EndAtLineBreak}) {
    if (wire::edge_code(e) == code) return e;
  }
  ADD_FAILURE() << "bad edge code " << int{code};
  return SpanEdge::Whole;
}

// Rebuilds the output's tokens, resolving origins against the input the way
// the Rust side reuses the compiler's tokens (moved to their record's
// position).
TokenStream resolve(const std::vector<OutRecord>& records, const TokenStream& input) {
  TokenStream ts;
  for (const OutRecord& r : records) {
    SpanEdge edge = edge_of(static_cast<uint8_t>(r.flag >> wire::kEdgeShift));
    uint8_t flag = r.flag & ((1u << wire::kEdgeShift) - 1);
    Span span = Span{r.ctxt}.located_at(Span{r.span}.at_edge(edge));
    if (r.origin != 0) {
      Token t = input[r.origin - 1];
      EXPECT_EQ(wire::record_kind(t.kind), r.kind);
      EXPECT_EQ(r.ctxt, r.origin);
      EXPECT_TRUE(r.text.empty());
      t.span = span;
      ts.push(std::move(t));
      continue;
    }
    switch (r.kind) {
      case wire::RecordKind::Ident:
        ts.push_ident(r.text, span);
        break;
      case wire::RecordKind::Literal:
        ts.push_literal(r.text, span);
        break;
      case wire::RecordKind::Punct:
        EXPECT_EQ(r.text.size(), 1u);
        ts.push_punct(r.text[0], flag == RILLOW_SPACING_JOINT ? Spacing::Joint : Spacing::Alone, span);
        break;
      case wire::RecordKind::Open:
        ts.open(wire::delimiter_of(flag), span);
        break;
      case wire::RecordKind::Close:
        ts.close(span);
        break;
      default:
        ADD_FAILURE() << "unknown output kind " << int{static_cast<uint8_t>(r.kind)};
    }
  }
  return ts;
}

// Owns an output buffer for the length of a test.
struct Out {
  RillowBuffer buf{nullptr, 0};
  ~Out() { rillow_buffer_free(&buf); }
  std::string text() const { return std::string(reinterpret_cast<const char*>(buf.data), buf.len); }
};

// Engines that stand in for the real one: the input as is, exceptions of
// every kind, an abort.
Expansion echo_input(const TokenStream& input) {
  Expansion e;
  e.tokens = input;
  return e;
}
Expansion throw_bad_alloc(const TokenStream&) { throw std::bad_alloc(); }
Expansion throw_runtime_error(const TokenStream&) { throw std::runtime_error("boom"); }
Expansion throw_int(const TokenStream&) { throw 42; }
Expansion throw_parse_error(const TokenStream&) { throw ParseError{"stray error", {}, {}}; }
Expansion abort_with_message(const TokenStream&) {
  Expansion e;
  e.aborted = true;
  e.abort_message = "explicit panic";
  return e;
}

// Runs the guarded expansion of `in` with the stand-in engine `fn`.
int run(wire::ExpandFn fn, const Bytes& in, Out& out) {
  return wire::expand(fn, in.data(), in.size(), &out.buf);
}

TEST(Wire, DecodesRecordsWithSpans) {
  Bytes in = input_records("(::rillow) f(a, 'x', b'y') {}");
  TokenStream ts = wire::decode_input(in.data(), in.size());
  ASSERT_TRUE(ts.balanced());
  EXPECT_EQ(to_string(ts), "( :: rillow ) f ( a , 'x' , b'y' ) { }");
  for (size_t i = 0; i < ts.size(); ++i) {
    EXPECT_EQ(ts[i].span.id, i + 1);
    EXPECT_EQ(ts[i].span.ctxt, i + 1);
  }
  EXPECT_EQ(ts[1].spacing, Spacing::Joint);
  EXPECT_EQ(ts[0].partner, 4u);
}

TEST(Wire, UnchangedTokensGoBackAsOrigins) {
  Bytes in = input_records("(p) x [1] ;");
  Out out;
  ASSERT_EQ(run(echo_input, in, out), RILLOW_OK);
  std::vector<OutRecord> recs = output_records(out.buf);
  ASSERT_EQ(recs.size(), 8u);
  for (size_t i = 0; i < recs.size(); ++i) {
    EXPECT_EQ(recs[i].origin, i + 1);
    EXPECT_EQ(recs[i].span, i + 1);
    EXPECT_EQ(recs[i].ctxt, i + 1);
    EXPECT_TRUE(recs[i].text.empty());
  }
}

// An engine that moves copied tokens and makes tokens from parts of input
// spans.
Expansion move_and_combine(const TokenStream& input) {
  Expansion e;
  e.tokens = input;
  auto& toks = e.tokens.tokens();
  toks[0].span = toks[0].span.located_at(input[2].span);       // `a` moved to `1`
  toks[1].span = Span::call_site().located_at(input[1].span);  // `+` keeps its place only
  e.tokens.push_ident("made", Span::call_site().resolved_at(input[2].span));
  e.tokens.push_literal("2", input[0].span.located_at(Span::call_site()));
  return e;
}

TEST(Wire, MovedCopiesKeepTheirOriginAndTokensCombineSpanParts) {
  Bytes in = input_records("a + 1");
  Out out;
  ASSERT_EQ(run(move_and_combine, in, out), RILLOW_OK);
  std::vector<OutRecord> recs = output_records(out.buf);
  ASSERT_EQ(recs.size(), 5u);
  // A copy moved elsewhere still names its origin, at its new position.
  EXPECT_EQ(recs[0].origin, 1u);
  EXPECT_EQ(recs[0].span, 3u);
  EXPECT_EQ(recs[0].ctxt, 1u);
  EXPECT_TRUE(recs[0].text.empty());
  // A token with the call site's context is made anew, at the position kept.
  EXPECT_EQ(recs[1].origin, 0u);
  EXPECT_EQ(recs[1].span, 2u);
  EXPECT_EQ(recs[1].ctxt, 0u);
  EXPECT_EQ(recs[1].text, "+");
  EXPECT_EQ(recs[2].origin, 3u);
  // Made tokens carry both parts as given: the context of `1`, the position
  // of the call site; and the reverse.
  EXPECT_EQ(recs[3].origin, 0u);
  EXPECT_EQ(recs[3].text, "made");
  EXPECT_EQ(recs[3].span, 0u);
  EXPECT_EQ(recs[3].ctxt, 3u);
  EXPECT_EQ(recs[4].origin, 0u);
  EXPECT_EQ(recs[4].span, 0u);
  EXPECT_EQ(recs[4].ctxt, 1u);
  EXPECT_EQ(recs[4].text, "2");
}

// An engine that edits copied tokens but forgets to clear their origins.
Expansion edit_copies(const TokenStream& input) {
  Expansion e;
  e.tokens = input;
  auto& toks = e.tokens.tokens();
  toks[0].text = "renamed";            // an Ident
  toks[1].spacing = Spacing::Joint;    // a Punct
  toks[2].span = Span::call_site();    // a Literal moved to the call site
  toks[3].delim = Delimiter::Bracket;  // an Open ...
  toks[4].delim = Delimiter::Bracket;  // ... and its Close
  return e;
}

TEST(Wire, EditedCopiesLoseTheirOrigin) {
  Bytes in = input_records("a + 1 ( ) b");
  Out out;
  ASSERT_EQ(run(edit_copies, in, out), RILLOW_OK);
  std::vector<OutRecord> recs = output_records(out.buf);
  ASSERT_EQ(recs.size(), 6u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(recs[i].origin, 0u) << i;
  EXPECT_EQ(recs[0].text, "renamed");
  EXPECT_EQ(recs[1].text, "+");
  EXPECT_EQ(recs[1].flag, 1);
  EXPECT_EQ(recs[2].text, "1");
  EXPECT_EQ(recs[2].span, 0u);
  EXPECT_EQ(recs[3].flag, static_cast<uint8_t>(Delimiter::Bracket));
  EXPECT_EQ(recs[3].span, 4u);  // a new group keeps the span it was given
  EXPECT_EQ(recs[5].origin, 6u);
}

// An engine that makes a token with a span the input never had.
Expansion unknown_span(const TokenStream& input) {
  Expansion e;
  e.tokens.push_ident("x", Span{static_cast<uint32_t>(input.size() + 1)});
  return e;
}

// An engine that lets a template's placeholder span out unresolved.
Expansion placeholder_span(const TokenStream&) {
  Expansion e;
  e.tokens.push_ident("x", Span::call_site().resolved_at(Span{Span::kAnchorEdition}));
  return e;
}

// An engine whose output is not balanced.
Expansion unbalanced_output(const TokenStream&) {
  Expansion e;
  Token open;
  open.kind = TokenKind::Open;
  e.tokens.tokens().push_back(open);
  return e;
}

TEST(Wire, ExceptionsAndBadOutputBecomeInternalErrors) {
  struct Case {
    wire::ExpandFn fn;
    const char* message_part;
  };
  const Case cases[] = {
      {throw_bad_alloc, "out of memory"}, {throw_runtime_error, "boom"},
      {throw_int, "unknown exception"},   {throw_parse_error, "stray error"},
      {unknown_span, "unknown span id"},  {placeholder_span, "unknown span id"},
      {unbalanced_output, "unbalanced"},
  };
  Bytes in = input_records("(p) x");
  for (const Case& c : cases) {
    Out out;
    EXPECT_EQ(run(c.fn, in, out), RILLOW_INTERNAL_ERROR) << c.message_part;
    EXPECT_NE(out.text().find(c.message_part), std::string::npos) << out.text();
  }
}

TEST(Wire, AbortCarriesTheMessage) {
  Out out;
  ASSERT_EQ(run(abort_with_message, input_records("x"), out), RILLOW_ABORT);
  EXPECT_EQ(out.text(), "explicit panic");
}

TEST(Wire, EmptyInputIsValid) {
  Out out;
  EXPECT_EQ(wire::expand(echo_input, nullptr, 0, &out.buf), RILLOW_OK);
  EXPECT_EQ(out.buf.len, 0u);
}

TEST(Wire, MalformedInputIsAnInternalError) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  auto rec = [](wire::RecordKind kind, uint8_t flag, std::string_view text) {
    Bytes b;
    put_record(b, kind, flag, text);
    return b;
  };
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
  };
  Bytes truncated_text = rec(wire::RecordKind::Ident, 0, "abc");
  truncated_text.pop_back();
  Bytes huge_len = {RILLOW_RECORD_IDENT, 0, 0xff, 0xff, 0xff, 0xff, 'a'};
  const Case cases[] = {
      {"half a header", {RILLOW_RECORD_IDENT, 0, 3}},
      {"text cut short", truncated_text},
      {"length past the end", huge_len},
      {"unknown kind", rec(static_cast<wire::RecordKind>(9), 0, "x")},
      {"empty identifier", rec(wire::RecordKind::Ident, 0, "")},
      {"identifier with a flag", rec(wire::RecordKind::Ident, 1, "x")},
      {"two-character punct", rec(wire::RecordKind::Punct, 0, "::")},
      {"letter as punct", rec(wire::RecordKind::Punct, 0, "a")},
      {"bad spacing", rec(wire::RecordKind::Punct, 2, "+")},
      {"bad delimiter", cat({rec(wire::RecordKind::Open, 4, ""), rec(wire::RecordKind::Close, 4, "")})},
      {"group with text", cat({rec(wire::RecordKind::Open, 0, "("), rec(wire::RecordKind::Close, 0, "")})},
      {"close without open", rec(wire::RecordKind::Close, 0, "")},
      {"open without close", rec(wire::RecordKind::Open, 1, "")},
      {"mismatched delimiters", cat({rec(wire::RecordKind::Open, 0, ""), rec(wire::RecordKind::Close, 2, "")})},
      {"crossed groups", cat({rec(wire::RecordKind::Open, 0, ""), rec(wire::RecordKind::Open, 1, ""),
                              rec(wire::RecordKind::Close, 0, ""), rec(wire::RecordKind::Close, 1, "")})},
  };
  for (const Case& c : cases) {
    Out out;
    EXPECT_EQ(run(echo_input, c.bytes, out), RILLOW_INTERNAL_ERROR) << c.what;
    EXPECT_NE(out.text().find("malformed token records"), std::string::npos) << c.what;
  }
  Out out;
  EXPECT_EQ(wire::expand(echo_input, nullptr, 5, &out.buf), RILLOW_INTERNAL_ERROR);
  EXPECT_EQ(wire::expand(echo_input, nullptr, 0, nullptr), RILLOW_INTERNAL_ERROR);
}

TEST(Wire, FreeingTwiceIsHarmless) {
  RillowBuffer buf{nullptr, 0};
  Bytes in = input_records("x");
  ASSERT_EQ(wire::expand(echo_input, in.data(), in.size(), &buf), RILLOW_OK);
  ASSERT_NE(buf.data, nullptr);
  rillow_buffer_free(&buf);
  EXPECT_EQ(buf.data, nullptr);
  EXPECT_EQ(buf.len, 0u);
  rillow_buffer_free(&buf);
  rillow_buffer_free(nullptr);
}

// The lexed tokens of `src` with the spans and origins the bridge gives them.
TokenStream as_bridged(std::string_view src) {
  Bytes in = input_records(src);
  return wire::decode_input(in.data(), in.size());
}

TEST(Bridge, RoundTripMatchesTheEngine) {
  // Both forms, through the C entry point: the decoded output, with origins
  // resolved against the input, is exactly what the engine returns.
  const char* bodies[] = {
      "(::rillow) yield 1;",
      "(crate) let x = f()?; for await y in s { yield (x, y); }",
      "(p) vec![yield [1], 2]; if a { yield; }",
      "(p) let y = ;",             // a compile error instead of an envelope
      "(p) let x = 1 let y = 2;",  // errors just after a token
      "(p) fn f {}",
  };
  for (const char* src : bodies) {
    for (int is_try : {0, 1}) {
      Bytes in = input_records(src);
      Out out;
      ASSERT_EQ(rillow_expand(is_try, in.data(), in.size(), &out.buf), RILLOW_OK) << src;
      TokenStream input = as_bridged(src);
      Expansion direct = is_try ? try_stream_inner(input) : stream_inner(input);
      ASSERT_FALSE(direct.aborted);
      TokenStream back = resolve(output_records(out.buf), input);
      EXPECT_TRUE(back.balanced());
      EXPECT_EQ(to_string(back), to_string(direct.tokens)) << src;
      ASSERT_EQ(back.size(), direct.tokens.size());
      for (size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].span, direct.tokens[i].span) << src << " token " << i;
      }
    }
  }
}

TEST(Bridge, ErrorsJustAfterATokenCarryTheEdge) {
  // (p) let x = 1 let y = 2;  records: 1 `(`, 2 p, 3 `)`, 4 let, 5 x, 6 `=`,
  // 7 `1`, 8 let. A missing `;` is placed after `1` when a line break
  // follows it, else at the next token; missing parameters after the name.
  struct Case {
    const char* src;
    uint32_t after;
    SpanEdge edge;
  } cases[] = {
      {"(p) let x = 1 let y = 2;", 7, SpanEdge::EndAtLineBreak},
      {"(p) fn f {}", 5, SpanEdge::End},
      {"(p) let y = ;", 7, SpanEdge::Whole},
  };
  for (const Case& c : cases) {
    Bytes in = input_records(c.src);
    Out out;
    ASSERT_EQ(rillow_expand(0, in.data(), in.size(), &out.buf), RILLOW_OK) << c.src;
    std::vector<OutRecord> recs = output_records(out.buf);
    // compile_error ! { "message" }, all five at the same place.
    ASSERT_EQ(recs.size(), 5u) << c.src;
    EXPECT_EQ(recs[0].text, "compile_error");
    for (const OutRecord& r : recs) {
      EXPECT_EQ(r.span, c.after) << c.src;
      EXPECT_EQ(r.flag >> wire::kEdgeShift, wire::edge_code(c.edge)) << c.src;
    }
    EXPECT_EQ(recs[1].flag & ((1u << wire::kEdgeShift) - 1), RILLOW_SPACING_ALONE) << "the `!` is alone";
  }
}

TEST(Bridge, UnchangedInputTokensComeBackAsOrigins) {
  // (::rillow) yield 1;  records: 1 `(`, 2 `:`, 3 `:`, 4 rillow, 5 `)`,
  // 6 yield, 7 `1`, 8 `;`.
  Bytes in = input_records("(::rillow) yield 1;");
  Out out;
  ASSERT_EQ(rillow_expand(0, in.data(), in.size(), &out.buf), RILLOW_OK);
  std::vector<OutRecord> recs = output_records(out.buf);
  // The runtime path is copied three times into the envelope and once into
  // the lowered `yield`; the yielded value once. Every copy refers to its
  // input record instead of carrying text.
  int path_copies = 0;
  int value_copies = 0;
  for (size_t i = 0; i < recs.size(); ++i) {
    if (recs[i].origin == 2 && i + 2 < recs.size() && recs[i + 1].origin == 3 &&
        recs[i + 2].origin == 4) {
      ++path_copies;
    }
    if (recs[i].origin == 7) {
      ++value_copies;
      EXPECT_EQ(recs[i].kind, wire::RecordKind::Literal);
    }
    if (recs[i].origin != 0) {
      EXPECT_TRUE(recs[i].text.empty());
    }
    EXPECT_NE(recs[i].origin, 6u) << "the lowered `yield` keyword came back";
  }
  EXPECT_EQ(path_copies, 4);
  EXPECT_EQ(value_copies, 1);
}

TEST(Bridge, AbortsReachTheCaller) {
  struct Case {
    const char* src;
    const char* message;
  };
  const Case cases[] = {
      {"", "called `Option::unwrap()` on a `None` value"},
      {"x (p)", "explicit panic"},
  };
  for (const Case& c : cases) {
    Bytes in = input_records(c.src);
    for (int is_try : {0, 1}) {
      Out out;
      EXPECT_EQ(rillow_expand(is_try, in.data(), in.size(), &out.buf), RILLOW_ABORT) << c.src;
      EXPECT_EQ(out.text(), c.message);
    }
  }
}

TEST(Bridge, MalformedInputThroughTheEntryPoint) {
  Bytes in = input_records("(p) { yield 1; }");
  in.resize(in.size() - 6);  // drop the final Close record
  Out out;
  EXPECT_EQ(rillow_expand(0, in.data(), in.size(), &out.buf), RILLOW_INTERNAL_ERROR);
  EXPECT_NE(out.text().find("malformed token records"), std::string::npos);
}

}  // namespace
}  // namespace rillow
