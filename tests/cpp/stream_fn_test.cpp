// The function forms (stream_fn!, try_stream_fn!): the function each input
// becomes, and the error each mistake gives, in tables.
#include "stream_fn.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "syntax/lexer.hpp"
#include "syntax/token.hpp"

namespace rillow {
namespace {

// Lexes `src` with every token at the call site.
TokenStream lexed(std::string_view src) {
  LexOutcome l = lex(src);
  EXPECT_TRUE(l.ok()) << src;
  return std::move(l.tokens);
}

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

}  // namespace
}  // namespace rillow
