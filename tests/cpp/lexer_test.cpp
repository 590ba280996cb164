// Lexer tests. Expected texts are what rustc 1.95 hands a proc macro for the
// same source (in edition 2021, the lexer's default, unless a case names the
// edition), printed in canonical form.
#include "syntax/lexer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace rillow {
namespace {

// Source text and its expected canonical token text.
struct TextCase {
  const char* src;
  // Usually the canonical text. `Errors` stores "line:col message" here, and the `errors` table of
  // `InvisibleGroupsInBrackets` stores "error line:col message", so each table only makes sense
  // with the formatting its own loop applies.
  const char* expected;
};

// Lexes `src` and returns the canonical text, or "error: ..." on failure.
std::string lexed(std::string_view src) {
  LexOutcome out = lex(src);
  // A failure comes back as text, so an unexpected error shows up in the caller's comparison next
  // to the source that caused it. The position is dropped here; `Errors` and `described` are what
  // check it.
  if (!out.ok()) return "error: " + out.error->message;
  // Canonical text alone would not prove that groups are paired, so each source that lexes through
  // this helper gets that check too. It is an EXPECT, so the text is still returned and compared.
  EXPECT_TRUE(out.tokens.balanced());
  return to_string(out.tokens);
}

TEST(Lexer, SpacingAndPunctuation) {
  const TextCase cases[] = {
      {"'a: loop {}", "'a : loop { }"},
      {"a && b", "a && b"},
      {"&&b", "&& b"},
      {"&'a T", "& 'a T"},
      {"a - -b", "a - - b"},
      {"x:: y", "x :: y"},
      {"a//c\n+b", "a + b"},
      {"+/*c*/+", "+ +"},
      {"-/**/-", "- -"},
      {"a+=b", "a += b"},
      {"x=-1", "x =- 1"},
      {"a->b=>c ..= ...", "a -> b => c ..= ..."},
      {"a::<>", "a ::<>"},
      {"f(a,b);", "f ( a , b ) ;"},
      {"$name $ x", "$ name $ x"},
      {"#[a] #![b]", "# [ a ] #! [ b ]"},
      {"a.. b..=c", "a .. b ..= c"},
  };
  for (const auto& c : cases) EXPECT_EQ(lexed(c.src), c.expected) << c.src;
}

TEST(Lexer, JointSpacingOfEachPunct) {
  // Token indexes: `a` 0, `-` 1, `-` 2, `b` 3, `<` 4, `<` 5, `=` 6, `c` 7, `?` 8, `;` 9. An
  // operator such as `<<=` is one token per character, held together only by the joint spacing of
  // all but its last.
  LexOutcome out = lex("a - -b <<= c?;");
  ASSERT_TRUE(out.ok());
  const TokenStream& ts = out.tokens;
  // Fatal on a wrong count, since the checks below index up to 9.
  ASSERT_EQ(ts.size(), 10u);
  EXPECT_EQ(ts[1].spacing, Spacing::Alone);  // `-` then a space
  EXPECT_EQ(ts[2].spacing, Spacing::Alone);  // `-` then an identifier
  EXPECT_EQ(ts[4].spacing, Spacing::Joint);  // `<` of `<<=`
  EXPECT_EQ(ts[5].spacing, Spacing::Joint);
  EXPECT_EQ(ts[6].spacing, Spacing::Alone);  // `=` of `<<=`
  EXPECT_EQ(ts[8].spacing, Spacing::Joint);  // `?` followed by `;`
  EXPECT_EQ(ts[9].spacing, Spacing::Alone);  // `;` at the end
}

// Most of these turn on what follows a number's dot. The dot joins the number in `1.` and `1.0`,
// but stays a separate punct before an identifier or a second dot, so `1.foo`, `1.e3` and `1..2`
// all begin with the integer `1`. Suffixes stay inside the literal, even on strings and characters
// (`'a'x`), and escapes are kept as written rather than decoded.
TEST(Lexer, Literals) {
  const TextCase cases[] = {
      {"x.0.1", "x . 0.1"},
      {"1.foo 1..2 1. 1e10 1.5E-3f32 1f64 0x1f32 0b1u8 1_000i128 0o7",
       "1 . foo 1 .. 2 1. 1e10 1.5E-3f32 1f64 0x1f32 0b1u8 1_000i128 0o7"},
      {"1.e3 1._x 1.0.1", "1 . e3 1 . _x 1.0 . 1"},
      {"\"a\"suffix b'a' br#\"x\"# c\"x\" cr\"y\" r##\"a\"#b\"##",
       "\"a\"suffix b'a' br#\"x\"# c\"x\" cr\"y\" r##\"a\"#b\"##"},
      {"'a' '\\n' '\\u{1F600}' '\\'' b'\\x7f' '\xC3\xA9' 'a'x",
       "'a' '\\n' '\\u{1F600}' '\\'' b'\\x7f' '\xC3\xA9' 'a'x"},
      {"\"a\\\n   b\" r#\"a\"#x", "\"a\\\n   b\" r#\"a\"#x"},
      {"\"tab\\t\\\"q\\\" \\x41 \\u{10FFFF}\" b\"\\xff\\0\" c\"\\u{e9}\"",
       "\"tab\\t\\\"q\\\" \\x41 \\u{10FFFF}\" b\"\\xff\\0\" c\"\\u{e9}\""},
      {"\"a\r\nb\"", "\"a\nb\""},  // rustc reads CRLF as LF
      // In one pass, as rustc does: CR CR LF leaves CR LF, which a string
      // continuation skips as whitespace.
      {"\"\\\n\r\r\n\"", "\"\\\n\r\n\""},
  };
  for (const auto& c : cases) EXPECT_EQ(lexed(c.src), c.expected) << c.src;
  // `x`, `.` and `0.1` make three tokens: after the first dot the lexer still reads a float, so
  // whoever handles nested tuple fields has to split that literal.
  LexOutcome out = lex("x.0.1");
  ASSERT_EQ(out.tokens.size(), 3u);
  EXPECT_TRUE(out.tokens[2].is_literal());
}

// Normalization can reorder as well as compose: `x` with an acute and then a dot below comes back
// with the two marks swapped, because NFC sorts marks by combining class even when no single
// composed character exists. Lifetimes and raw identifiers are normalized in the same way.
TEST(Lexer, IdentifiersAndLifetimes) {
  const TextCase cases[] = {
      {"\xC3\xA9t\xC3\xA9 \xE5\x8F\x98\xE9\x87\x8F r#yield _x",
       "\xC3\xA9t\xC3\xA9 \xE5\x8F\x98\xE9\x87\x8F r#yield _x"},
      {"'r#a 'static '_ 'fn", "'r#a 'static '_ 'fn"},
      // rustc stores identifiers in NFC: decomposed é, the Angstrom sign and
      // conjoining Hangul jamo all compose; ZWJ continues an identifier.
      {"e\xCC\x81 'e\xCC\x81 r#e\xCC\x81", "\xC3\xA9 '\xC3\xA9 r#\xC3\xA9"},
      {"x\xCC\x81\xCC\xA3 \xE2\x84\xAB \xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8",
       "x\xCC\xA3\xCC\x81 \xC3\x85 \xEA\xB0\x81"},
      {"a\xE2\x80\x8D", "a\xE2\x80\x8D"},
  };
  for (const auto& c : cases) EXPECT_EQ(lexed(c.src), c.expected) << c.src;
  // A raw identifier is one token, but a lifetime is two: a joint `'` and an identifier. That
  // gives three tokens here, with the `r#` of the lifetime kept in its identifier.
  LexOutcome out = lex("r#yield 'r#a");
  ASSERT_EQ(out.tokens.size(), 3u);
  EXPECT_TRUE(out.tokens[0].is_ident("r#yield"));
  // The prefix is part of the identifier's text, so code looking for the keyword `yield` does not
  // match a variable named `r#yield`.
  EXPECT_FALSE(out.tokens[0].is_ident("yield"));
  EXPECT_TRUE(out.tokens[1].is_punct('\''));
  EXPECT_EQ(out.tokens[1].spacing, Spacing::Joint);
  EXPECT_TRUE(out.tokens[2].is_ident("r#a"));
}

TEST(Lexer, CommentsAndDocComments) {
  const TextCase cases[] = {
      {"/// it's \t \"x\" \\ e\xCC\x81 \xE2\x80\x8B\n",
       "# [ doc = \" it\\'s \\t \\\"x\\\" \\\\ e\\u{301} \\u{200b}\" ]"},
      {"//! inner\n", "# ! [ doc = \" inner\" ]"},
      {"/** block */", "# [ doc = \" block \" ]"},
      {"/*! inner */", "# ! [ doc = \" inner \" ]"},
      {"///\n", "# [ doc = \"\" ]"},
      {"/** a /* b */ c */", "# [ doc = \" a /* b */ c \" ]"},
      {"/** a\r\n b */", "# [ doc = \" a\\n b \" ]"},
      {"//// plain\n/***/ /**/ /*** x */ x", "x"},
      {"a /* x /* y */ z */ b", "a b"},
      {"a/// d\nb", "a # [ doc = \" d\" ] b"},
  };
  for (const auto& c : cases) EXPECT_EQ(lexed(c.src), c.expected) << c.src;
}

// A leading `#!` drops the rest of its line unless the next thing after whitespace and comments is
// `[`, which makes it an inner attribute. The rule applies only at the start of the input, where a
// byte order mark is skipped first; in `x #!y` the two characters are plain puncts.
TEST(Lexer, ShebangAndByteOrderMark) {
  const TextCase cases[] = {
      {"#!/bin/sh x\nfn", "fn"},
      {"#![allow(x)]", "#! [ allow ( x ) ]"},
      {"#! /* c */ [a]", "#! [ a ]"},
      {"\xEF\xBB\xBF#!x\ny", "y"},
      {"x #!y", "x #! y"},
  };
  for (const auto& c : cases) EXPECT_EQ(lexed(c.src), c.expected) << c.src;
}

TEST(Lexer, Spans) {
  SourceMap map;
  LexOutcome out = lex("fn \xC3\xA9(x) {\n  'a: loop {}\n} /// d\n", map);
  ASSERT_TRUE(out.ok());
  const TokenStream& ts = out.tokens;
  // Gives "line:col" of token `i`, or "none" if the map has no location for its span, so a missing
  // location fails the comparison instead of dereferencing an empty optional.
  auto at = [&](size_t i) {
    std::optional<SpanLoc> l = map.loc(ts[i].span);
    return l ? std::to_string(l->line) + ":" + std::to_string(l->col) : std::string("none");
  };
  // fn é ( x ) { ' a : loop { } } # [ doc = "..." ]
  ASSERT_EQ(ts.size(), 19u);
  EXPECT_EQ(at(0), "1:1");
  EXPECT_EQ(at(2), "1:5");    // `(` after the two-byte é
  EXPECT_EQ(at(4), "1:7");    // `)`
  EXPECT_EQ(at(6), "2:3");    // `'` of the label
  EXPECT_EQ(at(7), "2:3");    // its identifier shares the lifetime's span
  EXPECT_EQ(at(10), "2:12");  // inner `{`
  EXPECT_EQ(at(11), "2:13");  // inner `}`
  EXPECT_EQ(at(12), "3:1");   // outer `}`
  EXPECT_EQ(at(5), "1:9");    // outer `{`
  // The attribute made from `/// d` has six tokens, 13 to 18, none of which exists in the source
  // as such; they all carry the span of the comment itself.
  for (size_t i = 13; i < ts.size(); ++i) EXPECT_EQ(ts[i].span, ts[13].span);
  EXPECT_EQ(at(13), "3:3");
  // Without a map everything is at the call site.
  LexOutcome plain = lex("a (b)");
  for (const Token& t : plain.tokens) EXPECT_TRUE(t.span.is_call_site());
}

// Columns count characters from 1, and a leading byte order mark takes none. The position is not
// always the start of the token: `b"abc` at column 5 is reported at its quote, column 6, while the
// raw string `r#"a"` is reported at its `r`. A mismatched closer is named in the message, but the
// position is that of the opener it fails to match: `fn f(]` gives 1:5, the `(`.
TEST(Lexer, Errors) {
  // Source, expected "line:col message" (as rustc reports the first error).
  const TextCase cases[] = {
      {"fn f() { \"abc", "1:10 unterminated double quote string"},
      {"x = b\"abc", "1:6 unterminated double quote byte string"},
      {"x = ''", "1:6 empty character literal"},
      {"x = '''", "1:6 character constant must be escaped: `'`"},
      {"x = '\\", "1:5 unterminated character literal"},
      {"x = '\t'", "1:6 character constant must be escaped: `\\t`"},
      {"x = 'ab'", "1:5 character literal may only contain one codepoint"},
      {"x = b'a", "1:6 unterminated byte constant"},
      {"x = b'''", "1:7 byte constant must be escaped: `'`"},
      {"x = b'\\q'", "1:8 unknown byte escape: `q`"},
      {"x = b'\xC3\xA9'", "1:7 non-ASCII character in byte literal"},
      {"x = \"\\q\"", "1:7 unknown character escape: `q`"},
      {"x = b\"\\u{41}\"", "1:7 unicode escape in byte string"},
      {"x = \"\\x80\"", "1:6 out of range hex escape"},
      {"x = \"\\xZ1\"", "1:8 invalid character in numeric character escape: `Z`"},
      {"x = \"\\x1\"", "1:6 numeric character escape is too short"},
      {"x = \"\\u{D800}\"", "1:6 invalid unicode character escape"},
      {"x = \"\\u{110000}\"", "1:6 invalid unicode character escape"},
      {"x = \"\\u{1234567}\"", "1:6 overlong unicode escape"},
      {"x = \"\\u{_1}\"", "1:9 invalid start of unicode escape: `_`"},
      {"x = \"\\u{}\"", "1:6 empty unicode escape"},
      {"x = \"\\u12\"", "1:6 incorrect unicode escape sequence"},
      {"x = \"\\u{12\"", "1:6 unterminated unicode escape"},
      {"x = \"a\rb\"", "1:7 bare CR not allowed in string, use `\\r` instead"},
      {"x = r\"a\rb\"", "1:8 bare CR not allowed in raw string"},
      {"x = br\"\xC3\xA9\"", "1:8 non-ASCII character in raw byte string literal"},
      {"x = c\"\\0\"", "1:7 null characters in C string literals are not supported"},
      {"x = c\"\\x00\"", "1:7 null characters in C string literals are not supported"},
      {"x = r#\"a\"", "1:5 unterminated raw string"},
      {"x = r##x",
       "1:5 found invalid character; only `#` is allowed in raw string delimitation: x"},
      {"x = 0x;", "1:5 no valid digits found for number"},
      {"x = 0b12;", "1:8 invalid digit for a base 2 literal"},
      {"x = 1e;", "1:5 expected at least one digit in exponent"},
      {"x = 0x1.5;", "1:5 hexadecimal float literal is not supported"},
      {"x = 0b1e3;", "1:5 binary float literal is not supported"},
      {"x = 'r#_", "1:5 `_` cannot be a raw lifetime"},
      {"x = 'r#self", "1:5 `self` cannot be a raw lifetime"},
      {"x = 'a#", "1:5 prefix `'a` is unknown"},
      {"x = 'r#a'", "1:5 character literal may only contain one codepoint"},
      {"x = \"a\"_", "1:8 underscore literal suffix is not allowed"},
      {"x = 'a'_", "1:8 underscore literal suffix is not allowed"},
      {"x = c\"abc", "1:6 unterminated C string"},
      {"x = br#",
       "1:5 found invalid character; only `#` is allowed in raw string delimitation: \\u{0}"},
      {"x = #\"a", "1:6 unterminated double quote string"},
      {"x = '1a;", "1:5 lifetimes cannot start with a number"},
      {"x = r#crate", "1:5 `crate` cannot be a raw identifier"},
      {"x = r#_", "1:5 `_` cannot be a raw identifier"},
      {"x = a#b", "1:5 prefix `a` is unknown"},
      {"x = a\"b\"", "1:5 prefix `a` is unknown"},
      {"/* a /* b */", "1:1 unterminated block comment"},
      {"/** a", "1:1 unterminated block doc-comment"},
      {"/// a\rb\n", "1:6 bare CR not allowed in doc-comment"},
      {"x = `", "1:5 unknown start of token: `"},
      {"x = \\", "1:5 unknown start of token: \\"},
      {"x = \xC3\xA9\xE2\x82\xAC", "1:6 unknown start of token: \\u{20ac}"},
      {"fn f(] {}", "1:5 mismatched closing delimiter: `]`"},
      {"fn f() {\n  (\n}", "2:3 mismatched closing delimiter: `}`"},
      {"fn f() }", "1:8 unexpected closing delimiter: `}`"},
      // At the innermost delimiter left open, not at the end of the input.
      {"fn f( {", "1:7 this file contains an unclosed delimiter"},
      {"fn f() {\n  g(x\n\n  ", "2:4 this file contains an unclosed delimiter"},
      {"{ [ ] ( ) \xC3\xA9 { }\n", "1:1 this file contains an unclosed delimiter"},
      {"\xEF\xBB\xBF  x = \"a", "1:7 unterminated double quote string"},
      {"#!/bin/sh\n  x = \"a", "2:7 unterminated double quote string"},
      {"#!\n[a]\n  x = \"a", "3:7 unterminated double quote string"},
      {"a\n\xC3\xA9\xC3\xA9 \"x", "2:4 unterminated double quote string"},
      {"x \xFF", "1:3 stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    LexOutcome out = lex(c.src);
    // Fatal, because the lines below read `out.error`, which is only there after a failure. The
    // first source that lexes by mistake therefore ends the whole table.
    ASSERT_FALSE(out.ok()) << c.src;
    EXPECT_EQ(std::to_string(out.error->loc.line) + ":" + std::to_string(out.error->loc.col) + " " +
                  out.error->message,
              c.expected)
        << c.src;
    // Tokens handed back along with an error must still pair up, even for inputs such as `fn f( {`
    // whose own delimiters do not.
    EXPECT_TRUE(out.tokens.balanced()) << c.src;
  }
}

// The canonical text of `out`, or "error L:C message".
std::string described(const LexOutcome& out) {
  if (!out.ok()) {
    return "error " + std::to_string(out.error->loc.line) + ":" +
           std::to_string(out.error->loc.col) + " " + out.error->message;
  }
  return to_string(out.tokens);
}

// U+27E6 and U+27E7 delimit an invisible group only when asked for; rustc
// knows no such token.
TEST(Lexer, InvisibleGroupsInBrackets) {
  // The literal is split after the bracket's bytes because a hex escape takes as many hex digits
  // as follow it: written in one piece, `\xA6` would swallow the `1`.
  const std::string text = "yield \xE2\x9F\xA6" "1 + 2\xE2\x9F\xA7 * 3;";
  SourceMap map;
  LexOutcome out = lex(text, map, Edition::Rust2021, InvisibleGroups::Bracketed);
  ASSERT_TRUE(out.ok()) << out.error->message;
  const TokenStream& ts = out.tokens;
  // `yield`, the opening bracket, `1`, `+`, `2`, the closing bracket, `*`, `3` and `;`. The
  // brackets count as tokens although they never show in the printed text.
  ASSERT_EQ(ts.size(), 9u);
  EXPECT_TRUE(ts[1].is_open(Delimiter::None));
  EXPECT_TRUE(ts[5].is_close());
  EXPECT_EQ(ts[5].delim, Delimiter::None);
  EXPECT_EQ(ts.tree_end(1), 6u);  // the group is one tree, to its closing bracket
  // Printing drops the group, so this text reads as if `2 * 3` bound first. Only the structural
  // checks above show that `1 + 2` is held together.
  EXPECT_EQ(to_string(ts), "yield 1 + 2 * 3 ;");
  auto col = [&](size_t i) { return map.loc(ts[i].span).value_or(SpanLoc{}).col; };
  EXPECT_EQ(col(1), 7u);   // the group opens at its bracket, one character
  EXPECT_EQ(col(2), 8u);   // `1`
  EXPECT_EQ(col(5), 13u);  // the closing bracket
  EXPECT_EQ(col(6), 15u);  // `*`
  // Without the option the same source fails at the opening bracket, so ordinary input cannot
  // create an invisible group by accident.
  EXPECT_EQ(described(lex(text)), "error 1:7 unknown start of token: \\u{27e6}");
  // Invisible brackets follow the same matching rules as the visible delimiters, and neither kind
  // can close the other.
  const TextCase errors[] = {
      {"(a \xE2\x9F\xA7", "error 1:1 mismatched closing delimiter: `\xE2\x9F\xA7`"},
      {"\xE2\x9F\xA6" "a)", "error 1:1 mismatched closing delimiter: `)`"},
      {"a \xE2\x9F\xA7", "error 1:3 unexpected closing delimiter: `\xE2\x9F\xA7`"},
      {"a \xE2\x9F\xA6 b", "error 1:3 this file contains an unclosed delimiter"},
  };
  for (const TextCase& c : errors) {
    SourceMap m;
    EXPECT_EQ(described(lex(c.src, m, Edition::Rust2021, InvisibleGroups::Bracketed)), c.expected)
        << c.src;
  }
}

TEST(Lexer, EditionReservedForms) {
  // Source and what each edition makes of it: later editions reserve forms
  // that earlier ones read as several tokens.
  struct EditionCase {
    const char* src;
    // One expectation serves both editions, which must agree on every source in the table.
    const char* before_2021;  // 2015 and 2018
    const char* in_2021;
    // Adds to the 2021 rules: `##` and guarded strings such as `#"a"#` become errors. An
    // unterminated `#"a` still gives the plain unterminated string error at the quote, as in the
    // earlier editions.
    const char* in_2024;
  };
  const EditionCase cases[] = {
      // Reserved prefixes: an identifier glued to `#`, a string or a quote.
      {"k#x", "k # x", "error 1:1 prefix `k` is unknown", "error 1:1 prefix `k` is unknown"},
      {"k\"x\"", "k \"x\"", "error 1:1 prefix `k` is unknown", "error 1:1 prefix `k` is unknown"},
      {"k'x' k'a", "k 'x' k 'a", "error 1:1 prefix `k` is unknown",
       "error 1:1 prefix `k` is unknown"},
      {"b#x", "b # x", "error 1:1 prefix `b` is unknown", "error 1:1 prefix `b` is unknown"},
      {"x#\"y\"", "x # \"y\"", "error 1:1 prefix `x` is unknown",
       "error 1:1 prefix `x` is unknown"},
      {"k'", "error 1:2 unterminated character literal", "error 1:1 prefix `k` is unknown",
       "error 1:1 prefix `k` is unknown"},
      {"'k#a", "'k # a", "error 1:1 prefix `'k` is unknown", "error 1:1 prefix `'k` is unknown"},
      {"'static#", "'static #", "error 1:1 prefix `'static` is unknown",
       "error 1:1 prefix `'static` is unknown"},
      // Raw lifetimes.
      {"'r#a", "'r # a", "'r#a", "'r#a"},
      {"'r#self", "'r # self", "error 1:1 `self` cannot be a raw lifetime",
       "error 1:1 `self` cannot be a raw lifetime"},
      {"'r#a'", "error 1:5 unterminated character literal",
       "error 1:1 character literal may only contain one codepoint",
       "error 1:1 character literal may only contain one codepoint"},
      // C strings.
      {"c\"x\" cr\"y\" cr#\"z\"#", "c \"x\" cr \"y\" cr # \"z\" #", "c\"x\" cr\"y\" cr#\"z\"#",
       "c\"x\" cr\"y\" cr#\"z\"#"},
      // Guarded strings and `##`.
      {"#\"a\"#", "# \"a\" #", "# \"a\" #", "error 1:1 invalid string literal"},
      {"x = ##\"a\"#x", "x = ## \"a\" # x", "x = ## \"a\" # x", "error 1:5 invalid string literal"},
      {"a ## b", "a ## b", "a ## b", "error 1:3 reserved multi-hash token is forbidden"},
      {"x = ###", "x = ###", "x = ###", "error 1:5 reserved multi-hash token is forbidden"},
      {"##!", "##!", "##!", "error 1:1 reserved multi-hash token is forbidden"},
      {"#\"a", "error 1:2 unterminated double quote string",
       "error 1:2 unterminated double quote string", "error 1:2 unterminated double quote string"},
      // The same in every edition.
      {"r#k#x r#k\"y\" #'a #!", "r#k # x r#k \"y\" # 'a #!", "r#k # x r#k \"y\" # 'a #!",
       "r#k # x r#k \"y\" # 'a #!"},
      {"b\"x\" br#\"y\"# r#async", "b\"x\" br#\"y\"# r#async", "b\"x\" br#\"y\"# r#async",
       "b\"x\" br#\"y\"# r#async"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(described(lex(c.src, Edition::Rust2015)), c.before_2021) << c.src << " (2015)";
    EXPECT_EQ(described(lex(c.src, Edition::Rust2018)), c.before_2021) << c.src << " (2018)";
    EXPECT_EQ(described(lex(c.src, Edition::Rust2021)), c.in_2021) << c.src << " (2021)";
    EXPECT_EQ(described(lex(c.src, Edition::Rust2024)), c.in_2024) << c.src << " (2024)";
    // Ties the default edition to the 2021 column, so changing the default breaks every row where
    // the editions differ.
    EXPECT_EQ(described(lex(c.src)), c.in_2021) << c.src << " (default)";
    // The overload with a map has to pass the edition on as well. 2015 is used because it differs
    // from the default on rows such as `k#x`; an edition lost on the way would show there.
    SourceMap map;
    EXPECT_EQ(described(lex(c.src, map, Edition::Rust2015)), c.before_2021) << c.src << " (map)";
  }
}

TEST(Lexer, EditionNames) {
  EXPECT_EQ(edition_from_name("2015"), Edition::Rust2015);
  EXPECT_EQ(edition_from_name("2018"), Edition::Rust2018);
  EXPECT_EQ(edition_from_name("2021"), Edition::Rust2021);
  EXPECT_EQ(edition_from_name("2024"), Edition::Rust2024);
  // An unknown year gives no edition at all, rather than the nearest one or the default.
  EXPECT_EQ(edition_from_name("2017"), std::nullopt);
  EXPECT_EQ(edition_from_name(""), std::nullopt);
}

// At this depth, a lexer that recursed once per open delimiter would risk running out of stack,
// both on input that closes properly and on input that never does.
TEST(Lexer, DeepNesting) {
  const size_t depth = 100000;
  std::string src(depth, '(');
  src.append(depth, ')');
  LexOutcome out = lex(src);
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(out.tokens.size(), 2 * depth);
  EXPECT_EQ(out.tokens.tree_count(), 1u);
  // Partners are token indexes: the outermost `(` at 0 pairs with the last token, 199999.
  EXPECT_EQ(out.tokens[0].partner, 2 * depth - 1);
  // The failing path at the same depth: 100000 openers and no closer, and the tokens returned must
  // still be balanced.
  LexOutcome open = lex(std::string(depth, '['));
  ASSERT_FALSE(open.ok());
  EXPECT_EQ(open.error->message, "this file contains an unclosed delimiter");
  EXPECT_TRUE(open.tokens.balanced());
}

}  // namespace
}  // namespace rillow
