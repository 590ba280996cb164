// Hostile bodies (hostile.hpp): each expands or gives an ordinary
// compile error, in both forms and through the C boundary, with balanced
// output; the nesting limits hold for every delimiter kind at every depth; an
// exception inside the engine stops at the boundary. Time and memory are
// measured by bench/stress.sh, not here.
#include "hostile.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "bridge.h"
#include "contract.hpp"
#include "expand.hpp"
#include "syntax/lexer.hpp"
#include "syntax/parser.hpp"
#include "syntax/token.hpp"
#include "syntax/tree.hpp"
#include "wire.hpp"

namespace rillow {
namespace hostile {

// Names a case in test output.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Chain& c, std::ostream* os) { *os << c.name; }

}  // namespace hostile

namespace {

using hostile::Outcome;

// The message of the first `compile_error!` in `ts`, or "" if it has none.
std::string compile_error_message(const TokenStream& ts) {
  for (size_t i = 0; i + 2 < ts.size(); ++i) {
    if (ts[i].is_ident("compile_error") && ts[i + 1].is_punct('!') && ts[i + 2].is_open() &&
        i + 3 < ts.size() && ts[i + 3].is_literal()) {
      return ts[i + 3].text.str();
    }
  }
  return "";
}

// Number of sends in `ts` (contract::is_send_at): the lowered `yield`s and
// `?`s, and the dummy.
size_t sends(const TokenStream& ts) {
  size_t n = 0;
  for (size_t i = 0; i < ts.size(); ++i) n += contract::is_send_at(ts, i) ? 1 : 0;
  return n;
}

// `(::rillow)` followed by `body`: an inner macro's input.
TokenStream with_path(const TokenStream& body) {
  TokenStream input = hostile::lexed("(::rillow)");
  input.append(body);
  return input;
}

// Runs `input` through rillow_expand; returns the status and fills `message`
// for a non-OK status.
int through_bridge(int is_try, const TokenStream& input, std::string& message) {
  std::vector<uint8_t> in = wire::encode_input(input);
  RillowBuffer out{nullptr, 0};
  int status = rillow_expand(is_try, in.data(), in.size(), &out);
  message.clear();
  if (status != RILLOW_OK && out.data != nullptr) {
    message.assign(reinterpret_cast<const char*>(out.data), out.len);
  }
  rillow_buffer_free(&out);
  return status;
}

// Expands `body` in both forms and checks that the outcome is `want`, the
// output balanced, and the boundary reports no internal error. A compile error
// must be the nesting limit's; an expansion must keep `yield` lowered.
void expect_outcome(const TokenStream& body, Outcome want, const std::string& what) {
  TokenStream input = with_path(body);
  for (bool is_try : {false, true}) {
    SCOPED_TRACE(what + (is_try ? " (try_stream_inner)" : " (stream_inner)"));
    Expansion e = is_try ? try_stream_inner(input) : stream_inner(input);
    ASSERT_FALSE(e.aborted) << e.abort_message;
    EXPECT_TRUE(well_formed(e.tokens));
    std::string error = compile_error_message(e.tokens);
    if (want == Outcome::CompileError) {
      EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "");
      EXPECT_GE(sends(e.tokens), 1u);
    }
    std::string message;
    EXPECT_EQ(through_bridge(is_try ? 1 : 0, input, message), RILLOW_OK) << message;
  }
}

class HostileTable : public ::testing::TestWithParam<hostile::Case> {};

TEST_P(HostileTable, ExpandsOrGivesACompileError) {
  const hostile::Case& c = GetParam();
  expect_outcome(c.make(c.test_n), c.outcome, c.name);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileTable, ::testing::ValuesIn(hostile::kCases),
                         [](const ::testing::TestParamInfo<hostile::Case>& info) {
                           return std::string(info.param.name);
                         });

// Depths around and far beyond the parser's limit.
constexpr size_t kDepths[] = {1, 2, 3, 10, 100, 300, 500, 900, 999, 1000, 1001, 1100, 2000, 5000};

// Below a few hundred levels a nest expands; far past the limit it is the
// limit's compile error; near the limit either, but never anything else.
Outcome expected_at(size_t depth) {
  return depth <= 300 ? Outcome::Expands : Outcome::CompileError;
}

// Every delimiter kind, invisible groups included, and all of them in turn.
struct Nesting {
  const char* name;
  Delimiter delim;
  bool mixed;
};
constexpr Nesting kNestings[] = {{"parens", Delimiter::Parenthesis, false},
                                 {"braces", Delimiter::Brace, false},
                                 {"brackets", Delimiter::Bracket, false},
                                 {"invisible", Delimiter::None, false},
                                 {"mixed", Delimiter::None, true}};

// Expands `body` and checks it against `expected_at(depth)` unless the depth
// is near the limit, where only balance and the absence of aborts and
// internal errors are required.
void expect_at_depth(const TokenStream& body, size_t depth, const std::string& what) {
  if (depth <= 300 || depth >= 2000) {
    expect_outcome(body, expected_at(depth), what);
    return;
  }
  TokenStream input = with_path(body);
  Expansion e = stream_inner(input);
  ASSERT_FALSE(e.aborted) << what << ": " << e.abort_message;
  EXPECT_TRUE(well_formed(e.tokens)) << what;
  std::string error = compile_error_message(e.tokens);
  if (!error.empty()) {
    EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
  }
  std::string message;
  EXPECT_EQ(through_bridge(0, input, message), RILLOW_OK) << what << ": " << message;
}

TEST(HostileDepth, EveryDelimiterAtEveryDepthAroundAYieldedValue) {
  for (const Nesting& n : kNestings) {
    for (size_t depth : kDepths) {
      TokenStream body = hostile::nest("yield", depth, n.delim, n.mixed, "1", ";");
      // Braces hold a block, brackets an array: both still a value to yield.
      expect_at_depth(body, depth, std::string(n.name) + " x" + std::to_string(depth));
    }
  }
}

TEST(HostileDepth, EveryDelimiterAtEveryDepthInMacroTokens) {
  // Macro tokens are scanned, not parsed, so any depth expands; the `yield`
  // at the bottom is lowered whatever the groups above it.
  for (const Nesting& n : kNestings) {
    for (size_t depth : kDepths) {
      TokenStream body = hostile::nest("m!", depth, n.delim, n.mixed, "yield 1", ";");
      if (!n.mixed && n.delim == Delimiter::None) {
        // An invisible group is not a macro's delimiter: `m! ⟦...⟧` is a
        // syntax error, wrap it in parentheses.
        TokenStream wrapped = hostile::lexed("m!");
        wrapped.open(Delimiter::Parenthesis);
        wrapped.append(body, 2, body.size() - 1);
        wrapped.close();
        wrapped.append(hostile::lexed(";"));
        body = wrapped;
      }
      expect_outcome(body, Outcome::Expands,
                     std::string("m! ") + n.name + " x" + std::to_string(depth));
    }
  }
}

// ---- chains that are flat in the source ------------------------------------------

// Number of tokens of `ts` that are the identifier `name`.
size_t count_ident(const TokenStream& ts, const char* name) {
  size_t n = 0;
  for (const Token& t : ts) n += t.is_ident(name) ? 1 : 0;
  return n;
}

// Number of `?` tokens of `ts`.
size_t count_question_marks(const TokenStream& ts) {
  size_t n = 0;
  for (const Token& t : ts) n += t.is_punct('?') ? 1 : 0;
  return n;
}

class ChainTable : public ::testing::TestWithParam<hostile::Chain> {};

// Every kind of chain, 10^4 links long, parses and prints back exactly, and
// expands in both forms and through the C boundary: a chain without `?` comes
// out token for token as it went in (spans included), a chain of `?` with
// every `?` lowered. At 10^5 links, the same in the plain form: no walk over
// its tree (as deep as the chain is long) recurses per link, or that many
// links would overflow the stack.
TEST_P(ChainTable, ParsesExpandsAndPrintsBack) {
  const hostile::Chain& c = GetParam();
  for (size_t n : {size_t{10000}, size_t{100000}}) {
    bool full = n == 10000;
    SCOPED_TRACE(std::string(c.name) + " x" + std::to_string(n));
    TokenStream body = hostile::chain_stmt(c, n);
    {
      Tree tree;
      ParseOutcome parsed = parse_stmts(tree, body);
      ASSERT_TRUE(parsed.ok()) << parsed.error->message;
      TokenStream printed = tree.print(parsed.node);
      EXPECT_EQ(printed.size(), body.size());
      EXPECT_TRUE(same_tokens_at(printed, 0, body));
    }
    size_t tries = count_question_marks(body);
    TokenStream input = with_path(body);
    for (bool is_try : {false, true}) {
      if (is_try && !full) continue;
      SCOPED_TRACE(is_try ? "try_stream_inner" : "stream_inner");
      Expansion e = is_try ? try_stream_inner(input) : stream_inner(input);
      ASSERT_FALSE(e.aborted) << e.abort_message;
      EXPECT_TRUE(well_formed(e.tokens));
      EXPECT_EQ(compile_error_message(e.tokens), "");
      contract::BodyInEnvelope in_envelope = contract::find_body(e.tokens);
      ASSERT_TRUE(in_envelope.found);
      TokenStream stmts = e.tokens.slice(in_envelope.begin, in_envelope.end);
      if (tries == 0) {
        // The never-taken send that gives the channel its type, then the body.
        ASSERT_GE(stmts.size(), body.size());
        EXPECT_TRUE(same_tokens_at(stmts, stmts.size() - body.size(), body));
        EXPECT_EQ(count_ident(stmts, contract::kSender), 1u);
      } else {
        EXPECT_EQ(count_question_marks(stmts), 0u);
        EXPECT_EQ(count_ident(stmts, "match"), tries);
        EXPECT_EQ(count_ident(stmts, contract::kSender), tries + 1);
      }
      if (!full) continue;
      std::string message;
      EXPECT_EQ(through_bridge(is_try ? 1 : 0, input, message), RILLOW_OK) << message;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Chains, ChainTable, ::testing::ValuesIn(hostile::kChains),
                         [](const ::testing::TestParamInfo<hostile::Chain>& info) {
                           return std::string(info.param.name);
                         });

// ---- exceptions inside the engine ----------------------------------------------
// The test build defines RILLOW_TEST_HOOKS: the identifiers below make the
// parser throw when it consumes them (engine/test_hooks.hpp).

struct Fault {
  const char* ident;
  const char* message;  // part of the boundary's internal-error message
};
constexpr Fault kFaults[] = {{"__rillow_test_throw_bad_alloc", "out of memory"},
                             {"__rillow_test_throw_logic_error", "injected by a test hook"},
                             {"__rillow_test_throw_int", "unknown exception"}};

// Bodies where the identifier is reached deep in the front end's parse, or by
// the rewriter parsing a `yield` inside macro tokens (and, nested, inside the
// tokens of a macro inside a `yield` value).
const char* const kFaultBodies[] = {
    "$",
    "let v = ((([$])));",
    "for x in s { match x { Some(y) => { yield || $; } _ => {} } }",
    "m!(a, b, yield $);",
    "m!(yield n!(yield [$]));",
    "async move { loop { yield $?; } }",
};

TEST(HostileBoundary, ExceptionsInsideTheEngineBecomeInternalErrors) {
  for (const Fault& f : kFaults) {
    for (std::string body : kFaultBodies) {
      body.replace(body.find('$'), 1, f.ident);
      SCOPED_TRACE(body);
      for (int is_try : {0, 1}) {
        std::string message;
        EXPECT_EQ(through_bridge(is_try, with_path(hostile::lexed(body)), message),
                  RILLOW_INTERNAL_ERROR);
        EXPECT_NE(message.find(f.message), std::string::npos) << message;
      }
    }
  }
}

TEST(HostileBoundary, HookIdentifiersDoNothingWhereNotParsed) {
  // In macro tokens without `yield`, and in a string, the identifier is never
  // parsed: the body expands, so the hook is confined to the parser.
  for (const char* body :
       {"m!(__rillow_test_throw_bad_alloc); yield 1;", "yield \"__rillow_test_throw_int\";"}) {
    SCOPED_TRACE(body);
    std::string message;
    EXPECT_EQ(through_bridge(0, with_path(hostile::lexed(body)), message), RILLOW_OK) << message;
  }
}

}  // namespace
}  // namespace rillow
