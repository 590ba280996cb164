// Items, types, paths and patterns: what parses, the errors for what does not
// (worded as rustc words them), exact round trips and the tree of every case
// that parses (in tests/cpp/expect/ItemParser.*.txt).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse_check.hpp"
#include "syntax/lexer.hpp"
#include "syntax/parser.hpp"
#include "syntax/tree.hpp"

namespace rillow {
namespace {

// Which entry point a snippet goes through.
enum class Entry { Items, Type, Pat, Stmts };

using testing::Case;
using testing::expect_round_trip;

// The parser entry point for `entry`.
testing::ParseFn parser_for(Entry entry) {
  // Without a default label, a compiler that warns about unhandled enumerators can point here when
  // Entry gains a member. Returning the function rather than calling it lets check() hand the
  // parser on to check_case, while parse_as() calls it at once.
  switch (entry) {
    case Entry::Items:
      return parse_items;
    case Entry::Type:
      return parse_type;
    case Entry::Pat:
      return parse_pat;
    case Entry::Stmts:
      return parse_stmts;
  }
  // Reached when `entry` holds a value that no case names, which C++ permits for an enum. The
  // return keeps control from running off the end of a function that must give back a parser.
  return parse_stmts;
}

// Parses `ts` through `entry`.
ParseOutcome parse_as(Entry entry, Tree& tree, const TokenStream& ts) {
  // For tests that build or lex their own tokens and then look into the tree. The node in the
  // outcome is an id that has to be looked up in the same `tree`, so the caller keeps that tree
  // alive for as long as it reads the outcome.
  return parser_for(entry)(tree, ts);
}

// Runs one case: checks the outcome, and for successes the exact round trip
// and the tree.
void check(testing::ExpectFile& shapes, Entry entry, const Case& c) {
  // The parser goes in uncalled together with the source text, so lexing and parsing both happen
  // inside check_case. `shapes` is passed by reference because the cases of one test share a
  // single ExpectFile.
  testing::check_case(shapes, parser_for(entry), c);
}

// Each row is a source text and the error it must give, with nullptr meaning that it parses. A row
// often packs several items, so one bad item fails the whole row. Context can change the verdict
// on the same text: `fn f(u8)` without a parameter name parses in a trait, but a free function or
// an extern block gets the "expected one of `:`" error. Likewise `m!()` needs a `;` or braces to
// be an item, yet `m! {};` fails because the braces already ended the item and the `;` is left
// over.
const Case kItems[] = {
    {"fn f() {}", nullptr},
    {"pub(crate) const unsafe extern \"C\" fn f<'a, T: Clone + 'a, const N: usize>(x: &'a T, "
     "(a, b): (u8, u8), _: u8) -> [T; N] where T: Copy, 'a: 'static {}",
     nullptr},
    {"async unsafe fn f() -> impl Future<Output = u8> + Send {}", nullptr},
    {"extern fn f() {} extern \"C\" fn g(mut x: u8) {}", nullptr},
    {"impl S { fn a(self) {} fn b(mut self) {} fn c(&self) {} fn d(&'a mut self, x: u8) {} "
     "fn e(self: Box<Self>) {} fn g(#[attr] &mut self, #[attr] _: u8) {} }",
     nullptr},
    {"trait T { fn f(u8, &str, Vec<u8>, &'a mut [u8], fn(u8) -> u8); fn g(u8) {} "
     "fn h(&self, x: Option<u8>) -> u8 { 0 } const C: u8; const D: u8 = 1; "
     "type A: Clone + 'static where Self: Sized; "
     "type B<'a>: Iterator<Item = &'a u8> where Self: 'a; m!(); }",
     nullptr},
    {"unsafe extern \"C\" { fn printf(fmt: *const u8, ...) -> i32; safe fn f(x: u8); "
     "pub unsafe static X: u8; static mut Y: u8; fn g(x: u8, args: ...); }",
     nullptr},
    {"extern { fn f(); } extern \"C\" {} unsafe extern {}", nullptr},
    {"struct U; struct T(pub u8, pub(crate) u8, pub (u8, u8), pub(in a::b) u8);", nullptr},
    {"struct W<T>(T) where T: Copy; struct X<T> where T: Copy;", nullptr},
    {"struct N<T: ?Sized> where T: Send { pub a: u8, #[x] pub(super) b: Box<T>, } struct E {}",
     nullptr},
    {"enum E<T> where T: Copy { A, B(u8, String), C { x: u8 }, D = 1, #[a] F, pub G, }", nullptr},
    {"union U<T> { a: u8, b: T } fn union() {} union! {}", nullptr},
    {"trait A: B + for<'a> C<'a> + 'static where Self: D {} unsafe trait T {} "
     "pub trait G<X = u8> {}",
     nullptr},
    {"impl<T> Tr for T where T: Copy {} unsafe impl Send for S {} impl !Send for S {} "
     "impl dyn Tr {} impl<T> S<T> { pub fn new() -> Self { Self } }",
     nullptr},
    {"impl<T: ?Sized, const N: usize, 'a> a::Tr<T> for [T; N] {} impl <T as Tr>::A {}", nullptr},
    {"type A<T> = Vec<T>; type B where u8: Copy = u8; type C<T> = T where T: Copy;", nullptr},
    {"const _: () = (); const X: u8 = 1; static mut Y: &str = \"\"; "
     "pub static Z: [u8; 3] = [1, 2, 3];",
     nullptr},
    {"mod a; mod b { #![allow(x)] fn f() {} mod c {} } unsafe mod d {}", nullptr},
    {"use a::{b, c::*, d as e, self}; use ::a; use {a, b}; use a::b as _; use ::{a}; "
     "use crate::a::{self as b, c::{d, e::f}}; pub(in crate::a) use super::x; use *;",
     nullptr},
    {"extern crate a; extern crate self as b; pub extern crate c as _;", nullptr},
    {"macro_rules! m { () => {} } macro_rules! n ( () => {} ); macro_rules! o [ () => {} ];",
     nullptr},
    {"m!(); m![]; m! {} a::b!{} thread_local! { static X: u8 = 0; } self::m!();", nullptr},
    {"#![no_std] #[inline] #[cfg(x)] pub fn f() {}", nullptr},
    {"fn f<'a: 'b + 'c, T: 'a + ?Sized + for<'x> Fn(&'x u8) -> u8, #[a] U = u8>() {}", nullptr},
    {"fn f<const N: usize = 3, const M: bool = true, const K: i8 = -1, const L: u8 = { 1 }>() {}",
     nullptr},
    {"fn f() -> impl Sized + use<'a, T, Self> {}", nullptr},
    {"trait T { fn f(&self, (a, b): (u8, u8)); fn g(&self, mut a: u8, &b: &u8) {} }", nullptr},
    {"fn f() -> ! { loop {} } type F = fn() -> !;", nullptr},
    {"type G = Box<dyn Fn() -> !>; impl X for ! {} impl ! {} struct S(!);", nullptr},
    {"pub(self) fn a() {} pub(super) fn b() {} pub fn c() {}", nullptr},
    {"fn f<T: A + ?Sized +>() where T: A +, 'a + Send: 'static {}", nullptr},
    {"macro_rules! {} unsafe extern \"C\" { static X: u8; }", nullptr},
    // Feature-gated or refused by later passes, not by rustc's parser: accepted
    // in code that `cfg` removes, so they parse (and rustc judges what remains).
    {"auto trait A {} unsafe auto trait B: C where Self: D {} pub auto trait E<T> {}", nullptr},
    {"trait A = B; trait C<T> = D<T> + 'static where T: E; pub trait F = ?Sized + for<'a> G<'a>;",
     nullptr},
    {"default fn f() {} pub default impl<T> A for T {} default unsafe impl B for C {}", nullptr},
    {"impl S { default fn a() {} default const C: u8 = 1; default type T = u8; "
     "default async unsafe extern \"C\" fn b() {} pub default fn c() {} }",
     nullptr},
    {"trait T { type X = u8; type Y: Clone = u8 where Self: Sized; default fn f(); }", nullptr},
    {"extern \"C\" { type T; pub type U<V>: Sized where V: Copy; type W = u8; default fn f(); }",
     nullptr},
    {"macro m() {} pub macro n($x:expr) { $x } pub(crate) macro o { () => {} }", nullptr},
    {"fn v(x: u8, ...) {} extern \"C\" fn w(..., x: u8) {} fn x(a: ..., #[b] ...) {} "
     "fn y(&self, args: ...) {} trait T { fn f(...); }",
     nullptr},
    {"fn f<T>() where u8 == u8, T = u8, for<U, const N: usize> U: Tr<N> {}", nullptr},
    {"safe fn f() {} safe static X: u8 = 1; unsafe static Y: u8 = 1; impl S { safe fn g() {} }",
     nullptr},
    {"trait A: ?Sized {} impl Tr for .. {} impl<T> !Tr for .. where T: U {}", nullptr},
    // rustc rejects these.
    {"struct S { a: u8 = 1 }", "default values on fields are experimental"},
    {"struct S(u8 = 1);", "default values on fields are experimental"},
    {"fn f<T>() where T: dyn A {}", "invalid `dyn` keyword"},
    {"fn f<T: ?for<'a> A>() {}", "`for<...>` binder should be placed before trait bound modifiers"},
    {"unsafe extern \"C\" { const X: u8; }", "extern items cannot be `const`"},
    {"extern 'C' {}", "non-string ABI literal"},
    {"trait A: B = C;", "bounds are not allowed on trait aliases"},
    {"unsafe trait A = B;", "trait aliases cannot be `unsafe`"},
    {"auto trait A = B;", "trait aliases cannot be `auto`"},
    {"trait A where Self: B = C;", "expected `{`, found `=`"},
    {"impl const A for B {}", "const trait impls are experimental"},
    {"const trait A {}", "const trait impls are experimental"},
    {"const unsafe trait A {}", "const trait impls are experimental"},
    {"fn f<T: ~const A>() {}", "const trait impls are experimental"},
    {"m!()",
     "macros that expand to items must be delimited with braces or followed by a semicolon"},
    {"m![] fn f() {}",
     "macros that expand to items must be delimited with braces or followed by a semicolon"},
    {"macro_rules! m ( () => {} )",
     "macros that expand to items must be delimited with braces or followed by a semicolon"},
    {"m! {};", "expected item, found `;`"},
    {"pub m!();", "can't qualify macro invocation with `pub`"},
    {"pub macro_rules! m {}", "can't qualify macro_rules invocation with `pub`"},
    {"fn f(u8) {}", "expected one of `:`, `@`, or `|`, found `)`"},
    {"fn f(u8, v: u8) {}", "expected one of `:`, `@`, or `|`, found `,`"},
    {"unsafe extern \"C\" { fn f(u8); }", "expected one of `:`, `@`, or `|`, found `)`"},
    {"fn f(A | B: u8) {}", "top-level or-patterns are not allowed in function parameters"},
    {"struct S { a: u8 b: u8 }", "expected `,`, or `}`, found `b`"},
    {"enum E { A B }", "expected one of `(`, `,`, `=`, `{`, or `}`, found `B`"},
    {"union U;", "expected `where` or `{` after union name, found `;`"},
    {"struct S = 1;", "expected `where`, `{`, `(`, or `;` after struct name, found `=`"},
    {"struct S(u8)", "unexpected end of input, expected `;`"},
    {"impl X { ; }", "non-item in item list"},
    {"pub(a) fn f() {}", "incorrect visibility restriction"},
    {"pub(crate::a) fn f() {}", "incorrect visibility restriction"},
    {"pub 5", "visibility `pub` is not followed by an item"},
    {"const X = 5;", "missing type for `const` item"},
    {"static X = 5;", "missing type for `static` item"},
    {"const X<T>: u8 = 1;", "generic const items are experimental"},
    {"#[a]", "expected item after attributes"},
    {"impl S { #[a] }", "expected item after attributes"},
    {"fn f<T>() where T {}", "expected `:`, found `{`"},
    {"fn f(&self, self) {}", "unexpected `self` parameter in function"},
    {"default struct S;", "a struct cannot be `default`"},
    {"default extern crate a;", "an extern crate cannot be `default`"},
    {"default pub fn f() {}", "`default` is not followed by an item"},
    {"macro m[] {}", "expected one of `(` or `{`, found `[`"},
    {"macro m() ;", "expected `{`, found `;`"},
    {"trait T { static X: u8; }", "associated `static` items are not allowed"},
    {"impl S { struct T; }", "struct is not supported in `trait`s or `impl`s"},
    {"trait T { macro_rules! m {} }", "macro definition is not supported in `trait`s or `impl`s"},
    {"extern { mod m {} }", "module is not supported in `extern` blocks"},
    {"extern { use a; }", "`use` import is not supported in `extern` blocks"},
    {"gen fn f() {}", "gen blocks are experimental"},
    {"reuse a::b;", "functions delegation is not yet fully implemented"},
    {"fn _() {}", "expected identifier, found reserved identifier `_`"},
    {"fn f<_>() {}", "expected identifier, found reserved identifier `_`"},
    {"unsafe const fn f() {}", "expected `fn`, found keyword `const`"},
    {"impl dyn A for B {}", "expected a trait, found type"},
    {"impl !S {}", "inherent impls cannot be negative"},
    {"struct S { unsafe a: u8 }", "`unsafe` fields are experimental"},
    {"use a::{b c};", "expected one of `,`, `::`, `as`, or `}`, found `c`"},
    {"use a::;", "expected identifier, found `;`"},
    {"extern crate a", "unexpected end of input, expected `;`"},
    {"fn f() -> u8", "unexpected end of input, expected one of `->`, `;`, `where`, or `{`"},
    {"fn f<T U>() {}", "expected one of `,`, `:`, `=`, or `>`, found `U`"},
    {"let x = 1;", "expected item, found keyword `let`"},
};

// These rows go through parse_type, which must use up the whole input: `Vec<u8>>` closes its list
// with the first `>` and fails on the second as "expected end of input". Much of the table is
// about where `+` may stand. `Trait + Send` is a list of bounds, `&A + B` and `fn() -> u8 + Send`
// are refused because the left side is not a path, and `&dyn A + B` is refused as ambiguous. In
// `dyn for<'a> Fn(&'a u8) -> u8 + Send` the return type stops before the `+`, which joins the
// outer bounds.
const Case kTypes[] = {
    {"Vec<Vec<u8>>", nullptr},
    {"Vec<Vec<Vec<u8>>>", nullptr},
    {"a::b::C<'a, T, 3, { N }, -1, true, Item = u8, Assoc: Copy + 'a, G<'x> = &'x u8>", nullptr},
    {"Vec::<u8>", nullptr},
    {"<T as Trait>::Assoc", nullptr},
    {"<T>::f", nullptr},
    {"<Vec<T> as IntoIterator>::Item::Other<u8>", nullptr},
    {"<<T as A>::B as C>::D", nullptr},
    {"&'a mut T", nullptr},
    {"&&T", nullptr},
    {"&'static str", nullptr},
    {"*const T", nullptr},
    {"*mut *const T", nullptr},
    {"[T]", nullptr},
    {"[T; 4]", nullptr},
    {"()", nullptr},
    {"(T,)", nullptr},
    {"(A, B)", nullptr},
    {"(T)", nullptr},
    {"_", nullptr},
    {"fn()", nullptr},
    {"for<'a> unsafe extern \"C\" fn(x: u8, ...) -> u8", nullptr},
    {"extern fn(u8, _: &str)", nullptr},
    {"fn(#[a] u8) -> !", nullptr},
    {"fn() -> ! + Send", "expected a path on the left-hand side of `+`"},
    {"impl Trait + 'a", nullptr},
    {"dyn Trait + Send", nullptr},
    {"Trait + Send", nullptr},
    {"dyn for<'a> Fn(&'a u8) -> u8 + Send", nullptr},
    {"Box<dyn Fn(A, B) -> C + Send + 'static>", nullptr},
    {"impl Fn() -> u8 + use<'a, T>", nullptr},
    {"(Trait) + Send", nullptr},
    {"dyn (Trait) + Send", nullptr},
    {"Box<dyn Fn::(u8) -> u8>", nullptr},
    {"for<'a> Tr<'a> + Send", nullptr},
    {"'a + Trait", nullptr},
    {"m!()", nullptr},
    {"a::m![u8]", nullptr},
    {"dyn::Foo", nullptr},
    {"Self::Assoc", nullptr},
    {"crate::a::B", nullptr},
    {"::std::u8", nullptr},
    {"Fn(u8) -> u8", nullptr},
    {"impl Iterator<Item: Clone>", nullptr},
    {"HashMap<K, Vec<V>,>", nullptr},
    {"[u8; 3]", nullptr},
    // Refused by rustc only after cfg-expansion.
    {"!", nullptr},
    {"Vec<(!, fn(!) -> !, [!; 2], &!)>", nullptr},
    {"dyn Send + ?Sized", nullptr},
    {"?Sized + Send", nullptr},
    {"&?Sized", nullptr},
    {"fn(mut x: u8, &y: u8, &&_: u8, z: ...)", nullptr},
    {"fn(&'a mut self, u8, ..., u8)", nullptr},
    {"for<T, const N: usize> Fn(T)", nullptr},
    {"Iterator<f(): Send, g(u8) -> u8: Copy, h() = u8>", nullptr},
    {"f::(u8)::g<'a>", nullptr},
    {"X(self::A, &&self, Self, [self])", nullptr},
    {"Box<(impl, &impl)>", nullptr},
    // rustc rejects these.
    {"fn(u8, self)", "unexpected `self` parameter in function"},
    {"Fn(self) -> u8", "unexpected `self` parameter in function"},
    {"X(u8, &'a mut self)", "unexpected `self` parameter in function"},
    {"X::(mut self) -> u8", "unexpected `self` parameter in function"},
    {"Box<dyn Fn(&self)>", "unexpected `self` parameter in function"},
    {"fn((a, b): u8)", "expected one of `)` or `,`, found `:`"},
    {"&?Sized + Send", "expected a path on the left-hand side of `+`"},
    {"Box<dyn A + &u8>", "expected a trait, found type"},
    {"Box<dyn A + as>", "expected identifier, found keyword `as`"},
    {"<T>::m!()", "expected end of input, found `!`"},
    {"&dyn A + B", "ambiguous `+` in a type"},
    {"&impl A + B", "ambiguous `+` in a type"},
    {"&A + B", "expected a path on the left-hand side of `+`"},
    {"fn() -> u8 + Send", "expected a path on the left-hand side of `+`"},
    {"*u8", "expected `mut` or `const` keyword in raw pointer type"},
    {"Vec<u8", "unexpected end of input, expected one of `,`, `:`, `=`, or `>`"},
    {"Vec<u8 u8>", "expected one of `,`, `:`, `=`, or `>`, found `u8`"},
    {"impl ~const A", "const trait impls are experimental"},
    {"impl [const] A", "const trait impls are experimental"},
    {"impl async Fn()", "`async` trait bounds are unstable"},
    {"impl !A", "negative bounds are not supported"},
    {"<T as Trait>", "unexpected end of input, expected `::`"},
    {"impl + Send", "expected a path on the left-hand side of `+`"},
    {"typeof(u8)", "`typeof` is a reserved keyword but unimplemented"},
    {"T: Iterator<Item(..): Send>", "expected end of input, found `:`"},
    {"Iterator<f(..): Send>", "return type notation is experimental"},
    {"&mut 'a T", "lifetime must precede `mut`"},
    {"&'fn T", "lifetimes cannot use keyword names"},
    {"(u8 u8)", "expected one of `)`, `+`, or `,`, found `u8`"},
    {"[u8 u8]", "expected one of `;` or `]`, found `u8`"},
    {"impl ('a)", "lifetime bounds may not be parenthesized"},
    {"Tr<N = 3>", "associated const equality is incomplete"},
    {"unsafe<'a> &'a u8", "unsafe binder types are experimental"},
    {"&pin mut u8", "pinned reference syntax is experimental"},
    {"impl for<'a> ?Sized", "`for<...>` binder not allowed with `?` trait polarity modifier"},
    {"Vec<u8>>", "expected end of input, found `>`"},
};

// The pattern entry point takes alternatives at the top level, including a leading `|`, but not a
// trailing one: `| A | B` parses and `1 |` does not. Ranges may lack an end when written `5..`,
// while `1..=` and `1...` need one. A range straight after `&` or `box` is refused as ambiguous,
// so `&0..=5` fails. A minus sign is accepted before a literal, even `-true`, but not before a
// name, as `-x` shows.
const Case kPats[] = {
    {"_", nullptr},
    {"..", nullptr},
    {"1", nullptr},
    {"-1", nullptr},
    {"b'a'", nullptr},
    {"\"s\"", nullptr},
    {"1..=5", nullptr},
    {"'a'..='z'", nullptr},
    {"5..", nullptr},
    {"..=5", nullptr},
    {"1..5", nullptr},
    {"..5", nullptr},
    {"1...5", nullptr},
    {"-1.5..=2.5", nullptr},
    {"A::MIN..=A::MAX", nullptr},
    {"x", nullptr},
    {"ref x", nullptr},
    {"mut x", nullptr},
    {"ref mut x", nullptr},
    {"x @ Some(_)", nullptr},
    {"x @ 1..=5", nullptr},
    {"a::b", nullptr},
    {"<T as Tr>::C", nullptr},
    {"<T>::C", nullptr},
    {"S(a, .., b)", nullptr},
    {"S { a, b: p, ref c, mut d, ref mut e, f: A | B, .. }", nullptr},
    {"S { 0: x, 1: y, }", nullptr},
    {"a::S::<u8> { #[cfg(x)] a }", nullptr},
    {"(a, b)", nullptr},
    {"(a,)", nullptr},
    {"()", nullptr},
    {"(a)", nullptr},
    {"(..)", nullptr},
    {"[a, b @ .., c]", nullptr},
    {"[..=1, (2..), x @ ..]", nullptr},
    {"&p", nullptr},
    {"&mut p", nullptr},
    {"&&p", nullptr},
    {"& &mut p", nullptr},
    {"A | B | C", nullptr},
    {"| A | B", nullptr},
    {"Some(A | B) | None", nullptr},
    {"(| A | B)", nullptr},
    {"m!(x)", nullptr},
    {"None", nullptr},
    {"true", nullptr},
    {"Self::A { x }", nullptr},
    {"r#type", nullptr},
    {"S { 0, 1: x }", nullptr},
    {"-true", nullptr},
    // Refused by rustc only after cfg-expansion.
    {"box x", nullptr},
    {"&box (a, box ref mut b @ box _)", nullptr},
    {"S { box x, box ref mut y, z }", nullptr},
    {"[1.., x @ 2.., ..]", nullptr},
    {"S::(u8)(a) | a::b::(u8)::C", nullptr},
    // rustc rejects these.
    {"box 1..=2", "the range pattern here has ambiguous interpretation"},
    {"S { box a: x }", "expected `,`, found `:`"},
    {"!", "`!` patterns are experimental"},
    {"Err(!)", "`!` patterns are experimental"},
    {"Some(x if x > 0)", "guard patterns are experimental"},
    {"S { a: x if c }", "guard patterns are experimental"},
    {"S { mut ref x }", "mutable by-reference bindings are experimental"},
    {"1 |", "a trailing `|` is not allowed in an or-pattern"},
    {"|| x", "unexpected token `||` in pattern"},
    {"1 || 2", "unexpected token `||` in pattern"},
    {"...5", "range-to patterns with `...` are not allowed"},
    {"1..=", "inclusive range with no end"},
    {"1...", "inclusive range with no end"},
    {"mut ref x", "mutable by-reference bindings are experimental"},
    {"mut (x,)", "`mut` must be attached to each individual binding"},
    {"&0..=5", "the range pattern here has ambiguous interpretation"},
    {"&..=5", "the range pattern here has ambiguous interpretation"},
    {"<T>::A(x)", "usage of qualified paths in this context is experimental"},
    {"const { 1 }", "const blocks cannot be used as patterns"},
    {"S { ref a: x }", "expected `,`, found `:`"},
    {"S { .., }", "expected `}`, found `,`"},
    {"S { #[a] .. }", "expected identifier, found `..`"},
    {"-x", "expected pattern, found `x`"},
    {"0..1..2", "expected one of `=>`, `if`, or `|`, found `..`"},
    {"(a b)", "expected one of `)`, `,`, or `|`, found `b`"},
    {"x<T>", "expected end of input, found `<`"},
    {"_x @", "unexpected end of input, expected pattern"},
    {"fn", "expected identifier, found keyword `fn`"},
};

// Rows are independent. A fatal gtest failure raised in a helper returns from that helper and not
// from the test, so the loop goes on to the later rows and one run can report several broken
// cases.
TEST(ItemParser, Items) {
  // Made before the loop so that the trees of all rows in this test are checked against the same
  // object.
  testing::ExpectFile shapes;
  for (const Case& c : kItems) check(shapes, Entry::Items, c);
}

TEST(ItemParser, Types) {
  testing::ExpectFile shapes;
  for (const Case& c : kTypes) check(shapes, Entry::Type, c);
}

TEST(ItemParser, Patterns) {
  testing::ExpectFile shapes;
  for (const Case& c : kPats) check(shapes, Entry::Pat, c);
}

// Statement position is harder than item position because many of these leading words can also
// begin an expression: `unsafe {`, `const {` and `async {` open blocks, and `union` is an ordinary
// identifier unless a union declaration follows. The parser has to look past the first word before
// it settles on an item.
TEST(ItemParser, ItemsInStatementPosition) {
  const Case cases[] = {
      {"unsafe fn f() {} const _: u8 = 1; macro_rules! m { () => {} } static X: u8 = 0; "
       "union U { a: u8 } extern \"C\" {} async fn g() {} pub(crate) struct S; "
       "unsafe impl Send for S {} const fn h() {} m! {}",
       nullptr},
  };
  testing::ExpectFile shapes;
  for (const Case& c : cases) check(shapes, Entry::Stmts, c);
  // A second parse, done by hand so that the kinds of the top-level nodes can be named in the test
  // itself. If one of these items were taken for an expression or a macro call, the list of kinds
  // would differ even though the text still parsed and printed back.
  LexOutcome lexed =
      lex("unsafe fn f() {} const _: u8 = 1; macro_rules! m { () => {} } static X: u8 = 0; "
          "union U { a: u8 } trait T {} impl T for U {}");
  Tree tree;
  ParseOutcome out = parse_stmts(tree, lexed.tokens);
  // Must be fatal: after a failed parse the loop below would have no valid root to read children
  // from.
  ASSERT_TRUE(out.ok()) << out.error->message;
  std::vector<NodeKind> kinds;
  // Children are read as nodes without the is_node() test that tree_height() makes, so this relies
  // on the root of the snippet having only nodes as children. Keep to complete items when
  // extending the source.
  for (Child c : tree[out.node].children) kinds.push_back(tree.kind(c.as_node()));
  std::vector<NodeKind> want = {NodeKind::ItemFn,     NodeKind::ItemConst, NodeKind::ItemMacroRules,
                                NodeKind::ItemStatic, NodeKind::ItemUnion, NodeKind::ItemTrait,
                                NodeKind::ItemImpl};
  // Compares both order and number: seven items in the source, seven kinds in `want`. An item
  // split in two or merged with its neighbour fails here as well as one of the wrong kind.
  EXPECT_EQ(kinds, want);
}

// Rows for different entry points share this table, so each carries its own Entry. Some are close
// neighbours of errors elsewhere: in `struct S(pub (u8));` the parentheses after `pub` belong to
// the field type, whereas `pub(a) fn f() {}` in kItems is refused as a bad visibility restriction.
TEST(ItemParser, Shapes) {
  // Each case pins its tree like every table case; these are the ones whose
  // shape is the point.
  const std::pair<Entry, Case> cases[] = {
      {Entry::Items, {"m!(a);", nullptr}},
      {Entry::Items, {"impl !Send for T {}", nullptr}},
      {Entry::Type, {"<T as a::Tr>::X", nullptr}},
      {Entry::Type, {"Vec<Vec<u8>>", nullptr}},
      {Entry::Type, {"X<Item = u8>", nullptr}},
      {Entry::Type, {"Tr + Send", nullptr}},
      {Entry::Type, {"&&T", nullptr}},
      {Entry::Pat, {"None", nullptr}},
      {Entry::Pat, {"a::b", nullptr}},
      {Entry::Pat, {"(..)", nullptr}},
      {Entry::Pat, {"(a)", nullptr}},
      {Entry::Pat, {"..5", nullptr}},
      {Entry::Pat, {"x @ 1..", nullptr}},
      {Entry::Pat, {"| A | B", nullptr}},
      {Entry::Items, {"struct S(pub (u8));", nullptr}},
      {Entry::Items, {"use a::{b, c as _};", nullptr}},
      {Entry::Items, {"trait T { fn f(u8); }", nullptr}},
      {Entry::Items, {"impl S { fn f(&'a mut self) {} }", nullptr}},
      {Entry::Items, {"trait A = B;", nullptr}},
      {Entry::Items, {"pub default impl A for .. {}", nullptr}},
      {Entry::Items, {"macro m() {}", nullptr}},
      {Entry::Items, {"fn f() where T == u8 {}", nullptr}},
      {Entry::Type, {"fn(&self, mut x: ...)", nullptr}},
      {Entry::Type, {"for<T> Fn()", nullptr}},
      {Entry::Pat, {"box &x", nullptr}},
      {Entry::Pat, {"S { box ref x }", nullptr}},
      // Bounds and their operators: `+` joins bounds, `?` and `for<>` bind to one.
      {Entry::Type, {"dyn for<'a> Fn(&'a u8) -> u8 + ?Sized + 'b", nullptr}},
      {Entry::Type, {"&'a mut *const [T; 2]", nullptr}},
      {Entry::Pat, {"&mut (a, ref b) | [c, .., d] | -1..=2", nullptr}},
  };
  testing::ExpectFile shapes;
  for (const auto& [entry, c] : cases) check(shapes, entry, c);
}

// Tokens as macro_rules! hands them over: each part is lexed, and parts
// marked `true` are wrapped in an invisible group (a `$x` fragment). A lone
// "(" or ")" part opens or closes a parenthesis group around later parts.
TokenStream with_fragments(std::initializer_list<std::pair<const char*, bool>> parts) {
  // The parts are appended in order to one stream, so a group opened by one part can hold later
  // ones. For `struct S`, `(`, `pub` marked true, `u8`, `)`, `;` the result is a tuple struct
  // whose parentheses contain an invisible group around `pub`, followed by a plain `u8`.
  TokenStream ts;
  for (const auto& [text, group] : parts) {
    // Compares contents, since `text` is a char pointer and `==` on it would compare addresses.
    // Only a part that is exactly one parenthesis matches; a text such as `fn() -> ` goes to the
    // lexer whole. The flag of a parenthesis part is ignored.
    if (std::string_view(text) == "(" || std::string_view(text) == ")") {
      if (*text == '(') {
        ts.open(Delimiter::Parenthesis);
      } else {
        ts.close();
      }
      continue;
    }
    // The group is opened before the tokens are appended and closed after them, so it encloses
    // exactly this part. An empty text marked true gives an empty group, which is how the table
    // writes a `$vis` fragment that matched nothing.
    if (group) ts.open(Delimiter::None);
    ts.append(lex(text).tokens);
    if (group) ts.close();
  }
  return ts;
}

// The text of `ts` with its invisible groups shown as `$( ... )`.
std::string shown(const TokenStream& ts) {
  std::string out;
  // Joins pieces with a single space and drops empty ones, so two group marks in a row, or a mark
  // at the very start, add no stray spaces. An empty group followed by `fn f() {}` therefore
  // begins `$( )`.
  auto put = [&](const std::string& s) {
    if (s.empty()) return;
    if (!out.empty()) out += ' ';
    out += s;
  };
  // Start of the run of tokens not yet printed. Everything from here up to the next invisible mark
  // is printed in one go, which leaves spacing inside the run to to_string().
  size_t from = 0;
  for (size_t i = 0; i < ts.size(); ++i) {
    const Token& t = ts[i];
    // Skips all but the two ends of an invisible group. Both tests are needed: the kind rules out
    // ordinary tokens, and the delimiter rules out visible brackets, which stay in the run and are
    // printed with it.
    if (t.delim != Delimiter::None || (t.kind != TokenKind::Open && t.kind != TokenKind::Close))
      continue;
    put(to_string(ts, from, i));
    put(t.kind == TokenKind::Open ? "$(" : ")");
    // Steps over the mark itself, which `put` has just written in its visible form, so the next
    // run begins with the token after it.
    from = i + 1;
  }
  // Prints what follows the last mark. For a stream with no invisible groups, such as the `$crate`
  // path, this is the whole text.
  put(to_string(ts, from, ts.size()));
  return out;
}

// Invisible groups and `$crate`, which the lexer cannot write.
TEST(ItemParser, MacroFragments) {
  // Holds finished tokens where Case holds source text, because these streams have no source that
  // the lexer could read. They are stored by value, so the streams returned by with_fragments()
  // live as long as the table.
  struct FragmentCase {
    Entry entry;
    TokenStream tokens;
    const char* error;  // nullptr: parses, and prints back exactly
    NodeKind first;     // kind of the (first) node parsed
  };
  // `$crate` is pushed as one identifier token and the rest of the path is lexed normally, giving
  // the stream for `$crate::a::B<u8>`.
  TokenStream dollar_crate;
  dollar_crate.push_ident("$crate");
  dollar_crate.append(lex("::a::B<u8>").tokens);
  // The rows show where a fragment stays closed and where its contents can be continued. A type
  // fragment is complete, so `u8` followed by `+ Send` stops at the `+`, and `a::B` followed by
  // `::C` stops at the `::`. A path fragment in a pattern can still take `(x)` and become a tuple
  // struct pattern, and one in a `use` can take `::{Debug}`. The binding `x` in a group cannot
  // take `@ 1`.
  const FragmentCase cases[] = {
      {Entry::Type, dollar_crate, nullptr, NodeKind::TypePath},
      {Entry::Type, with_fragments({{"Vec<", false}, {"u8", true}, {">", false}}), nullptr,
       NodeKind::TypePath},
      {Entry::Type, with_fragments({{"u8", true}, {"+ Send", false}}),
       "expected end of input, found `+`", NodeKind::TypeGroup},
      {Entry::Type, with_fragments({{"a::B", true}, {"::C", false}}),
       "expected end of input, found `::`", NodeKind::TypePath},
      {Entry::Type,
       with_fragments({{"S<", false}, {"1", true}, {", ", false}, {"{ N }", true}, {">", false}}),
       nullptr, NodeKind::TypePath},
      {Entry::Type, with_fragments({{"<u8 as ", false}, {"a::Tr", true}, {">::X", false}}), nullptr,
       NodeKind::TypePath},
      {Entry::Type, with_fragments({{"fn() -> ", false}, {"!", true}}), nullptr,
       NodeKind::TypeFnPtr},
      {Entry::Items, with_fragments({{"pub(crate)", true}, {"fn f() {}", false}}), nullptr,
       NodeKind::ItemFn},
      {Entry::Items, with_fragments({{"", true}, {"fn f() {}", false}}), nullptr, NodeKind::ItemFn},
      {Entry::Items,
       with_fragments({{"struct S", false},
                       {"(", false},
                       {"pub", true},
                       {"u8", false},
                       {")", false},
                       {";", false}}),
       nullptr, NodeKind::ItemStruct},
      {Entry::Items, with_fragments({{"#[a]", false}, {"struct S;", true}}), nullptr,
       NodeKind::ItemGroup},
      {Entry::Items, with_fragments({{"impl ", false}, {"Tr", true}, {" for S {}", false}}),
       nullptr, NodeKind::ItemImpl},
      {Entry::Items, with_fragments({{"fn f<T: ", false}, {"Copy", true}, {">() {}", false}}),
       nullptr, NodeKind::ItemFn},
      {Entry::Items, with_fragments({{"use ", false}, {"std::fmt", true}, {"::{Debug};", false}}),
       nullptr, NodeKind::ItemUse},
      {Entry::Items,
       with_fragments({{"struct S<const N: usize = ", false}, {"1", true}, {">;", false}}), nullptr,
       NodeKind::ItemStruct},
      {Entry::Items, with_fragments({{"std::println", true}, {"!{}", false}}), nullptr,
       NodeKind::ItemMacro},
      {Entry::Pat, with_fragments({{"a::B", true}, {"(x)", false}}), nullptr,
       NodeKind::PatTupleStruct},
      {Entry::Pat, with_fragments({{"1", true}, {"..=", false}, {"2", true}}), nullptr,
       NodeKind::PatRange},
      {Entry::Pat, with_fragments({{"A | B", true}, {"| C", false}}), nullptr, NodeKind::PatOr},
      {Entry::Pat, with_fragments({{"x", true}, {"@ 1", false}}),
       "expected end of input, found `@`", NodeKind::PatGroup},
  };
  testing::ExpectFile shapes;
  for (const FragmentCase& c : cases) {
    // Names the case in failure messages. The groups have to be made visible for this, or a
    // fragment case would read the same as plain source.
    SCOPED_TRACE(shown(c.tokens));
    Tree tree;
    ParseOutcome out = parse_as(c.entry, tree, c.tokens);
    if (c.error) {
      // The assertion is fatal because the next line dereferences the error, which a successful
      // parse would not have. Being in the test body, it ends the whole test and not just this
      // row.
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error->message, c.error);
      // A refused row is finished here: it has no tree to take a kind from, print back or dump.
      continue;
    }
    ASSERT_TRUE(out.ok()) << out.error->message;
    // parse_items returns a root that holds the items, so the kind to compare is that of its first
    // child. The type and pattern parsers return the node itself.
    NodeId n = c.entry == Entry::Items ? tree.nth_node(out.node, 0) : out.node;
    EXPECT_EQ(tree.kind(n), c.first);
    // Starts from the root and not from `n`, since the comparison is with the full token stream,
    // invisible groups included.
    expect_round_trip(tree, out.node, c.tokens);
    // The tree is filed under the text with visible groups, which keeps rows apart that differ
    // only in where a fragment begins and ends.
    shapes.check(shown(c.tokens), testing::dump_tree(tree, out.node));
  }
}

// A `>>` / `>=` / `>>=` run that closes generic arguments is split.
TEST(ItemParser, SplitsJointClosingAngles) {
  const Case cases[] = {
      {"type A = Vec<Vec<u8>>;", nullptr}, {"type A = Vec<Vec<Vec<u8>>>;", nullptr},
      {"const X: Vec<u8>= v;", nullptr},   {"const X: Vec<Vec<u8>>= v;", nullptr},
      {"fn f<T: A<B>>() {}", nullptr},     {"impl<T> A<B<T>>for C {}", nullptr},
  };
  testing::ExpectFile shapes;
  for (const Case& c : cases) check(shapes, Entry::Items, c);
}

// Type paths open generic arguments at `<`, `<<` and `<-` but, as in rustc,
// not at a joint `<=` or `<<=`: after a cast type that is a comparison.
TEST(ItemParser, LessEqualAfterTypePath) {
  const Case cases[] = {
      {"let a = x as u8 <= y; x as u8 <<= y; let v: Vec<u8>= w;", nullptr},
      {"let a: A<-1>; let b: A<<T as Tr>::X>; f::<-1>();", nullptr},
      {"let a: u8<=y;", "expected `;`, found `<=`"},
      {"f::<=y;", "expected identifier, found `<=`"},
  };
  testing::ExpectFile shapes;
  for (const Case& c : cases) check(shapes, Entry::Stmts, c);
}

// Deep nesting ends with the ordinary depth error, never a crash.
TEST(ItemParser, DeepNestingIsAnError) {
  // Large enough that a recursive parser with no depth check would be expected to exhaust the
  // stack. The test process dying is therefore also a way for this test to fail.
  const size_t n = 100000;
  auto repeat = [](const char* s, size_t k) {
    std::string out;
    for (size_t i = 0; i < k; ++i) out += s;
    return out;
  };
  struct Deep {
    Entry entry;
    std::string src;
  };
  // One row for each way of nesting, because a depth check on one recursive path does not protect
  // another. Patterns inside parameters, bounds inside items and nested `use` groups are listed
  // besides the plain type and pattern forms for that reason. A new recursive construct in the
  // grammar needs a row here.
  const Deep cases[] = {
      {Entry::Type, repeat("&", n) + "u8"},
      {Entry::Type, repeat("Vec<", n) + "u8" + repeat(">", n)},
      {Entry::Type, repeat("(", n) + "u8" + repeat(")", n)},
      {Entry::Type, repeat("[", n) + "u8" + repeat("]", n)},
      {Entry::Type, repeat("*const ", n) + "u8"},
      {Entry::Type, repeat("fn() -> ", n) + "u8"},
      {Entry::Type, repeat("<", n) + "T" + repeat(">::X", n)},
      {Entry::Type, repeat("dyn Fn(", n) + repeat(")", n)},
      {Entry::Pat, repeat("(", n) + "x" + repeat(")", n)},
      {Entry::Pat, repeat("&", n) + "x"},
      {Entry::Pat, repeat("[", n) + "x" + repeat("]", n)},
      {Entry::Pat, repeat("S(", n) + "x" + repeat(")", n)},
      {Entry::Pat, repeat("x @ ", n) + "x"},
      {Entry::Pat, repeat("box ", n) + "x"},
      {Entry::Type, repeat("for<T: ", n) + "Tr" + repeat("> Fn()", n)},
      {Entry::Type, "fn(" + repeat("&", n) + "x: u8)"},
      {Entry::Items, repeat("mod a { ", n) + repeat("}", n)},
      {Entry::Items, "trait T { type A: " + repeat("B<", n) + "u8" + repeat(">", n) + "; }"},
      {Entry::Items, "use " + repeat("a::{", n) + repeat("}", n) + ";"},
      {Entry::Items, "fn f(" + repeat("(", n) + "x" + repeat(")", n) + ": u8) {}"},
  };
  for (const Deep& d : cases) {
    // The sources run to hundreds of thousands of characters, so the trace shows just the first
    // 20, enough to recognise the construct.
    SCOPED_TRACE(d.src.substr(0, 20));
    LexOutcome lexed = lex(d.src);
    // The lexer has to accept this nesting without a limit of its own. Otherwise the parser would
    // never be reached and the depth error below would not be tested.
    ASSERT_TRUE(lexed.ok());
    Tree tree;
    ParseOutcome out = parse_as(d.entry, tree, lexed.tokens);
    ASSERT_FALSE(out.ok());
    // Looks for the phrase inside the message and not for equality, so the wording around it may
    // vary. It does rule out an ordinary syntax error, which would mean that the row is malformed
    // and tests nothing about depth.
    EXPECT_NE(out.error->message.find("nested too deeply"), std::string::npos)
        << out.error->message;
  }
  // Just under the limit still parses.
  LexOutcome ok = lex(repeat("&", 900) + "u8");
  Tree tree;
  // Guards the other side: lowering the depth limit below what 900 nested references need, or
  // counting too many levels for each, would refuse this type.
  EXPECT_TRUE(parse_type(tree, ok.tokens).ok());
}

// Number of node levels of the tree under `root` (iterative).
size_t tree_height(const Tree& t, NodeId root) {
  // Walks with an explicit stack, since the trees measured here are deep on purpose and recursion
  // would use stack for each level. Each entry pairs a node with its level; the root counts as 1,
  // so a lone node has height 1. Token children are passed over and add no level.
  size_t best = 0;
  std::vector<std::pair<NodeId, size_t>> stack = {{root, 1}};
  while (!stack.empty()) {
    auto [n, h] = stack.back();
    stack.pop_back();
    best = std::max(best, h);
    for (Child c : t[n].children)
      if (c.is_node()) stack.push_back({c.as_node(), h + 1});
  }
  return best;
}

// The deepest nesting of each construct that parses still gives a tree at
// most kMaxDepth levels high (the parser counts a level for every level of
// the tree a nest builds), and nesting far beyond real code (fifty levels)
// is never refused.
TEST(ItemParser, DeepestAcceptedTreeStaysWithinDepthLimit) {
  // `open` and `close` are repeated, while `prefix` and `suffix` appear once and supply the
  // setting the nest needs, such as a field list or a where clause.
  struct Nest {
    Entry entry;
    const char* prefix;
    const char* open;
    const char* middle;
    const char* close;
    const char* suffix;
  };
  // One repetition may add several tree levels: `Box<dyn Tr<` goes through a path, its arguments,
  // a trait object and another path. The number of repetitions that parse thus differs from row to
  // row, and the height has to be measured on the tree and not derived from the count.
  const Nest nests[] = {
      {Entry::Type, "", "Vec<", "u8", ">", ""},
      {Entry::Type, "", "Box<dyn Tr<", "u8", "> + Send>", ""},
      {Entry::Type, "", "(Tr<", "u8", ">) + Send", ""},
      {Entry::Type, "", "fn(", "u8", ")", ""},
      {Entry::Type, "", "Fn(", "u8", ") + Send", ""},
      {Entry::Type, "", "<", "T", " as Tr>::X", ""},
      {Entry::Type, "", "impl Tr<", "u8", ">", ""},
      {Entry::Type, "", "&", "u8", "", ""},
      {Entry::Type, "", "for<T: ", "Tr", "> Fn()", ""},
      {Entry::Type, "", "for<'a> Tr<", "u8", ">", ""},
      {Entry::Type, "", "fn(&", "x: u8", ")", ""},
      {Entry::Pat, "", "S { a: ", "x", " }", ""},
      {Entry::Pat, "", "A::<", "u8", ">", ""},
      {Entry::Pat, "", "[", "x", "]", ""},
      {Entry::Pat, "", "box S { a: ", "x", " }", ""},
      {Entry::Items, "", "mod a { ", "", "}", ""},
      {Entry::Items, "struct S(", "(", "u8", ",)", ");"},
      {Entry::Items, "enum E { A { a: ", "Vec<", "u8", ">", " } }"},
      {Entry::Items, "fn f<T: ", "Tr<", "u8", ">", ">() {}"},
      {Entry::Items, "fn f() where T: ", "Tr<", "u8", ">", " {}"},
      {Entry::Items, "fn f(x: ", "fn(", "u8", ")", ") {}"},
      {Entry::Items, "use ", "a::{", "b", "}", ";"},
  };
  // For the `struct S(` row and k = 2 this gives `struct S(((u8,),));`: the prefix, two `(`, the
  // type, two `,)` and the suffix.
  auto build = [](const Nest& nest, size_t k) {
    std::string s = nest.prefix;
    for (size_t i = 0; i < k; ++i) s += nest.open;
    s += nest.middle;
    for (size_t i = 0; i < k; ++i) s += nest.close;
    return s + nest.suffix;
  };
  for (const Nest& nest : nests) {
    SCOPED_TRACE(nest.open);
    // Largest k that parses, by bisection over [1, 2 * kMaxDepth].
    size_t lo = 0, hi = 2 * kMaxDepth;
    // Overwritten at each success. Successes come at ever larger k, because `lo` only rises, so
    // the value left at the end belongs to the deepest source that parsed.
    size_t height = 0;
    while (lo < hi) {
      // Rounds up so that the loop ends. With lo = 2 and hi = 3, rounding down would try 2 again
      // and leave `lo` unchanged for ever; rounding up tries 3, and either result closes the gap.
      // It also keeps `mid` at 1 or more, so `mid - 1` cannot wrap. The search assumes that if k
      // repetitions are refused, any larger number is too.
      size_t mid = (lo + hi + 1) / 2;
      LexOutcome lexed = lex(build(nest, mid));
      ASSERT_TRUE(lexed.ok());
      Tree tree;
      ParseOutcome out = parse_as(nest.entry, tree, lexed.tokens);
      if (out.ok()) {
        lo = mid;
        height = tree_height(tree, out.node);
      } else {
        // A refusal must be about depth. A typing slip in a row would otherwise pass for a very
        // low limit and steer the search wrongly.
        EXPECT_NE(out.error->message.find("nested too deeply"), std::string::npos)
            << out.error->message;
        hi = mid - 1;
      }
    }
    // Also catches a row that never parses: `lo` then stays 0, and the height of 0 alone would
    // satisfy the check that follows.
    EXPECT_GE(lo, 50u);
    // Code that walks a parsed tree recursively can then count on at most kMaxDepth levels for
    // these constructs. If a nest builds more levels than the parser counts for it, the height
    // passes the limit and this fails.
    EXPECT_LE(height, static_cast<size_t>(kMaxDepth));
  }
}

}  // namespace
}  // namespace rillow
