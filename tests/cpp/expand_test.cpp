// Expansion of stream bodies, compared in canonical token text with the
// templates of the generated code.
#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "lib.hpp"
#include "scrub.hpp"
#include "syntax/lexer.hpp"
#include "syntax/parser.hpp"
#include "syntax/token.hpp"
#include "syntax/walk.hpp"

namespace rillow {
namespace {

// ---- the generated code, as templates ----------------------------------------

constexpr std::string_view kEnvelope =
    "{ let ( mut __yield_tx , __yield_rx ) = unsafe { $crate_path :: __private :: yielder :: pair "
    "( ) } ; $crate_path :: __private :: Rillow :: new ( __yield_rx , async move { "
    "'__rillow_private_check_scope : { $dummy $stmts } } ) }";
constexpr std::string_view kDummy = "if false { __yield_tx . send ( ( ) ) . await ; }";
constexpr std::string_view kYield =
    "{ # [ allow ( unreachable_code ) ] if false { break '__rillow_private_check_scope "
    "( loop { } ) ; } $send }";
constexpr std::string_view kSend = "__yield_tx . send ( $value ) . await";
constexpr std::string_view kTrySend =
    "__yield_tx . send ( :: core :: result :: Result :: Ok ( $value ) ) . await";
constexpr std::string_view kTry =
    "match $operand { :: core :: result :: Result :: Ok ( v ) => v , :: core :: result :: Result "
    ":: Err ( e ) => { __yield_tx . send ( :: core :: result :: Result :: Err ( e . into ( ) ) ) . "
    "await ; return ; } }";
constexpr std::string_view kForAwait =
    "{ match $expr { mut __pinned => { let mut __pinned = unsafe { :: core :: pin :: Pin :: "
    "new_unchecked ( & mut __pinned ) } ; $label loop { let $pat = match $crate_path :: __private "
    ":: next ( & mut __pinned ) . await { :: core :: option :: Option :: Some ( e ) => e , :: core "
    ":: option :: Option :: None => break , } ; $body } } } ; }";

// Substitutes each `$name` of `tmpl` with its piece and normalizes the spaces
// (an empty piece leaves none behind).
std::string fill(std::string_view tmpl,
                 std::initializer_list<std::pair<std::string_view, std::string>> pieces) {
  std::string raw;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] != '$') {
      raw.push_back(tmpl[i]);
      continue;
    }
    size_t e = i + 1;
    while (e < tmpl.size() && (std::isalnum(static_cast<unsigned char>(tmpl[e])) || tmpl[e] == '_'))
      ++e;
    std::string_view name = tmpl.substr(i + 1, e - i - 1);
    bool found = false;
    for (const auto& p : pieces) {
      if (p.first == name) {
        raw += p.second;
        found = true;
      }
    }
    EXPECT_TRUE(found) << "no piece for $" << name;
    i = e - 1;
  }
  std::string out;
  for (char c : raw) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A lowered `yield` of the plain form sending `value`.
std::string yield_plain(const std::string& value) {
  return fill(kYield, {{"send", fill(kSend, {{"value", value}})}});
}
// A lowered `yield` of the fallible form sending `Ok(value)`.
std::string yield_try(const std::string& value) {
  return fill(kYield, {{"send", fill(kTrySend, {{"value", value}})}});
}
// A lowered `operand?`.
std::string try_match(const std::string& operand) { return fill(kTry, {{"operand", operand}}); }
// A lowered for-await loop over the default runtime path.
std::string for_await(const std::string& label, const std::string& pat, const std::string& expr,
                      const std::string& body) {
  return fill(kForAwait, {{"expr", expr},
                          {"label", label},
                          {"pat", pat},
                          {"crate_path", ":: rillow"},
                          {"body", body}});
}
// The whole output for statements `stmts`.
std::string envelope(const std::string& stmts, bool dummy,
                     const std::string& crate_path = ":: rillow") {
  return fill(kEnvelope, {{"crate_path", crate_path},
                          {"dummy", dummy ? std::string(kDummy) : std::string()},
                          {"stmts", stmts}});
}

// Lexes `src` with every token at the call site.
TokenStream lexed(std::string_view src) {
  LexOutcome l = lex(src);
  EXPECT_TRUE(l.ok()) << src;
  return std::move(l.tokens);
}

// The result of expanding `body` behind the runtime path `crate_path`, as
// text, or "abort: <message>".
std::string expand(std::string_view body, bool is_try = false,
                   std::string_view crate_path = "::rillow") {
  TokenStream input;
  input.open(Delimiter::Parenthesis);
  input.append(lexed(crate_path));
  input.close();
  input.append(lexed(body));
  Expansion e = is_try ? try_stream_inner(input) : stream_inner(input);
  if (e.aborted) return "abort: " + e.abort_message;
  return to_string(e.tokens);
}

// The statements that `before $(inner) after` becomes, where `$(..)` is an
// invisible group (a macro_rules! capture), as text, or "abort: <message>".
std::string expand_grouped(std::string_view before, std::string_view inner, std::string_view after,
                           bool is_try = false) {
  TokenStream input;
  input.open(Delimiter::Parenthesis);
  input.append(lexed("::rillow"));
  input.close();
  input.append(lexed(before));
  input.open(Delimiter::None);
  input.append(lexed(inner));
  input.close();
  input.append(lexed(after));
  Expansion e = is_try ? try_stream_inner(input) : stream_inner(input);
  if (e.aborted) return "abort: " + e.abort_message;
  return to_string(e.tokens);
}

// A body, the form it is expanded in, the statements it must become and
// whether the envelope carries the dummy yield.
struct BodyCase {
  const char* body;
  bool is_try;
  std::string stmts;
  bool dummy;
};

// Runs a table of BodyCases.
void check_bodies(const std::vector<BodyCase>& cases) {
  for (const BodyCase& c : cases) {
    EXPECT_EQ(expand(c.body, c.is_try), envelope(c.stmts, c.dummy))
        << (c.is_try ? "try form: " : "plain form: ") << c.body;
  }
}

// ---- front end ---------------------------------------------------------------

TEST(ExpandFrontEnd, EnvelopeAndDummyYield) {
  check_bodies({
      {"", false, "", true},
      {"", true, "", true},
      {"let x = 1 + 2; f(x);", false, "let x = 1 + 2 ; f ( x ) ;", true},
      {"yield 1;", false, yield_plain("1") + " ;", false},
      {"if c { loop { yield 1; } }", false, "if c { loop { " + yield_plain("1") + " ; } }", false},
      // Only `?` sends: the dummy stays.
      {"f()?;", true, try_match("f ( )") + " ;", true},
  });
}

TEST(ExpandFrontEnd, BothFormsShareTheEnvelope) {
  EXPECT_EQ(expand("let a = 1;", false), expand("let a = 1;", true));
}

TEST(ExpandFrontEnd, RuntimePathIsCopiedVerbatim) {
  struct Case {
    const char* path;
    const char* text;
  } cases[] = {
      {"::rillow", ":: rillow"},
      {"crate::rt", "crate :: rt"},
      {"::a::b", ":: a :: b"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(expand("", false, c.path), envelope("", true, c.text)) << c.path;
}

TEST(ExpandFrontEnd, LeadingGroupOfAnyDelimiter) {
  for (Delimiter d : {Delimiter::Brace, Delimiter::Bracket, Delimiter::None}) {
    TokenStream input;
    input.open(d);
    input.append(lexed("::rt"));
    input.close();
    input.append(lexed("yield;"));
    Expansion e = stream_inner(input);
    ASSERT_FALSE(e.aborted);
    EXPECT_EQ(to_string(e.tokens), envelope(yield_plain("( )") + " ;", false, ":: rt"));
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
  ASSERT_EQ(e.tokens.size(), 10u) << to_string(e.tokens);
  EXPECT_EQ(to_string(e.tokens, 0, 8), ":: core :: compile_error ! {");
  // Spanned at the offending `;` (the 9th input token).
  EXPECT_EQ(map.loc(e.tokens[0].span)->col, 20u);
  EXPECT_EQ(map.loc(e.tokens[8].span)->col, 20u);
}

TEST(ExpandFrontEnd, LabelledForAwaitLowersWithItsLabel) {
  check_bodies({
      {"'outer: for await x in s { continue 'outer; }", false,
       for_await("'outer :", "x", "s", "{ continue 'outer ; }"), true},
      {"'a: for await x in s { 'b: for await y in t { break 'a; } }", false,
       for_await("'a :", "x", "s", "{ " + for_await("'b :", "y", "t", "{ break 'a ; }") + " }"),
       true},
      {"'a: for x in s { 'b: for await y in t { continue 'a; } }", false,
       "'a : for x in s { " + for_await("'b :", "y", "t", "{ continue 'a ; }") + " }", true},
  });
}

TEST(ExpandFrontEnd, MarkerPass) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"for await x in s {}", "# [ await_ ] for x in s { }"},
      {"a ( [ { for await x in s {} } ] )", "a ( [ { # [ await_ ] for x in s { } } ] )"},
      {"for (await) x", "for ( await ) x"},
      {"for r#await x", "for r#await x"},
      {"x.await; await for", "x . await ; await for"},
      {"m!(for await for await)", "m ! ( # [ await_ ] for # [ await_ ] for )"},
      // A label: the marker goes in front of it.
      {"'a: for await x in s {}", "# [ await_ ] 'a : for x in s { }"},
      {"{ 'a: for await x in s {} }", "{ # [ await_ ] 'a : for x in s { } }"},
      {"'a: 'b: for await x", "'a : # [ await_ ] 'b : for x"},
      {"#[x] 'a: for await y", "# [ x ] # [ await_ ] 'a : for y"},
      {"m!('a: for await)", "m ! ( # [ await_ ] 'a : for )"},
      {"'r#a: for await x", "# [ await_ ] 'r#a : for x"},
      {"'a: for x", "'a : for x"},
      {"'a: for (await) x", "'a : for ( await ) x"},
      {"'a: 'for await x", "'a : 'for await x"},
      {"'a :: for await x", "'a :: # [ await_ ] for x"},
      {"x: for await y", "x : # [ await_ ] for y"},
      {"('a): for await x", "( 'a ) : # [ await_ ] for x"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_string(replace_for_await(lexed(c.in))), c.out) << c.in;
}

// A label from a `$lt:lifetime` capture reaches the macro in invisible groups
// (as many as the macros it passed through); the marker goes in front of the
// outermost one. Groups that hold more than the lifetime are not a label.
TEST(ExpandFrontEnd, MarkerPassLabelInInvisibleGroups) {
  constexpr size_t kUnmarked = static_cast<size_t>(-1);
  struct Case {
    const char* before;
    int depth;          // invisible groups around `inner`
    const char* inner;  // with the lifetime
    const char* after;
    size_t marker_at;  // where `#` must be in the output, or kUnmarked
  } cases[] = {
      {"", 1, "'a", ": for await x in s {}", 0},      {"", 3, "'a", ": for await x in s {}", 0},
      {"f(); ", 2, "'a", ": for await x in s {}", 4}, {"", 1, "'a x", ": for await x in s {}", 6},
      {"", 1, "x 'a", ": for await x in s {}", 6},    {"", 1, "'a", ": for x in s {}", kUnmarked},
  };
  for (const Case& c : cases) {
    TokenStream in = lexed(c.before);
    for (int d = 0; d < c.depth; ++d) in.open(Delimiter::None);
    in.append(lexed(c.inner));
    for (int d = 0; d < c.depth; ++d) in.close();
    in.append(lexed(c.after));
    TokenStream out = replace_for_await(in);
    std::string where =
        std::string(c.before) + " " + std::to_string(c.depth) + " x (" + c.inner + ") " + c.after;
    // The input without its `await`, and the output without its marker,
    // must be the same tokens.
    TokenStream expected = in;
    TokenStream rest = out;
    if (c.marker_at != kUnmarked) {
      size_t await_at = 0;
      while (await_at < in.size() && !in[await_at].is_ident("await")) ++await_at;
      ASSERT_LT(await_at, in.size()) << where;
      expected = in.slice(0, await_at);
      expected.append(in, await_at + 1, in.size());
      ASSERT_EQ(out.size(), in.size() + 3) << where;
      EXPECT_TRUE(out[c.marker_at].is_punct('#')) << where;
      EXPECT_TRUE(out[c.marker_at + 1].is_open(Delimiter::Bracket)) << where;
      EXPECT_TRUE(out[c.marker_at + 2].is_ident("await_")) << where;
      rest = out.slice(0, c.marker_at);
      rest.append(out, c.marker_at + 4, out.size());
    }
    ASSERT_EQ(rest.size(), expected.size()) << where;
    EXPECT_EQ(to_string(rest), to_string(expected)) << where;
    for (size_t i = 0; i < rest.size(); ++i) {
      EXPECT_EQ(rest[i].kind, expected[i].kind) << where << " at " << i;
      if (rest[i].is_open() || rest[i].is_close()) {
        EXPECT_EQ(rest[i].delim, expected[i].delim) << where << " at " << i;
      }
    }
  }
}

TEST(ExpandFrontEnd, MarkerPassKeepsSpans) {
  SourceMap map;
  LexOutcome l = lex("[ (for await x) ]", map);
  ASSERT_TRUE(l.ok());
  const TokenStream& in = l.tokens;
  TokenStream out = replace_for_await(in);
  ASSERT_EQ(to_string(out), "[ ( # [ await_ ] for x ) ]");
  // Rebuilt groups: same delimiters, open and close spans.
  EXPECT_EQ(out[0].span, in[0].span);
  EXPECT_EQ(out[1].span, in[1].span);
  EXPECT_EQ(out[out.size() - 1].span, in[in.size() - 1].span);
  EXPECT_EQ(out[out.size() - 2].span, in[in.size() - 2].span);
  // `# [ ]` at the call site, `await_` where `await` was.
  EXPECT_TRUE(out[2].span.is_call_site());
  EXPECT_TRUE(out[3].span.is_call_site());
  EXPECT_EQ(out[4].span, in[3].span);
  EXPECT_EQ(out[6].span, in[2].span);  // `for`
}

TEST(ExpandFrontEnd, MarkerPassHandlesDeepNesting) {
  constexpr int kDepth = 100000;
  std::string src(kDepth, '(');
  src += "for await x";
  src += std::string(kDepth, ')');
  TokenStream out = replace_for_await(lexed(src));
  ASSERT_EQ(out.size(), 2u * kDepth + 6);
  EXPECT_TRUE(out[kDepth].is_punct('#'));
  EXPECT_TRUE(out[kDepth + 2].is_ident("await_"));
  EXPECT_EQ(out[0].partner, out.size() - 1);
}

// A label inside many invisible groups, and many invisible groups before a
// labelled loop: each token is looked at a bounded number of times.
TEST(ExpandFrontEnd, MarkerPassHandlesDeepInvisibleGroups) {
  constexpr int kDepth = 100000;
  TokenStream label;
  for (int d = 0; d < kDepth; ++d) label.open(Delimiter::None);
  label.append(lexed("'a"));
  for (int d = 0; d < kDepth; ++d) label.close();
  label.append(lexed(": for await x in s {}"));
  TokenStream out = replace_for_await(label);
  ASSERT_EQ(out.size(), label.size() + 3);
  EXPECT_TRUE(out[0].is_punct('#'));
  EXPECT_TRUE(out[4].is_open(Delimiter::None));
  EXPECT_EQ(out[4].partner, 2u * kDepth + 1);

  TokenStream around;
  for (int d = 0; d < kDepth; ++d) around.open(Delimiter::None);
  around.append(lexed("'a: for await x"));
  for (int d = 0; d < kDepth; ++d) around.close();
  out = replace_for_await(around);
  ASSERT_EQ(out.size(), around.size() + 3);
  EXPECT_TRUE(out[kDepth].is_punct('#'));
  EXPECT_TRUE(out[kDepth + 4].is_punct('\''));
  EXPECT_EQ(out[0].partner, out.size() - 1);
}

// ---- yield ----------------------------------------------------------------------

TEST(ExpandYield, Forms) {
  check_bodies({
      {"yield;", false, yield_plain("( )") + " ;", false},
      {"yield;", true, yield_try("( )") + " ;", false},
      {"yield x;", false, yield_plain("x") + " ;", false},
      {"yield x;", true, yield_try("x") + " ;", false},
      {"yield a + b", false, yield_plain("a + b"), false},
  });
}

TEST(ExpandYield, ReachedInEveryExpression) {
  const std::string y1 = yield_plain("1");
  check_bodies({
      {"let a = yield 1;", false, "let a = " + y1 + " ;", false},
      {"while c { yield 1; }", false, "while c { " + y1 + " ; }", false},
      {"match m { A => yield 1, _ => {} }", false, "match m { A => " + y1 + " , _ => { } }", false},
      {"f(yield 1).g[yield 1];", false, "f ( " + y1 + " ) . g [ " + y1 + " ] ;", false},
      {"let Some(x) = y else { yield 1; return; };", false,
       "let Some ( x ) = y else { " + y1 + " ; return ; } ;", false},
      {"S { f: yield 1 };", false, "S { f : " + y1 + " } ;", false},
      {"let a: [u8; yield 1];", false, "let a : [ u8 ; " + y1 + " ] ;", false},
  });
}

TEST(ExpandYield, ClosuresAsyncBlocksAndItemsAreLeftAlone) {
  check_bodies({
      {"let c = || yield 1;", false, "let c = || yield 1 ;", true},
      {"let c = move |x| { yield x; };", false, "let c = move | x | { yield x ; } ;", true},
      {"let f = async move { yield 1; };", false, "let f = async move { yield 1 ; } ;", true},
      {"fn g() { yield 1; f()?; }", false, "fn g ( ) { yield 1 ; f ( ) ?; }", true},
      {"impl S { fn g() { yield 1; } }", false, "impl S { fn g ( ) { yield 1 ; } }", true},
  });
}

TEST(ExpandYield, InnerYieldFirst) {
  check_bodies({
      {"yield yield 1;", false, yield_plain(yield_plain("1")) + " ;", false},
      {"yield (yield 1, yield);", true,
       yield_try("( " + yield_try("1") + " , " + yield_try("( )") + " )") + " ;", false},
  });
}

TEST(ExpandYield, OuterAttributesStayInFront) {
  check_bodies({
      {"#[cfg(feature = \"trace\")] yield event;", false,
       "# [ cfg ( feature = \"trace\" ) ] " + yield_plain("event") + " ;", false},
      {"#[a] #[b] yield;", true, "# [ a ] # [ b ] " + yield_try("( )") + " ;", false},
  });
}

// ---- ? ---------------------------------------------------------------------------

TEST(ExpandTry, Lowering) {
  check_bodies({
      {"f()?;", false, try_match("f ( )") + " ;", true},
      {"f()?;", true, try_match("f ( )") + " ;", true},
      {"let v = x.get(0)?;", false, "let v = " + try_match("x . get ( 0 )") + " ;", true},
      {"yield f()?;", true, yield_try(try_match("f ( )")) + " ;", false},
  });
}

TEST(ExpandTry, ChainLowersInnerFirst) {
  check_bodies({
      {"a()?.b()?;", false, try_match(try_match("a ( )") + " . b ( )") + " ;", true},
      {"x??;", false, try_match(try_match("x")) + " ;", true},
  });
}

TEST(ExpandTry, ClosuresAsyncBlocksAndItemsAreLeftAlone) {
  check_bodies({
      {"let c = || f()?;", false, "let c = || f ( ) ?;", true},
      {"let c = async { f()? };", false, "let c = async { f ( ) ? } ;", true},
      {"const C: u8 = f()?;", false, "const C : u8 = f ( ) ?;", true},
  });
}

TEST(ExpandTry, StructLiteralOperandIsParenthesized) {
  check_bodies({
      {"S { a }.f()?;", false, try_match("( S { a } . f ( ) )") + " ;", true},
      {"S { a }?;", false, try_match("( S { a } )") + " ;", true},
      {"let v = a + S { b }.c()?;", false, "let v = a + " + try_match("( S { b } . c ( ) )") + " ;",
       true},
      {"let v = S { b }.c[0].d?;", false,
       "let v = " + try_match("( S { b } . c [ 0 ] . d )") + " ;", true},
      // Inside a group of its own a struct literal needs nothing.
      {"f(S { a })?;", false, try_match("f ( S { a } )") + " ;", true},
      {"(S { a }).f()?;", false, try_match("( S { a } ) . f ( )") + " ;", true},
      {"[S { a }][0]?;", false, try_match("[ S { a } ] [ 0 ]") + " ;", true},
  });
}

TEST(ExpandTry, OuterAttributesStayInFront) {
  check_bodies({
      {"#[cfg(debug_assertions)] check()?;", false,
       "# [ cfg ( debug_assertions ) ] " + try_match("check ( )") + " ;", true},
      {"#[a] S { a }.f()?;", false, "# [ a ] " + try_match("( S { a } . f ( ) )") + " ;", true},
  });
}

// ---- block-like replacements in statement positions ---------------------------------

// A `match` or block at the start of a statement or match arm ends it unless
// `.` or `?` follows, and a `let ... else` initializer must not end with `}`:
// there the replacement goes in parentheses, and nowhere else.

TEST(ExpandStatementPositions, ReplacementAtStatementStartIsParenthesized) {
  const std::string m = "( " + try_match("f ( )") + " )";
  check_bodies({
      {"f()? + 1;", false, m + " + 1 ;", true},
      {"f()? as u32;", false, m + " as u32 ;", true},
      {"f()?[0];", false, m + " [ 0 ] ;", true},
      {"f()?(x);", false, m + " ( x ) ;", true},
      {"f()? = x;", false, m + " = x ;", true},
      {"f()? += 1;", true, m + " += 1 ;", true},
      {"f()?..;", false, m + " ..;", true},
      {"f()?(x).g();", false, m + " ( x ) . g ( ) ;", true},
      // A block's trailing expression is a statement too.
      {"let v = { f()? * 2 };", false, "let v = { " + m + " * 2 } ;", true},
      // Only the outer `?` of `f()??` starts the statement.
      {"f()?? + 1;", false, "( " + try_match(try_match("f ( )")) + " ) + 1 ;", true},
      // Attributes stay at the statement's start, in front of the parentheses.
      {"#[a] f()? + 1;", false, "# [ a ] " + m + " + 1 ;", true},
  });
}

TEST(ExpandStatementPositions, OtherPositionsAreUnchanged) {
  const std::string m = try_match("f ( )");
  check_bodies({
      {"f()?;", false, m + " ;", true},
      {"{ f()? }", false, "{ " + m + " }", true},
      {"f()?.g() + 1;", false, m + " . g ( ) + 1 ;", true},
      {"f()?.0 + 1;", false, m + " . 0 + 1 ;", true},
      {"f()?.await as u8;", false, m + " . await as u8 ;", true},
      {"x + f()?;", false, "x + " + m + " ;", true},
      {"-f()? + 1;", false, "- " + m + " + 1 ;", true},
      {"let v = f()? + 1;", false, "let v = " + m + " + 1 ;", true},
      {"g(f()? + 1);", false, "g ( " + m + " + 1 ) ;", true},
      {"if f()? > 0 {}", false, "if " + m + " > 0 { }", true},
      {"let Some(v) = f()? + 1 else { return; };", false,
       "let Some ( v ) = " + m + " + 1 else { return ; } ;", true},
      {"let Some(v) = f()?.g() else { return; };", false,
       "let Some ( v ) = " + m + " . g ( ) else { return ; } ;", true},
      {"let Some(v) = f()? as u8 else { return; };", false,
       "let Some ( v ) = " + m + " as u8 else { return ; } ;", true},
  });
}

TEST(ExpandStatementPositions, MatchArmBodyStartIsParenthesized) {
  const std::string m = try_match("f ( )");
  check_bodies({
      {"match k { A => f()? + 1, B => f()?, C => f()?.g(), D => f()? as u8 }", false,
       "match k { A => ( " + m + " ) + 1 , B => " + m + " , C => " + m + " . g ( ) , D => ( " + m +
           " ) as u8 }",
       true},
  });
}

TEST(ExpandStatementPositions, LetElseInitializerEndIsParenthesized) {
  const std::string m = "( " + try_match("f ( )") + " )";
  const char* tail = " else { return ; } ;";
  check_bodies({
      {"let Some(v) = f()? else { return; };", false, "let Some ( v ) = " + m + tail, true},
      {"let Some(v) = a + f()? else { return; };", false, "let Some ( v ) = a + " + m + tail, true},
      {"let Some(v) = &f()? else { return; };", false, "let Some ( v ) = & " + m + tail, true},
      {"let Some(v) = a..f()? else { return; };", false, "let Some ( v ) = a .. " + m + tail, true},
      {"let Some(v) = yield 1 else { return; };", false,
       "let Some ( v ) = ( " + yield_plain("1") + " )" + tail, false},
      // The `?` ends inside the send's parentheses: only the `yield` needs them.
      {"let Some(v) = yield f()? else { return; };", true,
       "let Some ( v ) = ( " + yield_try(try_match("f ( )")) + " )" + tail, false},
      // Without `else` nothing changes.
      {"let v = f()?;", false, "let v = " + try_match("f ( )") + " ;", true},
  });
}

TEST(ExpandStatementPositions, ForAwaitBodyReparses) {
  // The lowered body is parsed again with the loop's replacement; unwrapped,
  // both statements failed that parse and aborted the expansion.
  check_bodies({
      {"for await x in s { f(x)? + 1; let Some(y) = g(x)? else { break; }; }", false,
       for_await("", "x", "s",
                 "{ ( " + try_match("f ( x )") + " ) + 1 ; let Some ( y ) = ( " +
                     try_match("g ( x )") + " ) else { break ; } ; }"),
       true},
  });
}

TEST(ExpandStatementPositions, InvisibleGroupsAreSeenThrough) {
  // The compiler reads a rebuilt invisible group as its contents, so the
  // parentheses are needed inside it just the same.
  const std::string m = try_match("f ( )");
  struct Case {
    const char* before;
    const char* inner;
    const char* after;
    std::string stmts;
    bool dummy;
  } cases[] = {
      {"", "f()?", "+ 1;", "( " + m + " ) + 1 ;", true},
      {"", "f()?", ".g();", m + " . g ( ) ;", true},
      {"", "f()?", ";", m + " ;", true},
      {"let Some(v) =", "f()?", "else { return; };",
       "let Some ( v ) = ( " + m + " ) else { return ; } ;", true},
      {"", "yield 1", "+ 1;", "( " + yield_plain("1") + " ) + 1 ;", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(expand_grouped(c.before, c.inner, c.after), envelope(c.stmts, c.dummy))
        << c.before << " $(" << c.inner << ") " << c.after;
}

// ---- for await ----------------------------------------------------------------------

TEST(ExpandForAwait, Lowering) {
  check_bodies({
      {"for await x in s { f(x) }", false, for_await("", "x", "s", "{ f ( x ) }"), true},
      {"for await (a, b) in pairs() { yield a; }", true,
       for_await("", "( a , b )", "pairs ( )", "{ " + yield_try("a") + " ; }"), false},
      {"#[await_] 'outer: for x in s { continue 'outer; }", false,
       for_await("'outer :", "x", "s", "{ continue 'outer ; }"), true},
      // The marker's arguments are not looked at.
      {"#[await_(x)] for y in s {}", false, for_await("", "y", "s", "{ }"), true},
      {"for await x in f()? {}", false, for_await("", "x", try_match("f ( )"), "{ }"), true},
  });
}

// The iterated value is a `match` scrutinee, where a struct literal from a
// macro's `$e:expr` (printed without its invisible group) would be read as
// the scrutinee and the arms.
TEST(ExpandForAwait, StructLiteralInAFragmentIsParenthesized) {
  struct Case {
    const char* inner;
    const char* after;
    std::string stmts;
  } cases[] = {
      {"S { n: 3 }", "{}", for_await("", "x", "( S { n : 3 } )", "{ }")},
      {"S { n: 3 }.iter()", "{}", for_await("", "x", "( S { n : 3 } . iter ( ) )", "{ }")},
      {"s", "{}", for_await("", "x", "s", "{ }")},
      {"f(S { n: 3 })", "{}", for_await("", "x", "f ( S { n : 3 } )", "{ }")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(expand_grouped("for await x in", c.inner, c.after), envelope(c.stmts, true))
        << "for await x in $(" << c.inner << ") " << c.after;
}

TEST(ExpandForAwait, OrPatternIsParenthesized) {
  check_bodies({
      {"for await A | B in s {}", false, for_await("", "( A | B )", "s", "{ }"), true},
      {"for await | A | B in s {}", false, for_await("", "( | A | B )", "s", "{ }"), true},
      {"for await (A | B) in s {}", false, for_await("", "( A | B )", "s", "{ }"), true},
  });
}

TEST(ExpandForAwait, OnlyALoneMarkerLowers) {
  const std::string y1 = yield_plain("1");
  check_bodies({
      {"for x in s { yield 1; }", false, "for x in s { " + y1 + " ; }", false},
      {"#[x] for await y in s {}", false, "# [ x ] # [ await_ ] for y in s { }", true},
      {"for await y in s { #![allow(x)] }", false, "# [ await_ ] for y in s { #! [ allow ( x ) ] }",
       true},
      {"#[::await_] for y in s {}", false, "# [ :: await_ ] for y in s { }", true},
      {"#[a::await_] for y in s {}", false, "# [ a :: await_ ] for y in s { }", true},
      {"let c = || for await x in s {};", false, "let c = || # [ await_ ] for x in s { } ;", true},
  });
}

// ---- macro bodies ---------------------------------------------------------------------

TEST(ExpandMacro, YieldInsideMacroTokens) {
  const std::string y1 = yield_plain("1");
  check_bodies({
      {"vec![yield 1, 2];", false, "vec ! [ " + y1 + " , 2 ] ;", false},
      {"m!(yield, x);", true, "m ! ( " + yield_try("( )") + " , x ) ;", false},
      {"m!{ a [ (yield 1) ] b }", false, "m ! { a [ ( " + y1 + " ) ] b }", false},
      {"let v = m!(|x| yield x);", false, "let v = m ! ( | x | " + yield_plain("x") + " ) ;",
       false},
      // Commas inside closure parameters and generic arguments belong to the
      // value.
      {"m!(yield |a, b| a, 2);", false, "m ! ( " + yield_plain("| a , b | a") + " , 2 ) ;", false},
      {"m!(yield f::<A, B>(), 1; 2);", false,
       "m ! ( " + yield_plain("f ::< A , B > ( )") + " , 1 ; 2 ) ;", false},
      {"m!(yield f()?, g()?);", false,
       "m ! ( " + yield_plain(try_match("f ( )")) + " , g ( ) ? ) ;", false},
      {"m!(yield || f()?);", false, "m ! ( " + yield_plain("|| f ( ) ?") + " ) ;", false},
      {"m!(f()?, for await x in s {});", false, "m ! ( f ( ) ?, # [ await_ ] for x in s { } ) ;",
       true},
      {"let m!(yield 1): t!(yield 1);", false, "let m ! ( " + y1 + " ) : t ! ( " + y1 + " ) ;",
       false},
  });
}

TEST(ExpandMacro, NestedStreamMacrosAreLeftAlone) {
  check_bodies({
      {"stream! { yield 1; }", false, "stream ! { yield 1 ; }", true},
      {"rillow::try_stream!(yield 1);", false, "rillow :: try_stream ! ( yield 1 ) ;", true},
      {"m!(stream! { yield 1 }, yield 2);", false,
       "m ! ( stream ! { yield 1 } , " + yield_plain("2") + " ) ;", false},
      {"m!(a::try_stream!(yield 1));", false, "m ! ( a :: try_stream ! ( yield 1 ) ) ;", true},
      {"m!(stream yield 1);", false, "m ! ( stream " + yield_plain("1") + " ) ;", false},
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
  size_t m = text.find("m ! ( [ :: core :: compile_error ! { \"");
  ASSERT_NE(m, std::string::npos) << text;
  EXPECT_NE(text.find("\" } ] , 3 ) ;", m), std::string::npos) << text;
  EXPECT_EQ(text.find(", 2"), std::string::npos) << text;
  // At the end of the invocation's tokens: pointed at its closing `)`.
  size_t n = text.find("n ! ( :: core :: compile_error ! { \"");
  ASSERT_NE(n, std::string::npos) << text;
  EXPECT_NE(text.find("\" } )", n), std::string::npos) << text;
  for (size_t i = 0; i + 1 < e.tokens.size(); ++i) {
    if (!e.tokens[i].is_ident("compile_error")) continue;
    auto loc = map.loc(e.tokens[i].span);
    ASSERT_TRUE(loc.has_value());
    EXPECT_TRUE(loc->col == 25 || loc->col == 47) << loc->col;  // `,` of `+,` and the last `)`
  }
  // Only a lowered `yield` counts: the dummy yield stays.
  EXPECT_NE(text.find(std::string(kDummy)), std::string::npos) << text;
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
  EXPECT_EQ(
      expand("m!(" + open + close + ");"),
      envelope("m ! ( " + open_text.substr(0, open_text.size() - 1) + close_text + " ) ;", true));
  EXPECT_EQ(expand("m!(" + open + "yield 1" + close + ");"),
            envelope("m ! ( " + open_text + yield_plain("1") + close_text + " ) ;", false));
}

TEST(ExpandMacro, YieldInMacroInYieldNestsBoundedly) {
  // Each level is a `yield` whose value is an invocation holding the next.
  auto nested = [](int depth) {
    std::string src;
    for (int i = 0; i < depth; ++i) src += "m!(yield ";
    return src + "1" + std::string(depth, ')') + ";";
  };
  std::string shallow = expand(nested(3));
  EXPECT_EQ(
      shallow,
      envelope("m ! ( " +
                   yield_plain("m ! ( " + yield_plain("m ! ( " + yield_plain("1") + " )") + " )") +
                   " ) ;",
               false));
  std::string deep = expand(nested(1000));
  EXPECT_EQ(deep.rfind("abort", 0), std::string::npos);
  EXPECT_NE(deep.find(":: core :: compile_error ! { \"this code is nested too deeply"),
            std::string::npos);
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
  EXPECT_EQ(expand(body(depth)),
            envelope(open + "m ! ( " + yield_plain("1") + " )" + close, false));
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
    auto lowered_yield = [&](const std::string& v) {
      return is_try ? yield_try(v) : yield_plain(v);
    };
    int n = deepest_parsing(parens);
    ASSERT_GT(n, kMaxDepth / 2);
    std::string open, close;
    for (int i = 0; i < n; ++i) {
      open += "( ";
      close += " )";
    }
    EXPECT_EQ(expand(parens(n), is_try), envelope(lowered_yield(open + "1" + close) + " ;", false));

    n = deepest_parsing(yields);
    ASSERT_GT(n, kMaxDepth / 2);
    std::string nested = "1";
    for (int i = 0; i < n; ++i) nested = lowered_yield(nested);
    EXPECT_EQ(expand(yields(n), is_try), envelope(nested + " ;", false));

    n = deepest_parsing(chain);
    ASSERT_GT(n, kMaxDepth / 4);
    std::string matched = try_match("f ( )");
    for (int i = 0; i < n; ++i) matched = try_match(matched + " . g ( )");
    EXPECT_EQ(expand(chain(n), is_try), envelope(matched + " ;", true));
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

  void visit_expr_mut(NodeId& expr) override {
    Tree& t = tree();
    if (t.kind(expr) == NodeKind::ExprPath && to_string(t.print(expr)) == "x") {
      ParseOutcome r = parse_expr(t, lexed("y"));
      ASSERT_TRUE(r.ok());
      expr = r.node;
      return;
    }
    if (t.kind(expr) == NodeKind::ExprLit) literals += to_string(t.print(expr)) + " ";
    walk_children(expr);
  }
  void visit_macro_mut(NodeId mac) override {
    ++macros;
    VisitorMut::visit_macro_mut(mac);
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
    void visit_stmt_mut(NodeId& stmt) override {
      kinds += std::string(kind_name(tree().kind(stmt))) + " ";
      walk_children(stmt);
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
    void visit_expr_mut(NodeId& expr) override {
      if (tree().kind(expr) == NodeKind::ExprCall) {
        ++calls;
        ParseOutcome r = parse_expr(tree(), lexed("z"));
        ASSERT_TRUE(r.ok());
        expr = r.node;
        return;
      }
      walk_children(expr);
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

}  // namespace
}  // namespace rillow
