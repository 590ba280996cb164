// Where the expansion's tokens stand and whose context they have: the
// lowerings at the user's constructs, the envelope around the body, the
// generated code in the context of the runtime path's group.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "expand.hpp"
#include "syntax/lexer.hpp"
#include "syntax/token.hpp"

namespace rillow {
namespace {

// "line:col" of the span id `id`, or "cs" for the call site.
std::string where(uint32_t id, const SourceMap& map) {
  std::optional<SpanLoc> loc = map.loc(Span{id});
  if (!loc) return "cs";
  return std::to_string(loc->line) + ":" + std::to_string(loc->col);
}

// The text of `t` followed by "@position", and "/context" when the context
// is another span's (as rillow-expand --spans prints it). A Close prints
// only its delimiter: a group has one span.
std::string placed(const Token& t, const SourceMap& map) {
  std::string s;
  switch (t.kind) {
    case TokenKind::Ident:
    case TokenKind::Literal:
      s = t.text.str();
      break;
    case TokenKind::Punct:
      s = std::string(1, t.ch);
      break;
    case TokenKind::Open:
    case TokenKind::Close: {
      static constexpr const char* kDelims[4][2] = {{"(", ")"}, {"{", "}"}, {"[", "]"}, {"<", ">"}};
      bool open = t.kind == TokenKind::Open;
      s = kDelims[static_cast<int>(t.delim)][open ? 0 : 1];
      if (!open) return s;
      break;
    }
  }
  s += "@" + where(t.span.id, map);
  if (t.span.ctxt != t.span.id) s += "/" + where(t.span.ctxt, map);
  return s;
}

// The expansion of `src` (the runtime path's group, then the body), lexed on
// one line with a span per token, every token placed.
std::vector<std::string> expand_placed(std::string_view src, bool is_try = false) {
  SourceMap map;
  LexOutcome l = lex(src, map);
  EXPECT_TRUE(l.ok()) << src;
  Expansion e = is_try ? try_stream_inner(l.tokens) : stream_inner(l.tokens);
  EXPECT_FALSE(e.aborted) << e.abort_message;
  std::vector<std::string> out;
  for (const Token& t : e.tokens) out.push_back(placed(t, map));
  return out;
}

// The placed tokens of `all` from the first token equal to `from`, `n` of
// them, joined by spaces ("" if `from` is not there).
std::string run_from(const std::vector<std::string>& all, std::string_view from, size_t n) {
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] != from) continue;
    std::string s;
    for (size_t j = i; j < all.size() && j < i + n; ++j) s += (j == i ? "" : " ") + all[j];
    return s;
  }
  return "";
}

// Columns of "(::rillow) " (the group is at 1:1, its `(` the context of the
// generated code); the body starts at column 12.
constexpr std::string_view kPath = "(::rillow) ";

TEST(Spans, YieldStandsAtTheYield) {
  //                            12    18
  auto out = expand_placed(std::string(kPath) + "yield 1;");
  // The guard and the sender, then the send; the value is the user's.
  EXPECT_EQ(run_from(out, "{@1:12/1:1", 4), "{@1:12/1:1 if@1:12/1:1 false@1:12/1:1 {@1:12/1:1");
  EXPECT_EQ(run_from(out, "&@1:12/1:1", 10),
            "&@1:12/1:1 __yield_tx@1:12/1:1 } .@1:12/1:1 send@1:12/1:1 (@1:12/1:1 1@1:18 ) "
            ".@1:12/1:1 await@1:12/1:1");
  // The value of a bare `yield` stands there too.
  out = expand_placed(std::string(kPath) + "yield 1; yield;");
  EXPECT_EQ(run_from(out, "send@1:21/1:1", 3), "send@1:21/1:1 (@1:21/1:1 (@1:21/1:1");
}

TEST(Spans, QuestionMarkStandsAtTheQuestionMark) {
  //                                    20
  auto out = expand_placed(std::string(kPath) + "let x = f()?;");
  EXPECT_EQ(run_from(out, "match@1:23/1:1", 1), "match@1:23/1:1");
  EXPECT_EQ(run_from(out, "identity@1:23/1:1", 5), "identity@1:23/1:1 (@1:23/1:1 f@1:20 (@1:21 )");
  EXPECT_EQ(run_from(out, "Err@1:23/1:1", 3), "Err@1:23/1:1 (@1:23/1:1 e@1:23/1:1");
}

TEST(Spans, QuestionMarkAtTheEdgeOfALetIsTheUsers) {
  // The `match` and its braces have the span of the `?` itself, at either
  // edge of a `let` initializer; elsewhere the generated code's context.
  struct Case {
    const char* body;
    const char* match;   // the `match` token
    const char* braces;  // the arms' group, after the scrutinee's last token
  };
  const Case cases[] = {
      {"if let Some(x) = f()? && x > 0 {}", "match@1:32", "{@1:32"},
      {"while let Some(x) = f()? {}", "match@1:35", "{@1:35"},
      {"if let Some(x) = f()?.g() && x {}", "match@1:32", "{@1:32"},
      {"if let Some(x) = 1 + f()? && x {}", "match@1:36", "{@1:36"},
      {"if let Some(x) = g(f()?) && x {}", "match@1:34/1:1", "{@1:34/1:1"},
      {"if f()? {}", "match@1:18/1:1", "{@1:18/1:1"},
      {"let Some(x) = f()? else { return; };", "match@1:29/1:1", "{@1:29/1:1"},
  };
  for (const Case& c : cases) {
    auto out = expand_placed(std::string(kPath) + c.body, true);
    std::string match = run_from(out, c.match, 1);
    EXPECT_EQ(match, c.match) << c.body;
    // The arms' group follows the scrutinee `:: core :: convert :: identity ( f ( ) )`.
    EXPECT_EQ(run_from(out, c.match, 16).substr(run_from(out, c.match, 15).size() + 1), c.braces)
        << c.body;
  }
}

TEST(Spans, ForAwaitStandsAtTheIteratedValue) {
  //                                  26
  auto out = expand_placed(std::string(kPath) + "for await x in s.items() { yield x; }");
  // The runtime path copied into the loop moves there with its own context.
  EXPECT_EQ(run_from(out, "next@1:27/1:1", 1), "next@1:27/1:1");
  std::string call = run_from(out, ":@1:27/1:2", 12);
  EXPECT_EQ(call,
            ":@1:27/1:2 :@1:27/1:3 rillow@1:27/1:4 :@1:27/1:1 :@1:27/1:1 __private@1:27/1:1 "
            ":@1:27/1:1 :@1:27/1:1 ForAwait@1:27/1:1 :@1:27/1:1 :@1:27/1:1 next@1:27/1:1");
  // So does the pin of the stream, where rustc points at what `pin!` makes.
  EXPECT_EQ(run_from(out, "pin@1:27/1:1", 6),
            "pin@1:27/1:1 :@1:27/1:1 :@1:27/1:1 pin@1:27/1:1 !@1:27/1:1 (@1:27/1:1");
  // The loop pattern and the body are the user's.
  EXPECT_EQ(run_from(out, "x@1:22", 1), "x@1:22");
}

TEST(Spans, EnvelopeAroundTheBody) {
  //                            12    18 20   25   30
  auto out = expand_placed(std::string(kPath) + "yield 1; yield 2;");
  // The async block spans the body: `async` at its first token, the block at
  // its last, both with the first token's context, whose edition decides the
  // block's captures; the probe, last, has that context too. The `async` for
  // a 2015 body is at the first token in the context of the generated code.
  // The block of the statements has the first token's span.
  EXPECT_EQ(run_from(out, "async_body@cs/1:1", 6),
            "async_body@cs/1:1 !@cs/1:1 (@cs/1:1 async@1:12 move@cs/1:1 {@1:28/1:12");
  EXPECT_EQ(run_from(out, "async@1:12/1:1", 8),
            "async@1:12/1:1 {@cs/1:1 } ,@cs/1:1 async@1:12 {@cs/1:1 } )");
  EXPECT_EQ(run_from(out, "'@cs/1:1", 5),
            "'@cs/1:1 __rillow_private_check_scope@cs/1:1 :@cs/1:1 {@cs/1:1 {@1:12");
  EXPECT_EQ(run_from(out, "{@1:12", 2), "{@1:12 ;@cs/1:1");
  // The rest stands at the call site, in the context of the runtime path's
  // group; the path keeps its own spans.
  EXPECT_EQ(run_from(out, "{@cs/1:1", 4), "{@cs/1:1 let@cs/1:1 (@cs/1:1 mut@cs/1:1");
  EXPECT_EQ(run_from(out, "Rillow@cs/1:1", 1), "Rillow@cs/1:1");
  EXPECT_EQ(run_from(out, ":@1:2", 3), ":@1:2 :@1:3 rillow@1:4");
}

TEST(Spans, EmptyBodyAndBareCallSite) {
  // Nothing to stand at: the envelope is at the call site, in the group's
  // context.
  auto out = expand_placed(std::string(kPath));
  EXPECT_EQ(run_from(out, "async_body@cs/1:1", 6),
            "async_body@cs/1:1 !@cs/1:1 (@cs/1:1 async@cs/1:1 move@cs/1:1 {@cs/1:1");
  // Every token but the path's (and the Closes, printed without a place).
  for (const std::string& t : out) {
    bool path = t == ":@1:2" || t == ":@1:3" || t == "rillow@1:4";
    if (t.find('@') != std::string::npos && !path) {
      EXPECT_EQ(t.substr(t.find('@')), "@cs/1:1") << t;
    }
  }
  // Input without spans (a template, a test) expands wholly at the call site.
  TokenStream input = lex("(::rillow) yield 1;").tokens;
  Expansion e = stream_inner(input);
  ASSERT_FALSE(e.aborted);
  for (const Token& t : e.tokens) EXPECT_TRUE(t.span.is_call_site()) << placed(t, SourceMap{});
}

}  // namespace
}  // namespace rillow
