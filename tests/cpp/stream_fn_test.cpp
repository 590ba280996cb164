// The function forms (stream_fn!, try_stream_fn!): the function each input
// becomes, and the error each mistake gives, in tables.
#include "stream_fn.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "expand.hpp"
#include "hostile.hpp"
#include "lexed.hpp"
#include "syntax/lexer.hpp"
#include "syntax/token.hpp"

namespace rillow {
namespace {

using testing::lexed;

// `($crate) (options) function`, as the runtime's macro hands it over.
std::string expand_fn(std::string_view options, std::string_view function, bool is_try) {
  TokenStream input;
  input.open(Delimiter::Parenthesis);
  input.append(lexed("$crate"));
  input.close();
  input.open(Delimiter::Parenthesis);
  input.append(lexed(options));
  input.close();
  input.append(lexed(function));
  Expansion e = is_try ? try_stream_fn(input) : stream_fn(input);
  return e.aborted ? "abort: " + e.abort_message : to_string(e.tokens);
}

struct Case {
  const char* options;
  const char* function;
  bool is_try;
  const char* want;
};

const Case kCases[] = {
    {"item = u32", "async fn f(n: u32) { yield n; }", false,
     "fn f(n: u32) -> impl $crate::__private::Stream<Item = u32> { $crate::stream! { let n = n; "
     "{ yield n; } } }"},
    // Patterns and `_` move whole, then bind; `mut` moves to the `let`;
    // `ref mut` needs a mutable argument.
    {"item = u32", "async fn f(mut a: u32, (b, c): (u32, u32), _: u8, (ref mut d, e): (u8, u8)) {}",
     false,
     "fn f(a: u32, __arg1: (u32, u32), __arg2: u8, __arg3: (u8, u8)) -> impl "
     "$crate::__private::Stream<Item = u32> { $crate::stream! { let mut a = a; let __arg1 = "
     "__arg1; let (b, c) = __arg1; let __arg2 = __arg2; let mut __arg3 = __arg3; let (ref mut "
     "d, e) = __arg3; { } } }"},
    // Elided lifetimes are named and captured, `self`'s too; function
    // pointers and `Fn(..)` keep theirs.
    {"item = u8",
     "pub(crate) async fn f<'a, T>(&self, x: &'a u8, y: &mut [u8], z: Iter<'_, u8>, g: fn(&u8), "
     "h: impl Fn(&u8)) where T: Copy { yield 1; }",
     false,
     "pub(crate) fn f<'__rillow_self, '__rillow_0, '__rillow_1, 'a, T>(&'__rillow_self self, x: "
     "&'a u8, y: &'__rillow_0 mut [u8], z: Iter<'__rillow_1, u8>, g: fn(&u8), h: impl Fn(&u8)) "
     "-> impl $crate::__private::Stream<Item = u8> + $crate::__private::Captures<'a> + "
     "$crate::__private::Captures<'__rillow_self> + $crate::__private::Captures<'__rillow_0> + "
     "$crate::__private::Captures<'__rillow_1> where T: Copy { $crate::stream! { let _ = &self; "
     "let x = x; let y = y; let z = z; let g = g; let h = h; { yield 1; } } }"},
    // An elided lifetime of the item types is the one elision gives a
    // return type (`self`'s, else the parameters' only one), named as the
    // parameters' are; with no such lifetime it stays for the compiler.
    {"ok = &str, error = &'static str", "async fn f(&mut self, x: &u8) {}", true,
     "fn f<'__rillow_self, '__rillow_0>(&'__rillow_self mut self, x: &'__rillow_0 u8) -> impl "
     "$crate::__private::Stream<Item = ::core::result::Result< &'__rillow_self str, &'static str> "
     "> + $crate::__private::Captures<'__rillow_self> + $crate::__private::Captures<'__rillow_0> "
     "{ $crate::try_stream! { let _ = &self; let x = x; { } } }"},
    {"item = Ref<'_, u8>", "async fn f<'a>(x: &'a u8) {}", false,
     "fn f<'a>(x: &'a u8) -> impl $crate::__private::Stream<Item = Ref<'a, u8> > + "
     "$crate::__private::Captures<'a> { $crate::stream! { let x = x; { } } }"},
    {"item = &str", "async fn f(x: &u8, y: &u8) {}", false,
     "fn f<'__rillow_0, '__rillow_1>(x: &'__rillow_0 u8, y: &'__rillow_1 u8) -> impl "
     "$crate::__private::Stream<Item = &str> + $crate::__private::Captures<'__rillow_0> + "
     "$crate::__private::Captures<'__rillow_1> { $crate::stream! { let x = x; let y = y; { } } }"},
    {"ok = u8, error = E", "#[inline] async unsafe fn f() { yield 1; }", true,
     "#[inline] unsafe fn f() -> impl $crate::__private::Stream<Item = ::core::result::Result<u8, "
     "E> > { $crate::try_stream! { { yield 1; } } }"},
    // Boxed: one lifetime bounds the trait object; several get one they all
    // outlive.
    {"item = u8, boxed", "async fn f(x: &u8) {}", false,
     "fn f<'__rillow_0>(x: &'__rillow_0 u8) -> ::core::pin::Pin< ::std::boxed::Box<dyn "
     "$crate::__private::Stream<Item = u8> + ::core::marker::Send + '__rillow_0>> { "
     "::std::boxed::Box::pin($crate::stream! { let x = x; { } }) }"},
    {"item = u8, boxed_local", "async fn f<T>(x: &u8, t: T) where T: Copy {}", false,
     "fn f<'__rillow_0, '__rillow_stream, T>(x: &'__rillow_0 u8, t: T) -> "
     "::core::pin::Pin< ::std::boxed::Box<dyn $crate::__private::Stream<Item = u8> + "
     "'__rillow_stream>> where T: Copy, '__rillow_0: '__rillow_stream, T: '__rillow_stream, { "
     "::std::boxed::Box::pin($crate::stream! { let x = x; let t = t; { } }) }"},
    {"item = u8, crate = \"::my::rt\"", "async fn f() {}", false,
     "fn f() -> impl ::my::rt::__private::Stream<Item = u8> { ::my::rt::stream! { { } } }"},
    // Mistakes.
    {"", "async fn f() {}", false,
     "compile_error! { \"missing `item = Type`: `stream_fn! { (item = T) ... }` names the item "
     "type\" }"},
    {"error = E", "async fn f() {}", true,
     "compile_error! { \"missing `ok = Type`: `try_stream_fn! { (ok = T, error = E) ... }` names "
     "the item types\" }"},
    {"item = u8", "fn f() {}", false,
     "compile_error! { \"the function must be `async`: `stream_fn!` makes an `async fn` whose "
     "body yields into a function returning the stream\" }"},
    {"item = u8", "async fn f() -> u8 {}", false,
     "compile_error! { \"a `stream_fn!` function has no return type: its stream's items are of "
     "the option `item`\" }"},
    {"item = u8, boxed, boxed", "async fn f() {}", false,
     "compile_error! { \"option `boxed` given twice\" }"},
    {"item = u8, boxed, boxed_local", "async fn f() {}", false,
     "compile_error! { \"`boxed` and `boxed_local` exclude each other\" }"},
    {"item = u8, ok = u8", "async fn f() {}", false,
     "compile_error! { \"unknown option: expected `item = Type`, `boxed`, `boxed_local` or "
     "`crate = \\\"path\\\"`\" }"},
    {"item = ", "async fn f() {}", false, "compile_error! { \"expected a value after `=`\" }"},
    {"item = u8, crate = \"a::\"", "async fn f() {}", false,
     "compile_error! { \"`crate = \\\"...\\\"` must hold a path of identifiers joined by `::`, "
     "such as \\\"::rillow\\\"\" }"},
    {"item = u8", "struct S;", false,
     "compile_error! { \"`stream_fn!` applies to an `async fn` only\" }"},
    {"item = u8", "async fn f();", false,
     "compile_error! { \"`stream_fn!` needs the function's body\" }"},
};

TEST(StreamFn, Table) {
  for (const Case& c : kCases) {
    // The expectations are written as Rust; compared in canonical text.
    EXPECT_EQ(expand_fn(c.options, c.function, c.is_try), to_string(lexed(c.want)))
        << c.options << " | " << c.function;
  }
}

// The input must begin with the runtime path's group and the options' one.
TEST(StreamFn, AbortsWithoutItsGroups) {
  EXPECT_EQ(to_string(stream_fn(TokenStream{}).tokens), "");
  EXPECT_TRUE(stream_fn(TokenStream{}).aborted);
  TokenStream only_path;
  only_path.open(Delimiter::Parenthesis);
  only_path.close();
  only_path.append(lexed("async fn f() {}"));
  EXPECT_TRUE(stream_fn(only_path).aborted);
}

// `tokens`, each with its span, for a failure message.
std::string with_spans(const TokenStream& tokens) {
  std::string out;
  for (const Token& t : tokens) {
    out += t.is_open()    ? std::string("(")
           : t.is_close() ? std::string(")")
           : t.is_punct() ? std::string(1, t.ch)
                          : t.text.str();
    out += "@" + std::to_string(t.span.id) + "." + std::to_string(t.span.edge) + "." +
           std::to_string(t.span.ctxt) + " ";
  }
  return out;
}

bool same_stream(const TokenStream& a, const TokenStream& b) {
  return a.size() == b.size() && same_tokens_at(a, 0, b);
}

bool is_error(const TokenStream& ts) { return !ts.empty() && ts[0].is_ident("compile_error"); }

// The runtime path's group, its tokens spanned apart from every body's.
TokenStream path_group() {
  TokenStream path;
  path.open(Delimiter::Parenthesis, Span{900000});
  path.push_punct(':', Spacing::Joint, Span{900001});
  path.push_punct(':', Spacing::Alone, Span{900002});
  path.push_ident("rillow", Span{900003});
  path.close(Span{900004});
  return path;
}

// What the function form of `body` comes to, as rustc runs it: stream_fn on
// `(path) (options) async fn f(a: u8, (b, _): (u8, u8)) { body }`, then, unless
// that is an error, the runtime's macro on the body of the invocation it
// makes. Checks that the invocation holds the body as it came, spans and
// invisible groups included.
Expansion function_form(const TokenStream& body, bool is_try) {
  TokenStream input = path_group();
  TokenStream head = hostile::lexed(is_try ? "(ok = u8, error = E) async fn f(a: u8, (b, _): (u8, u8))"
                                           : "(item = u8) async fn f(a: u8, (b, _): (u8, u8))");
  for (size_t i = 0; i < head.size(); ++i) head[i].span = Span{static_cast<uint32_t>(800000 + i)};
  input.append(head);
  input.open(Delimiter::Brace, Span{890000});
  input.append(body);
  input.close(Span{890001});
  Expansion made = is_try ? try_stream_fn(input) : stream_fn(input);
  EXPECT_FALSE(made.aborted) << made.abort_message;
  EXPECT_TRUE(well_formed(made.tokens));
  if (made.aborted || is_error(made.tokens)) return made;
  const TokenStream& out = made.tokens;
  // `fn f(..) -> .. { $crate::stream! { let ..; { body } } }`
  size_t end = out.size();
  EXPECT_TRUE(end >= body.size() + 3 &&
              same_stream(out.slice(end - 3 - body.size(), end - 3), body));
  for (size_t i = 0; i + 2 < out.size(); ++i) {
    if (out[i].is_ident(is_try ? "try_stream" : "stream") && out[i + 1].is_punct('!') &&
        out[i + 2].is_open(Delimiter::Brace)) {
      TokenStream inner = path_group();
      inner.append(out, i + 3, out.tree_end(i + 2) - 1);
      return is_try ? try_stream_inner(inner) : stream_inner(inner);
    }
  }
  ADD_FAILURE() << "no invocation of the runtime's macro: " << to_string(out);
  return made;
}

Expansion bang_form(const TokenStream& body, bool is_try) {
  TokenStream input = path_group();
  input.append(body);
  return is_try ? try_stream_inner(input) : stream_inner(input);
}

// A mistake in the body is the runtime macro's to report: the function form
// gives the error the bang macro gives for the same body, at the same tokens,
// whether it comes from the invocation (the body parsed there only) or from
// stream_fn itself (a body beginning as struct fields, which the invocation's
// block would take for a struct literal).
TEST(StreamFn, BodyErrorsAreTheBangMacros) {
  const char* const kBodies[] = {
      "let x = 1 yield x;",
      "yield 1; let = 2;",
      "match x { 1 => , }",
      "for x y { yield x; }",
      "yield (1, 2 3);",
      "if x { yield 1; } else yield 2;",
      "let v = |x| -> { x };",
      "a: u8",
      "a, b",
      "struct S { x }",
      "yield x as;",
  };
  for (const char* src : kBodies) {
    TokenStream body = hostile::lexed(src);
    for (bool is_try : {false, true}) {
      Expansion bang = bang_form(body, is_try);
      ASSERT_TRUE(is_error(bang.tokens)) << src << ": " << to_string(bang.tokens);
      Expansion fn = function_form(body, is_try);
      EXPECT_TRUE(same_stream(fn.tokens, bang.tokens))
          << src << (is_try ? " (try)" : "") << "\n  fn:   " << with_spans(fn.tokens)
          << "\n  bang: " << with_spans(bang.tokens);
    }
  }
}

// A body that is valid expands in the invocation as the bang macro expands it
// behind the arguments' `let`s; the hostile bodies (100k nested groups of
// every kind, long chains, large tokens) come to what they come to in the
// bang macro: an expansion or the nesting limit's error, never a crash.
TEST(StreamFn, HostileBodiesComeToWhatTheBangMacroGives) {
  for (const hostile::Case& c : hostile::kCases) {
    SCOPED_TRACE(c.name);
    TokenStream body = c.make(c.test_n);
    Expansion bang = bang_form(body, false);
    Expansion fn = function_form(body, false);
    ASSERT_FALSE(fn.aborted);
    EXPECT_EQ(is_error(fn.tokens), is_error(bang.tokens));
    if (is_error(bang.tokens)) {
      EXPECT_EQ(to_string(fn.tokens), to_string(bang.tokens));
    }
  }
}

}  // namespace
}  // namespace rillow
