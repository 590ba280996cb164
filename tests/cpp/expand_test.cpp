// Expansion of stream bodies. Each table case's output is compared with the
// expected output written out in tests/cpp/expect/Expand*.txt (the statements
// inside the envelope, laid out one per line; scripts/update-expect.sh
// rewrites them when a change is meant); the envelope itself is written out
// whole for the front end's cases and must be the same around every body.
#include "expand.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contract.hpp"
#include "expect.hpp"
#include "lexed.hpp"
#include "syntax/error.hpp"
#include "syntax/lexer.hpp"
#include "syntax/parser.hpp"
#include "syntax/token.hpp"
#include "syntax/walk.hpp"

namespace rillow {
namespace {

// ---- running an expansion ------------------------------------------------------

using testing::lexed;

// `(crate_path)` and the tokens of `body`, as the bridge hands them over.
TokenStream input_of(std::string_view body, std::string_view crate_path = "::rillow") {
  TokenStream input;
  input.open(Delimiter::Parenthesis);
  input.append(lexed(crate_path));
  input.close();
  input.append(lexed(body));
  return input;
}

// The expansion of `body` behind the runtime path `crate_path`.
Expansion expand(std::string_view body, bool is_try = false,
                 std::string_view crate_path = "::rillow") {
  TokenStream input = input_of(body, crate_path);
  return is_try ? try_stream_inner(input) : stream_inner(input);
}

// The tokens `before $(inner) after` where `$(..)` is an invisible group (a
// macro_rules! capture), expanded in the plain form.
Expansion expand_grouped(std::string_view before, std::string_view inner, std::string_view after) {
  TokenStream input = input_of(before);
  input.open(Delimiter::None);
  input.append(lexed(inner));
  input.close();
  input.append(lexed(after));
  return stream_inner(input);
}

// ---- reading an expansion -----------------------------------------------------------

// An expansion's output split at the block of its envelope that holds the
// lowered statements (contract::find_body).
struct Split {
  bool found = false;
  std::string outside;  // the envelope: everything but the block's contents
  size_t begin = 0;     // the block's contents, [begin, end) of the output
  size_t end = 0;
};

Split split_envelope(const TokenStream& ts) {
  Split s;
  contract::BodyInEnvelope body = contract::find_body(ts);
  if (!body.found) return s;
  s.found = true;
  s.begin = body.begin;
  s.end = body.end;
  s.outside = to_string(ts, 0, s.begin) + " " + to_string(ts, s.end, ts.size());
  return s;
}

// The envelope of every expansion in the plain form: that of an empty body.
const std::string& plain_envelope() {
  static const std::string text = [] {
    Expansion e = expand("");
    EXPECT_FALSE(e.aborted);
    return split_envelope(e.tokens).outside;
  }();
  return text;
}

// The statements an expansion put into its envelope, as canonical text; the
// envelope around them must be an empty body's.
std::string stmts(const Expansion& e) {
  if (e.aborted) return "abort: " + e.abort_message;
  Split s = split_envelope(e.tokens);
  EXPECT_TRUE(s.found) << to_string(e.tokens);
  if (!s.found) return to_string(e.tokens);
  EXPECT_EQ(s.outside, plain_envelope());
  return to_string(e.tokens, s.begin, s.end);
}

// The dummy `yield` an expansion without one opens its statements with: the
// statements of an empty body.
const std::string& dummy() {
  static const std::string text = stmts(expand(""));
  return text;
}

// `text` with `__value` replaced by `value`; `__value` occurs once.
std::string put_value(const std::string& text, const std::string& value) {
  size_t at = text.find("__value");
  EXPECT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find("__value", at + 1), std::string::npos) << text;
  if (at == std::string::npos) return text;
  return text.substr(0, at) + value + text.substr(at + 7);
}

// A lowered `yield value` (`?` operand), taken from the expansion of
// `yield __value` (`__value?`), whose text the expected files pin; the deep
// bodies check that nesting repeats it exactly.
std::string lowered_yield(const std::string& value, bool is_try) {
  return put_value(stmts(expand("yield __value", is_try)), value);
}
std::string lowered_try(const std::string& operand, bool is_try) {
  std::string s = stmts(expand("__value?", is_try));
  EXPECT_EQ(s.rfind(dummy() + " ", 0), 0u) << s;
  return put_value(s.substr(dummy().size() + 1), operand);
}

// ---- the expected files -------------------------------------------------------------

// Canonical text of `ts[b, e)` laid out for reading: at the top and in a brace
// group that holds a `;` or whose text is long, each statement gets a line of
// its own, indented by two per such group. Joined back with single spaces it
// is to_string's text.
std::string layout(const TokenStream& ts, size_t b, size_t e) {
  constexpr size_t kLong = 80;
  std::string out;
  size_t indent = 0;
  bool glue = false;         // the previous token was a joint punctuation
  bool line_start = true;    // nothing on the current line yet
  std::vector<bool> broken;  // per open group: laid out over lines
  auto newline = [&] {
    out += '\n';
    out.append(indent, ' ');
    line_start = true;
  };
  auto put = [&](std::string_view text) {
    if (!line_start && !glue) out += ' ';
    for (char c : text) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else {
        out += c;
      }
    }
    line_start = false;
  };
  // Whether the brace group opening at `i` gets lines of its own.
  auto breaks = [&](size_t i) {
    size_t close = ts.tree_end(i) - 1;
    if (to_string(ts, i, close + 1).size() > kLong) return true;
    for (size_t k = i + 1; k < close; ++k)
      if (ts[k].is_punct(';')) return true;
    return false;
  };
  for (size_t i = b; i < e; ++i) {
    const Token& t = ts[i];
    switch (t.kind) {
      case TokenKind::Open: {
        bool brk = t.delim == Delimiter::Brace && breaks(i);
        broken.push_back(brk);
        if (t.delim == Delimiter::None) continue;
        put(t.delim == Delimiter::Parenthesis ? "(" : t.delim == Delimiter::Brace ? "{" : "[");
        glue = false;
        if (brk) {
          indent += 2;
          newline();
        }
        break;
      }
      case TokenKind::Close: {
        bool brk = !broken.empty() && broken.back();
        if (!broken.empty()) broken.pop_back();
        if (t.delim == Delimiter::None) continue;
        if (brk) {
          indent -= 2;
          newline();
        }
        put(t.delim == Delimiter::Parenthesis ? ")" : t.delim == Delimiter::Brace ? "}" : "]");
        glue = false;
        // A broken block ends its line, unless punctuation or `else` goes on.
        bool inside_broken = broken.empty() || broken.back();
        if (brk && inside_broken && i + 1 < e && !ts[i + 1].is_punct() && !ts[i + 1].is_close() &&
            !ts[i + 1].is_ident("else"))
          newline();
        break;
      }
      case TokenKind::Punct: {
        char c[2] = {t.ch, 0};
        put(c);
        glue = t.spacing == Spacing::Joint;
        bool inside_broken = broken.empty() || broken.back();
        if (t.ch == ';' && inside_broken && i + 1 < e && !ts[i + 1].is_close()) {
          glue = false;
          newline();
        }
        break;
      }
      case TokenKind::Ident:
      case TokenKind::Literal:
        put(t.text);
        glue = false;
        break;
    }
  }
  return out;
}

// What the expected files hold for an expansion: the statements in its
// envelope laid out, its abort message, or (with no envelope, as for a body
// that does not parse) the whole output.
std::string expected_form(const Expansion& e) {
  if (e.aborted) return "abort: " + e.abort_message;
  Split s = split_envelope(e.tokens);
  if (!s.found) return "no envelope: " + layout(e.tokens, 0, e.tokens.size());
  EXPECT_EQ(s.outside, plain_envelope());
  return s.begin == s.end ? "(nothing)" : layout(e.tokens, s.begin, s.end);
}

// A body and the form it is expanded in.
struct BodyCase {
  const char* body;
  bool is_try;
};

// The expected file of a test of bodies.
class ExpectedBodies {
 public:
  // Checks each body's expansion against the file.
  void check(const std::vector<BodyCase>& cases) {
    for (const BodyCase& c : cases) {
      std::string key = std::string(c.is_try ? "try: " : "plain: ") + c.body;
      file_.check(key, expected_form(expand(c.body, c.is_try)));
    }
  }

 private:
  testing::ExpectFile file_;
};

// ---- front end ---------------------------------------------------------------

TEST(ExpandFrontEnd, EnvelopeAndDummyYield) {
  // The whole output, envelope included; the other tests compare the
  // statements inside it, and the envelope with that of the empty body.
  const BodyCase cases[] = {
      {"", false},
      {"", true},
      {"let x = 1 + 2; f(x);", false},
      {"yield 1;", false},
      {"if c { loop { yield 1; } }", false},
      // Only `?` sends: the dummy stays.
      {"f()?;", true},
  };
  testing::ExpectFile expected;
  for (const BodyCase& c : cases) {
    Expansion e = expand(c.body, c.is_try);
    ASSERT_FALSE(e.aborted) << e.abort_message;
    expected.check(std::string(c.is_try ? "try: " : "plain: ") + c.body,
                   layout(e.tokens, 0, e.tokens.size()));
  }
}

TEST(ExpandFrontEnd, BothFormsShareTheEnvelope) {
  EXPECT_EQ(to_string(expand("let a = 1;", false).tokens),
            to_string(expand("let a = 1;", true).tokens));
}

TEST(ExpandFrontEnd, RuntimePathIsCopiedVerbatim) {
  testing::ExpectFile expected;
  for (const char* path : {"::rillow", "crate::rt", "::a::b", ""}) {
    Expansion e = expand("", false, path);
    ASSERT_FALSE(e.aborted) << e.abort_message;
    expected.check(std::string("path: ") + path, layout(e.tokens, 0, e.tokens.size()));
  }
}

TEST(ExpandFrontEnd, LeadingGroupOfAnyDelimiter) {
  // The path group's delimiter does not matter: the output is that of `(::rt)`.
  Expansion parens = expand("yield;", false, "::rt");
  ASSERT_FALSE(parens.aborted);
  testing::ExpectFile expected;
  expected.check("(::rt) yield;", layout(parens.tokens, 0, parens.tokens.size()));
  for (Delimiter d : {Delimiter::Brace, Delimiter::Bracket, Delimiter::None}) {
    TokenStream input;
    input.open(d);
    input.append(lexed("::rt"));
    input.close();
    input.append(lexed("yield;"));
    Expansion e = stream_inner(input);
    ASSERT_FALSE(e.aborted);
    EXPECT_EQ(to_string(e.tokens), to_string(parens.tokens));
  }
}

TEST(ExpandFrontEnd, AbortsWithoutLeadingGroup) {
  Expansion empty = stream_inner(TokenStream{});
  EXPECT_TRUE(empty.aborted);
  EXPECT_EQ(empty.abort_message, "called `Option::unwrap()` on a `None` value");
  for (const char* input : {"rillow yield 1;", "::rillow", "1", "; (x)"}) {
    Expansion e = try_stream_inner(lexed(input));
    EXPECT_TRUE(e.aborted) << input;
    EXPECT_EQ(e.abort_message, "explicit panic") << input;
  }
}

TEST(ExpandFrontEnd, UnparsableBodyGivesOnlyTheCompileError) {
  SourceMap map;
  LexOutcome l = lex("(::rillow) let x = ; yield 1;", map);
  ASSERT_TRUE(l.ok());
  Expansion e = stream_inner(l.tokens);
  ASSERT_FALSE(e.aborted);
  ASSERT_EQ(e.tokens.size(), 5u) << to_string(e.tokens);
  EXPECT_EQ(to_string(e.tokens, 0, 3), "compile_error ! {");
  // Spanned at the offending `;` (the 9th input token).
  EXPECT_EQ(map.loc(e.tokens[0].span)->col, 20u);
  EXPECT_EQ(map.loc(e.tokens[3].span)->col, 20u);
}

TEST(ExpandFrontEnd, LabelledForAwaitLowersWithItsLabel) {
  ExpectedBodies expected;
  expected.check({
      {"'outer: for await x in s { continue 'outer; }", false},
      {"'a: for await x in s { 'b: for await y in t { break 'a; } }", false},
      {"'a: for x in s { 'b: for await y in t { continue 'a; } }", false},
  });
}

// ---- yield ----------------------------------------------------------------------

TEST(ExpandYield, Forms) {
  ExpectedBodies expected;
  expected.check({
      {"yield;", false},
      {"yield;", true},
      {"yield x;", false},
      {"yield x;", true},
      {"yield a + b", false},
  });
}

TEST(ExpandYield, ReachedInEveryExpression) {
  ExpectedBodies expected;
  expected.check({
      {"let a = yield 1;", false},
      {"while c { yield 1; }", false},
      {"match m { A => yield 1, _ => {} }", false},
      {"f(yield 1).g[yield 1];", false},
      {"let Some(x) = y else { yield 1; return; };", false},
      {"S { f: yield 1 };", false},
      {"let a: [u8; yield 1];", false},
  });
}

TEST(ExpandYield, ClosuresAsyncBlocksAndItemsAreLeftAlone) {
  ExpectedBodies expected;
  expected.check({
      {"let c = || yield 1;", false},
      {"let c = move |x| { yield x; };", false},
      {"let f = async move { yield 1; };", false},
      {"fn g() { yield 1; f()?; }", false},
      {"impl S { fn g() { yield 1; } }", false},
  });
}

TEST(ExpandYield, InnerYieldFirst) {
  ExpectedBodies expected;
  expected.check({
      {"yield yield 1;", false},
      {"yield (yield 1, yield);", true},
  });
}

TEST(ExpandYield, OuterAttributesStayInFront) {
  ExpectedBodies expected;
  expected.check({
      {"#[cfg(feature = \"trace\")] yield event;", false},
      {"#[a] #[b] yield;", true},
  });
}

// ---- ? ---------------------------------------------------------------------------

TEST(ExpandTry, Lowering) {
  ExpectedBodies expected;
  expected.check({
      {"f()?;", false},
      {"f()?;", true},
      {"let v = x.get(0)?;", false},
      {"yield f()?;", true},
  });
}

TEST(ExpandTry, ChainLowersInnerFirst) {
  ExpectedBodies expected;
  expected.check({
      {"a()?.b()?;", false},
      {"x??;", false},
  });
}

TEST(ExpandTry, ClosuresAsyncBlocksAndItemsAreLeftAlone) {
  ExpectedBodies expected;
  expected.check({
      {"let c = || f()?;", false},
      {"let c = async { f()? };", false},
      {"const C: u8 = f()?;", false},
  });
}

TEST(ExpandTry, StructLiteralOperandIsParenthesized) {
  ExpectedBodies expected;
  expected.check({
      {"S { a }.f()?;", false},
      {"S { a }?;", false},
      {"let v = a + S { b }.c()?;", false},
      {"let v = S { b }.c[0].d?;", false},
      // Inside a group of its own a struct literal needs nothing.
      {"f(S { a })?;", false},
      {"(S { a }).f()?;", false},
      {"[S { a }][0]?;", false},
  });
}

TEST(ExpandTry, OuterAttributesStayInFront) {
  ExpectedBodies expected;
  expected.check({
      {"#[cfg(debug_assertions)] check()?;", false},
      {"#[a] S { a }.f()?;", false},
  });
}

// ---- block-like replacements in statement positions ---------------------------------

// A `match` or block at the start of a statement or match arm ends it unless
// `.` or `?` follows, and a `let ... else` initializer must not end with `}`:
// there the replacement goes in parentheses, and nowhere else.

TEST(ExpandStatementPositions, ReplacementAtStatementStartIsParenthesized) {
  ExpectedBodies expected;
  expected.check({
      {"f()? + 1;", false},
      {"f()? as u32;", false},
      {"f()?[0];", false},
      {"f()?(x);", false},
      {"f()? = x;", false},
      {"f()? += 1;", true},
      {"f()?..;", false},
      {"f()?(x).g();", false},
      // A block's trailing expression is a statement too.
      {"let v = { f()? * 2 };", false},
      // Only the outer `?` of `f()??` starts the statement.
      {"f()?? + 1;", false},
      // Attributes stay at the statement's start, in front of the parentheses.
      {"#[a] f()? + 1;", false},
      // Under a prefix operator a call or an index is still cut off.
      {"-f()?(x);", false},
      {"!&f()?[0];", false},
      // The end of a range there is read with the statement's rules too.
      {"x .. f()? + 1;", false},
      {"-x .. f()? + 1;", false},
      {"..f()?(x);", false},
  });
}

TEST(ExpandStatementPositions, OtherPositionsAreUnchanged) {
  ExpectedBodies expected;
  expected.check({
      {"f()?;", false},
      {"{ f()? }", false},
      {"f()?.g() + 1;", false},
      {"f()?.0 + 1;", false},
      {"f()?.await as u8;", false},
      {"x + f()?;", false},
      {"-f()? + 1;", false},
      {"-f()?.g();", false},
      {"*f()? as u8;", false},
      {"let v = f()? + 1;", false},
      {"g(f()? + 1);", false},
      {"if f()? > 0 {}", false},
      {"let Some(v) = f()? + 1 else { return; };", false},
      {"let Some(v) = f()?.g() else { return; };", false},
      {"let Some(v) = f()? as u8 else { return; };", false},
      {"x .. f()?;", false},
      {"x .. f()?.g();", false},
      {"let r = x .. f()? + 1;", false},
  });
}

TEST(ExpandStatementPositions, MatchArmBodyStartIsParenthesized) {
  ExpectedBodies expected;
  expected.check({
      {"match k { A => f()? + 1, B => f()?, C => f()?.g(), D => f()? as u8 }", false},
      {"match k { A => x..f()? * 2 }", false},
  });
}

TEST(ExpandStatementPositions, LetElseInitializerEndIsParenthesized) {
  ExpectedBodies expected;
  expected.check({
      {"let Some(v) = f()? else { return; };", false},
      {"let Some(v) = a + f()? else { return; };", false},
      {"let Some(v) = &f()? else { return; };", false},
      {"let Some(v) = a..f()? else { return; };", false},
      {"let Some(v) = yield 1 else { return; };", false},
      // The `?` ends inside the send's parentheses: only the `yield` needs them.
      {"let Some(v) = yield f()? else { return; };", true},
      // Without `else` nothing changes.
      {"let v = f()?;", false},
  });
}

TEST(ExpandStatementPositions, ForAwaitBodyReparses) {
  ExpectedBodies expected;
  // The lowered body is parsed again with the loop's replacement; unwrapped,
  // both statements failed that parse and aborted the expansion.
  expected.check({
      {"for await x in s { f(x)? + 1; let Some(y) = g(x)? else { break; }; }", false},
  });
}

TEST(ExpandStatementPositions, InvisibleGroupsAreSeenThrough) {
  // The compiler reads a rebuilt invisible group as its contents, so the
  // parentheses are needed inside it just the same.
  struct Case {
    const char* before;
    const char* inner;
    const char* after;
  } cases[] = {
      {"", "f()?", "+ 1;"},    {"", "f()?", ".g();"},
      {"", "f()?", ";"},       {"let Some(v) =", "f()?", "else { return; };"},
      {"", "yield 1", "+ 1;"},
  };
  testing::ExpectFile expected;
  for (const Case& c : cases) {
    expected.check(std::string(c.before) + " $(" + c.inner + ") " + c.after,
                   expected_form(expand_grouped(c.before, c.inner, c.after)));
  }
}

// ---- for await ----------------------------------------------------------------------

TEST(ExpandForAwait, Lowering) {
  ExpectedBodies expected;
  expected.check({
      {"for await x in s { f(x) }", false},
      {"for await (a, b) in pairs() { yield a; }", true},
      {"for await _ in s { f() }", false},
      {"for await x in f()? {}", false},
  });
}

// A loop is lowered because it is written `for await`, whatever attributes it
// carries; they go with it (outer ones in front of the lowered loop, inner
// ones in its body).
TEST(ExpandForAwait, AttributesStayWithTheLoop) {
  ExpectedBodies expected;
  expected.check({
      {"#[allow(unused)] for await y in s {}", false},
      {"#[cfg(all())] #[allow(x)] for await y in s { f(y); }", false},
      {"for await y in s { #![allow(x)] f(y); }", false},
      {"#[x] 'a: for await y in s { continue 'a; }", false},
  });
}

// The iterated value is a `match` scrutinee, where a struct literal from a
// macro's `$e:expr` (printed without its invisible group) would be read as
// the scrutinee and the arms.
TEST(ExpandForAwait, StructLiteralInAFragmentIsParenthesized) {
  struct Case {
    const char* inner;
    const char* after;
  } cases[] = {
      {"S { n: 3 }", "{}"},
      {"S { n: 3 }.iter()", "{}"},
      {"s", "{}"},
      {"f(S { n: 3 })", "{}"},
  };
  testing::ExpectFile expected;
  for (const Case& c : cases) {
    expected.check(std::string("for await x in $(") + c.inner + ") " + c.after,
                   expected_form(expand_grouped("for await x in", c.inner, c.after)));
  }
}

TEST(ExpandForAwait, OrPatterns) {
  ExpectedBodies expected;
  expected.check({
      {"for await A | B in s {}", false},
      {"for await | A | B in s {}", false},
      {"for await (A | B) in s {}", false},
  });
}

// A `for await` loop that ends a range in the head of a `match`, `if`,
// `while` or `for` is put in parentheses: its lowering begins with `{`,
// which the compiler reads there as the head's block. Elsewhere, and not at
// the end of the range, it stays bare.
TEST(ExpandForAwait, EndOfARangeInAHead) {
  ExpectedBodies expected;
  expected.check({
      {"match x .. for await y in s {} { _ => {} }", false},
      {"if ..for await y in s {} {} for q in 0 .. for await w in s {} {}", false},
      {"while for await y in s {} .. x {} let r = a .. for await v in s {};", false},
  });
}

// Only `for await` lowers: an attribute named like an internal marker is the
// user's own, and a `for await` the walk does not enter reaches the compiler
// as written.
TEST(ExpandForAwait, OnlyForAwaitLowers) {
  ExpectedBodies expected;
  expected.check({
      {"for x in s { yield 1; }", false},
      {"#[await_] for y in s {}", false},
      {"#[await_] 'outer: for x in s { continue 'outer; }", false},
      {"let c = || for await x in s {};", false},
      {"let b = async { for await x in s {} };", false},
      {"fn f() { for await x in s {} }", false},
      {"for await in s {}", false},
  });
}

// ---- break and continue ------------------------------------------------------------

// An unlabeled `break` or `continue` outside every loop and labelled block of
// the body is the error of one in an `async` block; anywhere else, and with
// a label, it is the user's.
TEST(ExpandJumps, OutsideEveryLoop) {
  ExpectedBodies expected;
  expected.check({
      {"break;", false},
      {"if c { continue }", false},
      {"loop { break; } while c { continue; } 'a: { break; } break 'a;", false},
      {"for await x in s { if x { break } } let f = || break;", false},
      // In macro tokens they are left to the compiler: the macro may put
      // them in a loop of its own.
      {"m!(break f()?); m!(continue, yield 1);", false},
  });
}

// A `break` with a value leaves a `for await` loop as the `loop` it is
// lowered to, where a `for` loop by hand rejects it: it gets that error, at
// the keyword; one that leaves another loop, a labelled block or a closure
// stays as written.
TEST(ExpandJumps, BreakWithValueFromForAwait) {
  ExpectedBodies expected;
  expected.check({
      {"for await x in s { if x { break 5; } let v = loop { break 1; }; 'a: { break 'a 2; } }",
       false},
      {"'o: for await y in t { for await z in u { break 'o 3; } while c { break 'o 4; } }",
       false},
      {"'p: loop { for await w in v { break 'p 7; } } for await q in r { let f = || loop { break "
       "9; }; }",
       false},
      // In macro tokens, an unlabeled `break` may leave a loop of the macro
      // and stays as written; one with the loop's label leaves the loop.
      {"'o: for await x in s { m!(break 'o f()?); m!(break g()?); }", false},
  });
}

// ---- macro bodies ---------------------------------------------------------------------

TEST(ExpandMacro, YieldInsideMacroTokens) {
  ExpectedBodies expected;
  expected.check({
      {"vec![yield 1, 2];", false},
      {"m!(yield, x);", true},
      {"m!{ a [ (yield 1) ] b }", false},
      {"let v = m!(|x| yield x);", false},
      // Commas inside closure parameters and generic arguments belong to the
      // value.
      {"m!(yield |a, b| a, 2);", false},
      {"m!(yield f::<A, B>(), 1; 2);", false},
      {"m!(yield f()?, g()?);", false},
      {"m!(yield || f()?);", false},
      {"m!(f()?, for await x in s {});", false},
      {"let m!(yield 1): t!(yield 1);", false},
      // The body of a closure, an `async` or `const` block or an item is not
      // the stream's: its `yield` stays as written beside one that is
      // lowered, where the tokens parse and where they do not.
      {"println!(\"{:?} {}\", (|| { yield 1; })(), yield 2);", false},
      {"m!(x | yield 1, |a| { yield a }, const { yield 3 }, async { yield 4 });", true},
      {"m! { fn f() { yield 1 } yield 2; }", false},
      {"m!(@a move || { yield 1 } junk, [x = |b| { yield b }] yield 2 junk);", false},
  });
}

// `?` and `for await` in a macro's tokens are lowered where the tokens read
// as expressions or statements: a list of expressions, statements, and the
// `key: value`, `name = value` and `pattern => handler` of macros such as
// `json!`, `format!` and `select!`.
TEST(ExpandMacro, TryAndForAwaitInsideMacroTokens) {
  ExpectedBodies expected;
  expected.check({
      {"println!(\"{}\", p(\"1\")?);", false},
      {"let v = vec![p(\"2\")?];", true},
      {"let v = vec![{ let mut n = 0; for await x in s { n += x; } n }];", false},
      {"let s = format!(\"{a}{b}\", a = p()?, b = q()?.r()?);", false},
      {"let j = json!({ \"a\": p()?, \"b\": [1, q()?] });", false},
      {"m!(let x = p()?; x + 1);", false},
      {"m! { p()?; for await x in s { f(x); } }", false},
      {"let a = m![p()?; 3];", false},
      // The expression may be put where a statement starts.
      {"m!(p()? + 1, -p()?[0]);", false},
      {"tokio::select! { v = rx.recv() => { for await x in v { f(x)?; } } else => {} }", false},
      {"tokio::select! { biased; Some(v) = p()? => g(v)?, _ = q(), if r()? => {} }", false},
      {"futures::select! { x = a => for await y in x {}, complete => break, }", false},
      // A nested invocation is scrubbed on its own.
      {"assert!(m!(p()?) > 0);", false},
  });
}

// What does not read as the body's expressions or statements stays as
// written, token for token: closures, `async` and `const` blocks and items of
// what parses, tokens of macro syntax around it, nested `stream!`,
// `try_stream!` and `stringify!` invocations, and `macro_rules!` definitions;
// and a `yield` in a closure's, `async` or `const` block's body, in the body
// or in macro tokens, parsed or not.
TEST(ExpandMacro, YieldTryAndForAwaitLeftAloneInMacroTokens) {
  const char* bodies[] = {
      "m!(|x| x?, || { for await y in s {} });",
      "m!(async { p()? }, async move { for await x in s {} });",
      "m! { fn f() -> R { g()?; Ok(()) } impl S { fn h() { for await x in s {} } } }",
      "m!(@x [p()?] (q()?) fn f() { g()? });",
      "tracing::info!(?x, a = %p()?, b = ?q()?);",
      "m!(x => |a| { a? }, y => move || a?);",
      "m!(p()? junk);",
      "matches!(x, Some(y) if y > p()?);",
      "m!(stream! { p()?; }, try_stream!(for await x in s {}), stringify!(p()?));",
      "macro_rules! m { ($($x:expr)?) => { p()? }; () => { for await x in s {} } }",
      "m!('for await x in s {});",
      "m!(T: ?Sized + Send, U: ?Sized);",
      "println!(\"{:?}\", (|| { yield 1; })());",
      "let x = const { yield 1; 5 }; let f = move |a| { yield a; };",
      "m!(const { yield 1 }, async { yield 2 }, async move |a| { yield a });",
      "m! { fn f() { yield 1 } impl S { fn g() { yield 2; } } }",
      "m!(x => |a| { yield a }, y => move || yield 2, z = || -> u8 { yield 3 });",
      "m!(@a move || { yield 1 } junk, [|| { yield 2 }] (x = |a| { p()?; yield a }));",
      "m!(@a async { yield 1 } junk, const { yield 2 } junk, async move { yield 3 } junk);",
  };
  for (const char* body : bodies) {
    SourceMap map;
    LexOutcome l = lex(std::string("(::rillow) ") + body, map);
    ASSERT_TRUE(l.ok()) << body;
    Expansion e = stream_inner(l.tokens);
    ASSERT_FALSE(e.aborted) << body;
    Split s = split_envelope(e.tokens);
    ASSERT_TRUE(s.found) << body;
    // The statements are the dummy send and the body, exactly as lexed.
    TokenStream in = l.tokens.slice(l.tokens.tree_end(0), l.tokens.size());
    size_t b = s.begin + (lexed(dummy()).size());
    ASSERT_EQ(s.end - b, in.size()) << body << "\n" << to_string(e.tokens, s.begin, s.end);
    for (size_t i = 0; i < in.size(); ++i) {
      EXPECT_EQ(e.tokens[b + i].kind, in[i].kind) << body << " at " << i;
      EXPECT_EQ(e.tokens[b + i].text, in[i].text) << body << " at " << i;
      EXPECT_EQ(e.tokens[b + i].span, in[i].span) << body << " at " << i;
    }
  }
}

// Deep and long macro tokens with `?` in them take time and memory in
// proportion to their size; what nests too deeply to parse stays as written.
TEST(ExpandMacro, TryInsideMacroTokensStaysLinear) {
  auto count = [](const std::string& text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // The success arm of a lowered `?`.
  constexpr std::string_view kLowered = ":: core :: result :: Result :: Ok ( v ) => v";
  constexpr int kDepth = 100000;
  // Nested beyond what parses: kept, as the body's parser would refuse it.
  std::string deep = "m!(" + std::string(kDepth, '[') + "p()?" + std::string(kDepth, ']') + ");";
  EXPECT_EQ(count(stmts(expand(deep)), kLowered), 0u);
  std::string braces = "m!(" + std::string(kDepth, '{') + "p()?" + std::string(kDepth, '}') + ");";
  EXPECT_EQ(count(stmts(expand(braces)), kLowered), 0u);
  // Within what parses, at the bottom of groups that are read one by one.
  std::string groups;
  for (int i = 0; i < kDepth / 10; ++i) groups += "{ \"k\": ";
  groups += "p()?" + std::string(kDepth / 10, '}');
  EXPECT_EQ(count(stmts(expand("m!(" + groups + ");")), kLowered), 1u);
  // Many expressions, many separators with nothing to parse between them,
  // and tokens that do not parse before the `?`.
  std::string many = "m!(";
  for (int i = 0; i < kDepth / 10; ++i) many += "p()?, a b, @, ";
  EXPECT_EQ(count(stmts(expand(many + ");")), kLowered), size_t{kDepth / 10});
  std::string soup = "m!(" + std::string(kDepth, '@') + " x => p()?);";
  EXPECT_EQ(count(stmts(expand(soup)), kLowered), 1u);
  // Invocations nested in invocations: each level is scanned on its own,
  // up to a bound.
  std::string nested;
  for (int i = 0; i < 1000; ++i) nested += "m!(";
  nested += "p()?" + std::string(1000, ')') + ";";
  EXPECT_EQ(count(stmts(expand(nested)), kLowered), 0u);
  nested.clear();
  for (int i = 0; i < 50; ++i) nested += "m!(p()?, ";
  nested += "1" + std::string(50, ')') + ";";
  EXPECT_EQ(count(stmts(expand(nested)), kLowered), 50u);
}

TEST(ExpandMacro, NestedStreamMacrosAreLeftAlone) {
  ExpectedBodies expected;
  expected.check({
      {"stream! { yield 1; }", false},
      {"rillow::try_stream!(yield 1);", false},
      {"m!(stream! { yield 1 }, yield 2);", false},
      {"m!(a::try_stream!(yield 1));", false},
      {"m!(stream yield 1);", false},
  });
}

// `stringify!` only quotes its tokens: they stay as written, with or without
// a path, in the body or nested in another macro's tokens.
TEST(ExpandMacro, StringifyKeepsItsTokens) {
  ExpectedBodies expected;
  expected.check({
      {"let s = stringify!(yield 1);", false},
      {"let s = ::core::stringify!(yield 1, yield);", true},
      {"let s = std::stringify! { a(yield 2) };", false},
      {"m!(stringify!(yield 1), yield 2);", false},
      {"m!(core::stringify![yield 1]);", false},
      // Not an invocation: the scan goes on.
      {"m!(stringify yield 1);", false},
      {"m!(stringify!, yield 1);", false},
  });
}

TEST(ExpandMacro, BadYieldValueLeavesCompileError) {
  SourceMap map;
  LexOutcome l = lex("(::rillow) m!([yield 1 +, 2], 3); n!(yield 1 +)", map);
  ASSERT_TRUE(l.ok());
  Expansion e = stream_inner(l.tokens);
  ASSERT_FALSE(e.aborted);
  std::string text = to_string(e.tokens);
  // The error stands where the `yield` was, the rest of its group is gone and
  // the scan goes on outside it.
  size_t m = text.find("m ! ( [ compile_error ! { \"");
  ASSERT_NE(m, std::string::npos) << text;
  EXPECT_NE(text.find("\" } ] , 3 ) ;", m), std::string::npos) << text;
  EXPECT_EQ(text.find(", 2"), std::string::npos) << text;
  // At the end of the invocation's tokens: pointed at its closing `)`.
  size_t n = text.find("n ! ( compile_error ! { \"");
  ASSERT_NE(n, std::string::npos) << text;
  EXPECT_NE(text.find("\" } )", n), std::string::npos) << text;
  for (size_t i = 0; i + 1 < e.tokens.size(); ++i) {
    if (!e.tokens[i].is_ident("compile_error")) continue;
    auto loc = map.loc(e.tokens[i].span);
    ASSERT_TRUE(loc.has_value());
    EXPECT_TRUE(loc->col == 25 || loc->col == 47) << loc->col;  // `,` of `+,` and the last `)`
  }
  // Only a lowered `yield` counts: the dummy yield stays.
  EXPECT_NE(text.find(dummy()), std::string::npos) << text;
}

// A `yield` value that ends too early inside a macro's tokens is worded as
// rustc words the same code: the end of a group is its closing delimiter,
// the end of the invocation's tokens the end of the macro arguments.
TEST(ExpandMacro, BadYieldValueAtAGroupsEnd) {
  const std::pair<const char*, const char*> cases[] = {
      {"(::rillow) m!([yield 1 +]);", "expected expression, found `]`"},
      {"(::rillow) m!(a, {yield 1 +});", "expected expression, found `}`"},
      {"(::rillow) m!(yield 1 +);", "expected expression, found end of macro arguments"},
      {"(::rillow) m!(yield 1 + ; 2);", "expected expression, found `;`"},
  };
  for (const auto& [src, message] : cases) {
    SCOPED_TRACE(src);
    SourceMap map;
    LexOutcome l = lex(src, map);
    ASSERT_TRUE(l.ok());
    Expansion e = stream_inner(l.tokens);
    ASSERT_FALSE(e.aborted);
    EXPECT_NE(to_string(e.tokens).find(string_literal(message)), std::string::npos)
        << to_string(e.tokens);
  }
}

TEST(ExpandMacro, UnchangedTokensKeepTheirSpans) {
  SourceMap map;
  LexOutcome l = lex("(::rillow) m!(a, [b (c)] {d}); n!(x [yield 1] y)", map);
  ASSERT_TRUE(l.ok());
  const TokenStream& in = l.tokens;
  Expansion e = stream_inner(in);
  ASSERT_FALSE(e.aborted);
  const TokenStream& out = e.tokens;
  // Find `m` in both and compare every token of the invocation.
  size_t mi = 0, mo = 0;
  while (!in[mi].is_ident("m")) ++mi;
  while (!out[mo].is_ident("m")) ++mo;
  size_t len = in.tree_end(mi + 2) - mi;
  for (size_t k = 0; k < len; ++k) {
    EXPECT_EQ(out[mo + k].kind, in[mi + k].kind) << k;
    EXPECT_EQ(out[mo + k].span, in[mi + k].span) << k;
  }
  // In a changed invocation the untouched tokens and rebuilt groups keep
  // their spans too.
  size_t ni = 0, no = 0;
  while (!in[ni].is_ident("n")) ++ni;
  while (!out[no].is_ident("n")) ++no;
  EXPECT_EQ(out[no + 2].span, in[ni + 2].span);  // (
  EXPECT_EQ(out[no + 3].span, in[ni + 3].span);  // x
  EXPECT_EQ(out[no + 4].span, in[ni + 4].span);  // [
  size_t close_in = in.tree_end(ni + 2) - 1;
  size_t close_out = out.tree_end(no + 2) - 1;
  EXPECT_EQ(out[close_out].span, in[close_in].span);          // )
  EXPECT_EQ(out[close_out - 1].span, in[close_in - 1].span);  // y
  EXPECT_EQ(out[close_out - 2].span, in[close_in - 2].span);  // ]
}

TEST(ExpandMacro, DeeplyNestedMacroTokens) {
  constexpr int kDepth = 100000;
  std::string open(kDepth, '['), close(kDepth, ']');
  std::string open_text, close_text;
  for (int i = 0; i < kDepth; ++i) {
    open_text += "[ ";
    close_text += " ]";
  }
  // Without a `yield` the tokens come through as they are.
  EXPECT_EQ(stmts(expand("m!(" + open + close + ");")),
            dummy() + " m ! ( " + open_text.substr(0, open_text.size() - 1) + close_text + " ) ;");
  // The `yield` at the bottom is lowered as at the top.
  EXPECT_EQ(stmts(expand("m!(" + open + "yield 1" + close + ");")),
            "m ! ( " + open_text + lowered_yield("1", false) + close_text + " ) ;");
}

TEST(ExpandMacro, YieldInDeeplyNestedInvocationsIsLowered) {
  // Invocations nested in invocations, more levels than are parsed one by
  // one: the deeper ones are read by the token scan, and at the bottom a
  // `yield` is lowered as at the top, one in a closure left as written.
  constexpr int kLevels = 1000;
  std::string src, open_text, close_text;
  for (int i = 0; i < kLevels; ++i) {
    src += "m!(";
    open_text += "m ! ( ";
    close_text += " )";
  }
  EXPECT_EQ(stmts(expand(src + "|| { yield 1 }, yield 2" + std::string(kLevels, ')') + ";")),
            open_text + "|| { yield 1 } , " + lowered_yield("2", false) + close_text + " ;");
}

TEST(ExpandMacro, YieldInMacroInYieldNestsBoundedly) {
  // Each level is a `yield` whose value is an invocation holding the next.
  auto nested = [](int depth) {
    std::string src;
    for (int i = 0; i < depth; ++i) src += "m!(yield ";
    return src + "1" + std::string(depth, ')') + ";";
  };
  testing::ExpectFile expected;
  expected.check(nested(3), expected_form(expand(nested(3))));
  std::string deep = to_string(expand(nested(1000)).tokens);
  EXPECT_EQ(deep.rfind("abort", 0), std::string::npos);
  EXPECT_NE(deep.find("compile_error ! { \"this code is nested too deeply"), std::string::npos);
}

TEST(ExpandMacro, YieldInDeepestMacroIsLowered) {
  // As deep in blocks as the parser goes, a `yield` in macro tokens is still
  // lowered like anywhere else.
  auto body = [](int depth) {
    return std::string(depth, '{') + "m!(yield 1)" + std::string(depth, '}');
  };
  int depth = kMaxDepth;
  for (; depth > 0; --depth) {
    Tree tree;
    if (parse_stmts(tree, lexed(body(depth))).ok()) break;
  }
  ASSERT_GT(depth, kMaxDepth / 4);
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "{ ";
    close += " }";
  }
  EXPECT_EQ(stmts(expand(body(depth))), open + "m ! ( " + lowered_yield("1", false) + " )" + close);
}

// ---- the deepest bodies the parser takes ------------------------------------------------

// The largest n <= kMaxDepth for which `body(n)` parses as statements.
template <typename Body>
int deepest_parsing(Body body) {
  for (int n = kMaxDepth; n > 0; --n) {
    Tree tree;
    if (parse_stmts(tree, lexed(body(n))).ok()) return n;
  }
  return 0;
}

TEST(ExpandDeep, DeepestAcceptedBodiesLowerCompletely) {
  // Each lowering nests its operand a few groups deeper than it was written;
  // the replacement is built around the operand's own nodes, so nothing is
  // parsed again and no depth limit is met on the way out.
  auto parens = [](int n) {
    return "yield " + std::string(n, '(') + "1" + std::string(n, ')') + ";";
  };
  auto yields = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "yield ";
    return s + "1;";
  };
  auto chain = [](int n) {
    std::string s = "f()";
    for (int i = 0; i < n; ++i) s += "?.g()";
    return s + "?;";
  };
  for (bool is_try : {false, true}) {
    int n = deepest_parsing(parens);
    ASSERT_GT(n, kMaxDepth / 2);
    std::string open, close;
    for (int i = 0; i < n; ++i) {
      open += "( ";
      close += " )";
    }
    EXPECT_EQ(stmts(expand(parens(n), is_try)), lowered_yield(open + "1" + close, is_try) + " ;");

    n = deepest_parsing(yields);
    ASSERT_GT(n, kMaxDepth / 2);
    std::string nested = "1";
    for (int i = 0; i < n; ++i) nested = lowered_yield(nested, is_try);
    EXPECT_EQ(stmts(expand(yields(n), is_try)), nested + " ;");

    n = deepest_parsing(chain);
    ASSERT_GT(n, kMaxDepth / 4);
    std::string matched = lowered_try("f ( )", is_try);
    for (int i = 0; i < n; ++i) matched = lowered_try(matched + " . g ( )", is_try);
    EXPECT_EQ(stmts(expand(chain(n), is_try)), dummy() + " " + matched + " ;");
  }
}

// ---- the walker ---------------------------------------------------------------------

// Replaces every path expression `x` by a new node parsed from `y`, notes the
// literals it passes in order, and counts the macro invocations it reaches.
class Renamer : public VisitorMut {
 public:
  using VisitorMut::VisitorMut;
  std::string literals;
  int macros = 0;

  Walk visit_expr_mut(NodeId& expr) override {
    Tree& t = tree();
    if (t.kind(expr) == NodeKind::ExprPath && to_string(t.print(expr)) == "x") {
      ParseOutcome r = parse_expr(t, lexed("y"));
      EXPECT_TRUE(r.ok());
      expr = r.node;
      return Walk::Skip;
    }
    if (t.kind(expr) == NodeKind::ExprLit) literals += to_string(t.print(expr)) + " ";
    return Walk::Children;
  }
  Walk visit_macro_mut(NodeId mac) override {
    ++macros;
    return VisitorMut::visit_macro_mut(mac);
  }
};

// Parses `src` as statements, runs a Renamer over them and returns the
// printed result.
std::string rename(std::string_view src) {
  Tree tree;
  ParseOutcome r = parse_stmts(tree, lexed(src));
  EXPECT_TRUE(r.ok()) << src << ": " << (r.ok() ? "" : r.error->message);
  if (!r.ok()) return "";
  Renamer renamer(tree);
  renamer.walk_children(r.node);
  return to_string(tree.print(r.node));
}

TEST(Walk, HookReachesExpressionsEverywhere) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"let a = x;", "let a = y;"},
      {"let Some(a) = x else { x; };", "let Some(a) = y else { y; };"},
      {"match x { A if x => x, _ => {} }", "match y { A if y => y, _ => {} }"},
      {"S { f: x, x, ..x };", "S { f: y, x, ..y };"},
      {"let a: [u8; x] = [x; x];", "let a: [u8; y] = [y; y];"},
      {"let c = |x| x + 1;", "let c = |x| y + 1;"},
      {"let c = async move { x }.await;", "let c = async move { y }.await;"},
      {"if let Some(x) = x { x } else if x { x }", "if let Some(x) = y { y } else if y { y }"},
      {"f::<{ x }>(x)[x].x.m(x);", "f::<{ y }>(y)[y].x.m(y);"},
      {"x = x..=x; x += -x as u8;", "y = y..=y; y += -y as u8;"},
      {"'l: loop { break 'l x; } return x;", "'l: loop { break 'l y; } return y;"},
      {"(x, [x], &mut *x);", "(y, [y], &mut *y);"},
      {"fn f(a: [u8; x]) -> u8 { x }", "fn f(a: [u8; y]) -> u8 { y }"},
      {"impl S { const C: [u8; x] = x; }", "impl S { const C: [u8; y] = y; }"},
      {"for x in x { while x { x } }", "for x in y { while y { y } }"},
  };
  for (const Case& c : cases) EXPECT_EQ(rename(c.in), to_string(lexed(c.out))) << c.in;
}

TEST(Walk, VisitsInSourceOrder) {
  Tree tree;
  ParseOutcome r =
      parse_stmts(tree, lexed("let a = 1; f(2, 3); match 4 { _ if 5 => 6 } [7; 8]; fn g() { 9 }"));
  ASSERT_TRUE(r.ok());
  Renamer renamer(tree);
  renamer.walk_children(r.node);
  EXPECT_EQ(renamer.literals, "1 2 3 4 5 6 7 8 9 ");
}

TEST(Walk, MacroHookInEveryPosition) {
  Tree tree;
  ParseOutcome r = parse_stmts(tree, lexed("let m!(x): t!(x) = e!(x); s! { x } fn f() { g!(); }"));
  ASSERT_TRUE(r.ok());
  Renamer renamer(tree);
  renamer.walk_children(r.node);
  EXPECT_EQ(renamer.macros, 5);
  // Macro tokens stay raw: nothing inside them is an expression.
  EXPECT_EQ(to_string(tree.print(r.node)),
            to_string(lexed("let m!(x): t!(x) = e!(x); s! { x } fn f() { g!(); }")));
}

TEST(Walk, StatementHookReachesNestedStatements) {
  // Notes the kind of every statement it reaches.
  class StmtRecorder : public VisitorMut {
   public:
    using VisitorMut::VisitorMut;
    std::string kinds;
    Walk visit_stmt_mut(NodeId& stmt) override {
      kinds += std::string(kind_name(tree().kind(stmt))) + " ";
      return Walk::Children;
    }
  };
  Tree tree;
  TokenStream ts = lexed("let a = { b; c }; fn f() { d; } m!{}; ;");
  ts.open(Delimiter::None);
  ts.append(lexed("let e = 1;"));
  ts.close();
  ParseOutcome r = parse_stmts(tree, ts);
  ASSERT_TRUE(r.ok()) << r.error->message;
  StmtRecorder recorder(tree);
  recorder.walk_children(r.node);
  EXPECT_EQ(recorder.kinds,
            "LetStmt ExprStmt ExprStmt ExprStmt MacroStmt EmptyStmt StmtGroup LetStmt ");
}

TEST(Walk, ReplacingANodeSkipsItsChildren) {
  // Replaces every call by `z`; the arguments of a replaced call are never
  // visited, and the parent sees the new node.
  class CallEraser : public VisitorMut {
   public:
    using VisitorMut::VisitorMut;
    int calls = 0;
    Walk visit_expr_mut(NodeId& expr) override {
      if (tree().kind(expr) == NodeKind::ExprCall) {
        ++calls;
        ParseOutcome r = parse_expr(tree(), lexed("z"));
        EXPECT_TRUE(r.ok());
        expr = r.node;
        return Walk::Skip;
      }
      return Walk::Children;
    }
  };
  Tree tree;
  ParseOutcome r = parse_stmts(tree, lexed("let a = f(g(1)) + h(); [k()];"));
  ASSERT_TRUE(r.ok());
  CallEraser eraser(tree);
  eraser.walk_children(r.node);
  EXPECT_EQ(eraser.calls, 3);
  EXPECT_EQ(to_string(tree.print(r.node)), "let a = z + z ; [ z ] ;");
}

TEST(Walk, LeaveHookRunsAfterTheOperandsAlongDeepChains) {
  // Checks the order of the hooks: every expression is visited once, left
  // once after all its child expressions were left, and a skipped one is
  // neither entered nor left. Renames `x` on the way out.
  class OrderChecker : public VisitorMut {
   public:
    using VisitorMut::VisitorMut;
    std::vector<uint8_t> state;  // per node: 1 visited, 2 left, 3 skipped
    size_t visits = 0, leaves = 0, out_of_order = 0;
    NodeId y = kNoNode;

    Walk visit_expr_mut(NodeId& expr) override {
      ++visits;
      if (at(expr) != 0) ++out_of_order;
      bool skip = tree().kind(expr) == NodeKind::ExprClosure;
      mark(expr, skip ? 3 : 1);
      return skip ? Walk::Skip : Walk::Children;
    }
    void leave_expr_mut(NodeId& expr) override {
      ++leaves;
      for (Child c : tree()[expr].children) {
        if (c.is_node() && is_expr(tree().kind(c.as_node())) && at(c.as_node()) < 2) ++out_of_order;
      }
      if (at(expr) != 1) ++out_of_order;
      mark(expr, 2);
      if (tree().kind(expr) == NodeKind::ExprPath && to_string(tree().print(expr)) == "x") {
        expr = y;
        mark(y, 2);
      }
    }

   private:
    uint8_t at(NodeId n) const { return n.index() < state.size() ? state[n.index()] : 0; }
    void mark(NodeId n, uint8_t v) {
      if (n.index() >= state.size()) state.resize(n.index() + 1, 0);
      state[n.index()] = v;
    }
  };
  constexpr int kLinks = 20000;
  std::string src = "let v = x";
  std::string want = "let v = y";
  for (int i = 0; i < kLinks; ++i) {
    src += "?.f(x)[x] + x * (|x| x)";
    want += "?.f(y)[y] + y * (|x| x)";
  }
  src += ";";
  want += ";";
  Tree tree;
  ParseOutcome r = parse_stmts(tree, lexed(src));
  ASSERT_TRUE(r.ok()) << r.error->message;
  ParseOutcome y = parse_expr(tree, lexed("y"));
  ASSERT_TRUE(y.ok());
  OrderChecker checker(tree);
  checker.y = y.node;
  checker.walk_children(r.node);
  EXPECT_EQ(checker.out_of_order, 0u);
  // Per link: `?`, the method call and its `x`, the index and its `x`, `+`,
  // `*` and its `x`, the parentheses, and the closure (visited only); then
  // the first `x`.
  EXPECT_EQ(checker.visits, 10u * kLinks + 1);
  EXPECT_EQ(checker.leaves, 9u * kLinks + 1);
  EXPECT_EQ(to_string(tree.print(r.node)), to_string(lexed(want)));
}

}  // namespace
}  // namespace rillow
