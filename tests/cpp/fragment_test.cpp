// Bodies built by macro_rules!: its fragments reach the macro as invisible
// groups (the compiler passes `ident` and `tt` fragments bare, and, before
// Rust 1.9x, `lifetime` too). The tables show what the engine receives,
// written with ⟦ ⟧ for the invisible delimiters: every fragment kind parses
// wherever the compiler takes it, and the expansion makes explicit every
// grouping that the compiler, reading the output without its invisible
// groups, would lose.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "../../fuzz/reading.hpp"
#include "contract.hpp"
#include "expand.hpp"
#include "parse_check.hpp"
#include "syntax/lexer.hpp"
#include "syntax/parser.hpp"
#include "syntax/token.hpp"

namespace rillow {
namespace {

using reading::marked;
using testing::expect_round_trip;

constexpr std::string_view kOpen = "⟦";
constexpr std::string_view kClose = "⟧";

// The tokens of `src`, where ⟦ and ⟧ open and close invisible groups (which
// need not line up with the delimiters around them in the text: `f(⟦x⟧)`).
// Every token has its own span, as the compiler's would.
TokenStream frag(std::string_view src) {
  std::string text;
  for (size_t i = 0; i < src.size();) {
    if (src.substr(i, kOpen.size()) == kOpen) {
      text += " __open_fragment__ ";
      i += kOpen.size();
    } else if (src.substr(i, kClose.size()) == kClose) {
      text += " __close_fragment__ ";
      i += kClose.size();
    } else {
      text.push_back(src[i++]);
    }
  }
  SourceMap map;
  LexOutcome lexed = lex(text, map);
  EXPECT_TRUE(lexed.ok()) << src;
  TokenStream out;
  for (const Token& t : lexed.tokens) {
    if (t.is_ident("__open_fragment__")) {
      out.open(Delimiter::None, t.span);
    } else if (t.is_ident("__close_fragment__")) {
      out.close(t.span);
    } else {
      out.push(t);
    }
  }
  EXPECT_TRUE(out.balanced()) << src;
  return out;
}

// ---- what the parser takes --------------------------------------------------------

// Which parser entry point a case goes to.
enum class Entry { Stmts, Items };

// One body and its expected outcome: nullptr when it must parse (and print
// back exactly), otherwise the exact message.
struct ParseCase {
  Entry entry;
  const char* src;
  const char* error;
};

void check_parse(const ParseCase& c) {
  SCOPED_TRACE(c.src);
  TokenStream ts = frag(c.src);
  Tree tree;
  ParseOutcome out = c.entry == Entry::Stmts ? parse_stmts(tree, ts) : parse_items(tree, ts);
  if (c.error) {
    ASSERT_FALSE(out.ok()) << "parsed, but the compiler refuses it";
    EXPECT_EQ(out.error->message, c.error);
    return;
  }
  ASSERT_TRUE(out.ok()) << out.error->message;
  expect_round_trip(tree, out.node, ts);
}

TEST(Fragments, ItemBlockAndStatement) {
  const ParseCase cases[] = {
      // $i:item
      {Entry::Stmts, "⟦fn f() {}⟧ f();", nullptr},
      {Entry::Stmts, "#[cfg(all())] ⟦#[inline] fn f() {}⟧", nullptr},
      {Entry::Items, "impl S { ⟦fn f() {}⟧ ⟦const C: u8 = 1;⟧ }", nullptr},
      // $b:block, wherever a block goes
      {Entry::Stmts, "fn three() -> i32 ⟦{ 3 }⟧", nullptr},
      {Entry::Items, "trait T { fn f() ⟦{}⟧ }", nullptr},
      {Entry::Stmts, "let x = unsafe ⟦{ 1 }⟧; let y = async move ⟦{ 2 }⟧;", nullptr},
      {Entry::Stmts, "let z = const ⟦{ 1 }⟧; let c = || -> i32 ⟦{ 1 }⟧;", nullptr},
      {Entry::Stmts, "if c ⟦{ 1 }⟧ else if d ⟦{ 2 }⟧ else ⟦{ 3 }⟧", nullptr},
      {Entry::Stmts, "'a: ⟦{ 1 }⟧ loop ⟦{}⟧ while c ⟦{}⟧ for x in y ⟦{}⟧", nullptr},
      {Entry::Stmts, "let Some(x) = y else ⟦{ return; }⟧; ⟦{ 1 }⟧", nullptr},
      // $s:stmt: the group ends the statement, with or without its `;`
      {Entry::Stmts, "⟦let x = 1⟧; x", nullptr},
      {Entry::Stmts, "⟦let x = 1⟧ x", nullptr},
      {Entry::Stmts, "⟦let x = 1⟧", nullptr},
      {Entry::Stmts, "⟦f()⟧ g();", nullptr},
      {Entry::Stmts, "⟦x = 1⟧ ⟦y = 2⟧ ⟦m!(z)⟧ w", nullptr},
      {Entry::Stmts, "⟦fn g() {}⟧ g()", nullptr},
      {Entry::Stmts, "⟦let Some(x) = y else { return }⟧ x", nullptr},
      // An expression fragment goes on where something can continue it.
      {Entry::Stmts, "⟦f()⟧ - 1; ⟦f()⟧.g(); ⟦f()⟧ (1);", nullptr},
      {Entry::Stmts, "⟦f()⟧ g h;", "expected `;`, found `h`"},
  };
  for (const ParseCase& c : cases) check_parse(c);
}

TEST(Fragments, PatternExpressionTypeAndPath) {
  const ParseCase cases[] = {
      // $p:pat and $p:pat_param
      {Entry::Stmts, "let ⟦(a, b)⟧ = t; if let ⟦Some(x)⟧ = y {} for ⟦(c, d)⟧ in it {}", nullptr},
      {Entry::Stmts, "match v { ⟦A | B⟧ => 1, &⟦C | D⟧ => 2, x @ ⟦E | F⟧ => 3, ⟦_⟧ => 4 }",
       nullptr},
      {Entry::Stmts, "let c = |⟦A | B⟧: E, ⟦x⟧| 0;", nullptr},
      {Entry::Stmts, "match v { ⟦1⟧..=⟦5⟧ => 0, ⟦-1⟧ => 1, &⟦2..=3⟧ => 2 }", nullptr},
      {Entry::Stmts, "match v { ⟦S<u8>⟧ { a } => a, ⟦E::A⟧(x) => x, ⟦U<u8>⟧ => 0 }", nullptr},
      {Entry::Stmts, "let ⟦A | B⟧ = t;",
       "`let` bindings require top-level or-patterns in parentheses"},
      {Entry::Stmts, "fn f(⟦A | B⟧: E) {}",
       "function parameters require top-level or-patterns in parentheses"},
      // $e:expr and $e:expr_2021
      {Entry::Stmts, "let x = ⟦1 + 2⟧ * 3; let y = ⟦⟦1 + 2⟧ * 3⟧; ⟦_⟧ = f();", nullptr},
      {Entry::Stmts, "if ⟦a < b⟧ {} while ⟦i < n⟧ { i += 1; } match ⟦x⟧ { _ => {} }", nullptr},
      // A keyword before a block is no path of a struct literal.
      {Entry::Stmts, "if ⟦true⟧ {} while ⟦false⟧ {} match ⟦return⟧ {} loop { if ⟦break⟧ {} }",
       nullptr},
      {Entry::Stmts, "let v = S { a: ⟦1⟧, ..⟦d⟧ }; f(⟦a⟧, ⟦b⟧)[⟦i⟧]; let w = ⟦const { 1 }⟧;",
       nullptr},
      {Entry::Stmts, "let x = ⟦-1⟧.abs(); let s: S<⟦3⟧, ⟦{ N }⟧, ⟦-1⟧> = S;", nullptr},
      {Entry::Items, "struct T<const M: usize = ⟦N⟧, const K: usize = ⟦{ 1 + 2 }⟧>;", nullptr},
      {Entry::Stmts, "let s: S<⟦1 + 2⟧> = S;",
       "expressions must be enclosed in braces to be used as const generic arguments"},
      {Entry::Items, "struct T<const M: usize = ⟦1 + 2⟧>;",
       "expressions must be enclosed in braces to be used as const generic arguments"},
      // $t:ty
      {Entry::Stmts, "let s: &⟦dyn A + Send⟧ = x; let v: Vec<⟦u8⟧> = v; let y = z as ⟦u64⟧;",
       nullptr},
      {Entry::Items, "impl ⟦Tr⟧ for ⟦S⟧ {} fn f<T: ⟦Copy⟧>() -> ⟦T⟧ where ⟦T⟧: Tr {}", nullptr},
      {Entry::Stmts, "let x = <⟦T⟧>::new(); let f: fn() -> ⟦u8⟧ = g; let b: Box<dyn ⟦Tr⟧ + Send>;",
       nullptr},
      // $p:path
      {Entry::Stmts, "let v = ⟦S<u8>⟧ { a: 1 }; let w = ⟦Vec::<u8>::new⟧(); let u = ⟦U<u8>⟧;",
       nullptr},
      {Entry::Stmts, "⟦std::println⟧!(\"x\"); let x: ⟦a::B⟧ = y;", nullptr},
      {Entry::Items, "#[⟦allow⟧(dead_code)] fn f() {} impl ⟦a::Tr⟧ for S {}", nullptr},
  };
  for (const ParseCase& c : cases) check_parse(c);
}

TEST(Fragments, MetaLifetimeVisibilityAndLiteral) {
  const ParseCase cases[] = {
      // $m:meta, on statements, items, arms, fields, and inside a block
      {Entry::Stmts, "#[⟦allow(unused_variables)⟧] let x = 1;", nullptr},
      {Entry::Stmts, "#[⟦doc = \"x\"⟧] fn f() {} #[⟦unsafe(no_mangle)⟧] fn g() {}", nullptr},
      {Entry::Stmts, "match v { #[⟦allow(unused)⟧] _ => 0 } let s = S { #[⟦cfg(all())⟧] a: 1 };",
       nullptr},
      {Entry::Stmts, "{ #![⟦allow(unused)⟧] } #[⟦cfg_attr(all(), allow(x))⟧] let y = 2;", nullptr},
      {Entry::Stmts, "#[⟦a::b⟧] let x = 1; #[⟦⟦allow(x)⟧⟧] let y = 2;", nullptr},
      {Entry::Stmts, "#[⟦allow(x)⟧(y)] let x = 1;", "expected `]`, found `(`"},
      // $l:lifetime, in an invisible group as rustc 1.9x passes it
      {Entry::Stmts, "let s: &⟦'static⟧ str = \"\";", nullptr},
      {Entry::Items, "fn first<⟦'a⟧>(x: &⟦'a⟧ str) -> &⟦'a⟧ str { x }", nullptr},
      {Entry::Items, "fn f<⟦'a⟧: ⟦'b⟧, 'b, T: ⟦'a⟧ + Tr>() where ⟦'a⟧: 'b, T: ⟦'b⟧ {}", nullptr},
      {Entry::Items, "struct S<⟦'a⟧>(&⟦'a⟧ mut u8, Box<dyn Tr + ⟦'a⟧>, P<⟦'a⟧, u8>);", nullptr},
      {Entry::Items, "impl<⟦'a⟧> S<⟦'a⟧> { fn f(&⟦'a⟧ self) -> impl Tr + use<⟦'a⟧> {} }", nullptr},
      {Entry::Items, "fn g() -> impl for<⟦'a⟧> Fn(&⟦'a⟧ u8) {} type T = dyn ⟦'a⟧ + Tr;", nullptr},
      {Entry::Stmts, "⟦'outer⟧: loop { break ⟦'outer⟧; }", nullptr},
      {Entry::Stmts, "⟦'outer⟧: for x in y { continue ⟦'outer⟧; } let v = ⟦'b⟧: { break ⟦'b⟧ 1 };",
       nullptr},
      {Entry::Stmts, "let r = &⟦'a⟧ x;", "borrow expressions cannot be annotated with lifetimes"},
      {Entry::Stmts, "⟦'fn⟧: loop {}", "labels cannot use keyword names"},
      // $v:vis, also empty
      {Entry::Stmts, "⟦pub(crate)⟧ fn two() {} ⟦⟧ fn three() {} ⟦pub⟧ struct S;", nullptr},
      {Entry::Items, "struct S { ⟦pub⟧ a: u8, ⟦⟧ b: u8 } struct T(⟦pub(crate)⟧ u8);", nullptr},
      {Entry::Items, "impl S { ⟦pub⟧ fn f() {} } ⟦pub(in a::b)⟧ mod m {}", nullptr},
      {Entry::Stmts, "⟦pub⟧ let x = 1;", "visibility `pub` is not followed by an item"},
      // An empty one is passed over: attributes before it need a statement after it.
      {Entry::Stmts, "#[a] ⟦⟧ fn f() {} ⟦⟧; ⟦⟧", nullptr},
      {Entry::Stmts, "#[a] ⟦⟧ x + 1; #[b] ⟦⟧ let y = 2;", nullptr},
      {Entry::Stmts, "#[a] ⟦⟧ ..x;",
       "attributes are not allowed on range expressions starting with `..`"},
      {Entry::Stmts, "#[a] ⟦⟧", "expected statement after outer attribute"},
      {Entry::Stmts, "f(); #[a] ⟦⟧;", "expected statement after outer attribute"},
      // $l:literal
      {Entry::Stmts, "let x = ⟦1⟧ + ⟦-2⟧; match v { ⟦-1⟧ => 0, ⟦'c'⟧ => 1 }", nullptr},
      {Entry::Stmts, "#[doc = ⟦\"x\"⟧] fn f() {} let a: [u8; ⟦3⟧] = b;", nullptr},
      {Entry::Items,
       "extern ⟦\"C\"⟧ fn f() {} extern ⟦\"C\"⟧ { fn g(); } type F = extern ⟦\"C\"⟧ fn();",
       nullptr},
  };
  for (const ParseCase& c : cases) check_parse(c);
}

// ---- what the expansion makes of them -----------------------------------------------

// The input of an invocation with body `src`: the runtime path's group, then
// the body, each token marked as the compiler's own, as the bridge marks
// them.
TokenStream invocation(std::string_view src) {
  TokenStream input;
  input.open(Delimiter::Parenthesis);
  input.push_ident("rillow");
  input.close();
  input.append(frag(src));
  for (size_t i = 0; i < input.size(); ++i) input[i].span = Span(static_cast<uint32_t>(i + 1));
  return input;
}

// The statements that body `src` expands to, as marked text (the runtime path
// and the envelope left out, and its dummy send when nothing yielded).
std::string expanded(std::string_view src, bool is_try = false) {
  TokenStream input = invocation(src);
  Expansion e = is_try ? try_stream_inner(input) : stream_inner(input);
  if (e.aborted) return "abort: " + e.abort_message;
  const TokenStream& ts = e.tokens;
  contract::BodyInEnvelope body = contract::find_body(ts);
  if (!body.found) return "no envelope: " + marked(ts, 0, ts.size());
  return marked(ts, contract::skip_dummy_send(ts, body.begin), body.end);
}

// The statements of the expansion of `src` without the envelope, as tokens.
TokenStream expanded_tokens(std::string_view src, bool is_try) {
  TokenStream input = invocation(src);
  Expansion e = is_try ? try_stream_inner(input) : stream_inner(input);
  contract::BodyInEnvelope body = contract::find_body(e.tokens);
  if (!body.found) return TokenStream{};
  return e.tokens.slice(body.begin, body.end);
}

// A body and what its statements must expand to.
struct ExpandCase {
  const char* body;
  std::string stmts;
};

// Checks each case, and that the compiler, which reads the output without
// its invisible groups, reads it as the engine meant it.
void check_expansions(std::initializer_list<ExpandCase> cases, bool is_try = false) {
  for (const ExpandCase& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(expanded(c.body, is_try), c.stmts);
    EXPECT_EQ(reading::flattening_changes(expanded_tokens(c.body, is_try)), "");
  }
}

TEST(FragmentExpansion, OperandsThatBindDifferentlyGetParentheses) {
  check_expansions({
      {"let x = ⟦1 + 2⟧ * 2;", "let x = ( 1 + 2 ) * 2 ;"},
      {"let x = 2 * ⟦1 + 2⟧;", "let x = 2 * ( 1 + 2 ) ;"},
      {"let x = a - ⟦b - c⟧ - d + ⟦e - f⟧;", "let x = a - ( b - c ) - d + ( e - f ) ;"},
      {"let x = ⟦a - b⟧ - c + ⟦d * e⟧;", "let x = ⟦ a - b ⟧ - c + ⟦ d * e ⟧ ;"},
      {"let x = -⟦1 - 2⟧ + !⟦a == b⟧ as u8;", "let x = - ( 1 - 2 ) + ! ( a == b ) as u8 ;"},
      {"let x = ⟦a as u8⟧ as u16 + ⟦-1⟧ as u8;", "let x = ⟦ a as u8 ⟧ as u16 + ⟦ - 1 ⟧ as u8 ;"},
      {"let x = ⟦1 + 2⟧ as u8;", "let x = ( 1 + 2 ) as u8 ;"},
      {"let x = ⟦-1⟧.abs() + ⟦&v⟧[0] + ⟦|x: i32| x⟧(1) + ⟦x.f()⟧.y;",
       "let x = ( - 1 ) . abs ( ) + ( & v ) [ 0 ] + ( | x : i32 | x ) ( 1 ) + ⟦ x . f ( ) ⟧ . y "
       ";"},
      {"let v = ⟦s.f⟧() + ⟦s.0⟧() + ⟦s.g()⟧();",
       "let v = ( s . f ) ( ) + ⟦ s . 0 ⟧ ( ) + ⟦ s . g ( ) ⟧ ( ) ;"},
      {"let v: Vec<i32> = ⟦1..4⟧.rev().collect();",
       "let v : Vec < i32 > = ( 1 .. 4 ) . rev ( ) . collect ( ) ;"},
      {"let x = ⟦a < b⟧ == ⟦c || d⟧ && e;", "let x = ( a < b ) == ( c || d ) && e ;"},
      {"let x = ⟦a && b⟧ && c || ⟦d || e⟧;", "let x = ⟦ a && b ⟧ && c || ( d || e ) ;"},
      {"x = ⟦a = b⟧; y += ⟦z = 1⟧; let r = ⟦0..1⟧..⟦2⟧;",
       "x = ⟦ a = b ⟧ ; y += ⟦ z = 1 ⟧ ; let r = ( 0 .. 1 ) .. ⟦ 2 ⟧ ;"},
      // Nothing goes on after a range, so a range assigned to is in
      // parentheses: an invalid left-hand side, as written by hand.
      {"⟦a..b⟧ = c; ⟦..b⟧ += 1;", "( a .. b ) = c ; ( .. b ) += 1 ;"},
      {"let c = |x: i32| ⟦x + 1⟧ * 2;", "let c = | x : i32 | ( x + 1 ) * 2 ;"},
      {"let b = ⟦x as u8⟧ < 5;", "let b = ( x as u8 ) < 5 ;"},
      {"let b = x as ⟦u8⟧ < 5 && y as ⟦u8⟧ > 1;", "let b = x as ( u8 ) < 5 && y as ⟦ u8 ⟧ > 1 ;"},
      {"let v = loop { break ⟦'a: loop { break 'a 1; }⟧; };",
       "let v = loop { break ( 'a : loop { break 'a 1 ; } ) ; } ;"},
      {"let v = loop { break ⟦'a: loop { break 'a 1; }⟧ + 1; };",
       "let v = loop { break ( 'a : loop { break 'a 1 ; } ) + 1 ; } ;"},
      {"let x = #[allow(unused_parens)] ⟦a + b⟧ * c;",
       "let x = # [ allow ( unused_parens ) ] ( a + b ) * c ;"},
      {"let x = ⟦#[a] y⟧.f() + ⟦#[b] z⟧ + #[c] ⟦w⟧.g();",
       "let x = ( # [ a ] y ) . f ( ) + ⟦ # [ b ] z ⟧ + # [ c ] ⟦ w ⟧ . g ( ) ;"},
      {"if let Some(x) = ⟦a || b⟧ {}", "if let Some ( x ) = ( a || b ) { }"},
      // Delimited positions take any expression as it is.
      {"f(⟦a + b⟧, [⟦c - d⟧], (⟦e = 1⟧)); let s = S { a: ⟦1 + 2⟧ };",
       "f ( ⟦ a + b ⟧ , [ ⟦ c - d ⟧ ] , ( ⟦ e = 1 ⟧ ) ) ; let s = S { a : ⟦ 1 + 2 ⟧ } ;"},
  });
}

TEST(FragmentExpansion, HeadsAndStatementStarts) {
  check_expansions({
      // A struct literal in the head of `if`, `match`, `while`, `for`.
      {"if ⟦S { a: 1 } == s⟧ {} match ⟦S { a: 1 }⟧ { _ => {} }",
       "if ( S { a : 1 } == s ) { } match ( S { a : 1 } ) { _ => { } }"},
      {"while ⟦s != S { a: 1 }⟧ {} for _ in ⟦S { a: 1 }.a..3⟧ {}",
       "while ( s != S { a : 1 } ) { } for _ in ( S { a : 1 } . a .. 3 ) { }"},
      {"if ⟦a < b⟧ {} match ⟦x⟧ { _ => {} }", "if ⟦ a < b ⟧ { } match ⟦ x ⟧ { _ => { } }"},
      // A jump's value ends the head: before a block fragment, `x {` would
      // read as a struct literal.
      {"if return x ⟦{ 1 }⟧ while break y ⟦{}⟧ if return x.y ⟦{}⟧",
       "if ( return x ) ⟦ { 1 } ⟧ while ( break y ) ⟦ { } ⟧ if return x . y ⟦ { } ⟧"},
      // A block-like expression that the bare tokens would end the statement with.
      {"⟦{ 1 } + 2⟧ - 3; ⟦match x { _ => 1 }.f()⟧ + 1;",
       "( { 1 } + 2 ) - 3 ; ⟦ match x { _ => 1 } . f ( ) ⟧ + 1 ;"},
      {"⟦{ f }(1)⟧; ⟦{ 1 }⟧ - 1;", "( { f } ( 1 ) ) ; ⟦ { 1 } ⟧ - 1 ;"},
      {"let v = match x { _ => ⟦{ 1 } + 2⟧ };", "let v = match x { _ => ( { 1 } + 2 ) } ;"},
      {"⟦m! {} + 1⟧;", "( m ! { } + 1 ) ;"},
      // A brace macro in a group is an operand; bare, it would end the
      // statement, but for `.` and `?`.
      {"⟦m! {}⟧ + 1; ⟦m! {}⟧(1); ⟦m! {}⟧.f(); let v = match x { _ => ⟦m! {}⟧ - 1 };",
       "( m ! { } ) + 1 ; ( m ! { } ) ( 1 ) ; ⟦ m ! { } ⟧ . f ( ) ; let v = match x { _ => ( m ! "
       "{ } ) - 1 } ;"},
      // The end of a range there is read with the statement's rules too.
      {"x .. ⟦{ 1 } + 2⟧; ..⟦m! {}⟧ + 1; x .. ⟦{ 1 }⟧; let r = x .. ⟦{ 1 } + 2⟧;",
       "x .. ( { 1 } + 2 ) ; .. ( m ! { } ) + 1 ; x .. ⟦ { 1 } ⟧ ; let r = x .. ⟦ { 1 } + 2 ⟧ ;"},
      // So is that of a range in a group at a statement's start.
      {"⟦y .. match 0 {} + 0⟧; ⟦y .. match 0 {}⟧; ⟦-y .. { 1 } + 2⟧;",
       "( y .. match 0 { } + 0 ) ; ⟦ y .. match 0 { } ⟧ ; ( - y .. { 1 } + 2 ) ;"},
      // Under a prefix operator, only a call or an index is cut off from a
      // block-like start; the operator's expression itself is no block.
      {"!⟦match || 0 {} ().len⟧; -⟦{ f }(1)⟧; !-⟦{ a }[0]⟧ + 1; !⟦m! {}⟧(1);",
       "! ( match || 0 { } ( ) . len ) ; - ( { f } ( 1 ) ) ; !- ( { a } [ 0 ] ) + 1 ; ! ( m ! { "
       "} ) ( 1 ) ;"},
      {"&⟦match x {}⟧.f(); *⟦{ a }⟧ - 1; !⟦match x {}.f()⟧.g;",
       "& ⟦ match x { } ⟧ . f ( ) ; * ⟦ { a } ⟧ - 1 ; ! ⟦ match x { } . f ( ) ⟧ . g ;"},
      {"let v = match y { _ => &⟦{ a }[0]⟧, _ => &mut ⟦{ f }(1)⟧ };",
       "let v = match y { _ => & ( { a } [ 0 ] ) , _ => & mut ( { f } ( 1 ) ) } ;"},
      // A block-like group ends the operand there too, as the compiler reads
      // a `$e:expr` there: the index is refused.
      {"!⟦{ a }⟧[0];", "no envelope: compile_error ! { \"expected `;`, found `[`\" }"},
  });
}

TEST(FragmentExpansion, ClosuresAndJumpsThatWouldRunOn) {
  check_expansions({
      // A closure's body or a jump's value at the end of the bare tokens
      // would take in the operator after the group, also under a prefix
      // operator or at the end of a binary one.
      {"let x = ⟦& || 0⟧ + 0; let y = ⟦a * || b⟧ + c;",
       "let x = ( & || 0 ) + 0 ; let y = ( a * || b ) + c ;"},
      {"let f = ⟦& || 1⟧ as &dyn Fn() -> i32; let v = ⟦-return x⟧ * 2;",
       "let f = ( & || 1 ) as & dyn Fn ( ) -> i32 ; let v = ( - return x ) * 2 ;"},
      // Without a value, a jump takes only what can begin an expression.
      {"let a = ⟦&return⟧ - 1; let b = ⟦&return⟧..2; let c = ⟦&return⟧ + 1;",
       "let a = ( & return ) - 1 ; let b = ( & return ) .. 2 ; let c = ⟦ & return ⟧ + 1 ;"},
      // A closure with a block body ends with it.
      {"let f = ⟦& || -> i32 { 1 }⟧ as &dyn Fn() -> i32;",
       "let f = ⟦ & || -> i32 { 1 } ⟧ as & dyn Fn ( ) -> i32 ;"},
      // Before a head's block: a jump's value is parsed without the head's
      // rule (a path followed by `{` is a struct literal there), and a jump
      // without a value takes the block, but for `break` under the rule.
      {"match ⟦return x⟧ {} if ⟦return return⟧ {} match ⟦⟦⟦return⟧⟧⟧ {}",
       "match ( return x ) { } if ( return return ) { } match ( ⟦ ⟦ return ⟧ ⟧ ) { }"},
      {"loop { match return ⟦break⟧ {} } if let Some(y) = ⟦&return x⟧ {} while a && ⟦-return⟧ {}",
       "loop { match return ( break ) { } } if let Some ( y ) = ( & return x ) { } while a && ( - "
       "return ) { }"},
      {"match ⟦return x.f()⟧ {} loop { if ⟦break⟧ {} } match ⟦|| x⟧ { _ => {} }",
       "match ⟦ return x . f ( ) ⟧ { } loop { if ⟦ break ⟧ { } } match ⟦ || x ⟧ { _ => { } }"},
      // Nested groups: the outermost that reads differently bare.
      {"let x = ⟦& ⟦|| 0⟧⟧ + 0; let y = ⟦⟦& || 0⟧⟧ + 0;",
       "let x = ⟦ & ( || 0 ) ⟧ + 0 ; let y = ( ⟦ & || 0 ⟧ ) + 0 ;"},
      // An optional value that the bare tokens would not begin: `_`, and
      // `{` where the head's rule ends a `break` or a range before it.
      {"return ⟦_⟧; loop { break ⟦_⟧; } let r = a..⟦_⟧;",
       "return ( _ ) ; loop { break ( _ ) ; } let r = a .. ( _ ) ;"},
      // Also at the start of the value.
      {"return ⟦_⟧ + 0; loop { if break ⟦{ 3 }⟧ + 1 {} } let r = a..⟦_⟧.f();",
       "return ( _ ) + 0 ; loop { if break ( { 3 } ) + 1 { } } let r = a .. ( _ ) . f ( ) ;"},
      {"for i in 0..⟦{ 3 }⟧ {} loop { if break ⟦{ 3 }⟧ {} } let r = ..⟦{ 3 }⟧; return ⟦{ 3 }⟧;",
       "for i in 0 .. ( { 3 } ) { } loop { if break ( { 3 } ) { } } let r = .. ⟦ { 3 } ⟧ ; return ⟦ "
       "{ 3 } ⟧ ;"},
  });
  // `?` becomes a match on its operand, which then stands before a block (in
  // the call that takes it by value, where the parentheses do no harm).
  const std::string arms =
      " { :: core :: result :: Result :: Ok ( v ) => v , :: core :: result :: Result :: Err ( e ) "
      "=> { __yield_tx . send ( :: core :: result :: Result :: Err ( :: core :: convert :: From :: "
      "from ( e ) ) ) . await ; return ; } } ;";
  const std::string match = "match :: core :: convert :: identity ( ";
  check_expansions(
      {
          {"⟦return x⟧?;", match + "( return x ) )" + arms},
          {"⟦return ⟦x::b⟧⟧?;", match + "( return ⟦ x :: b ⟧ ) )" + arms},
          {"⟦⟦return⟧⟧?;", match + "( ⟦ return ⟧ ) )" + arms},
      },
      true);
}

TEST(FragmentExpansion, TypesPatternsAndPaths) {
  check_expansions({
      {"let s: &⟦dyn A + Send⟧ = x; let p: *const ⟦dyn A + Send⟧ = y;",
       "let s : & ( dyn A + Send ) = x ; let p : * const ( dyn A + Send ) = y ;"},
      {"let f: &dyn Fn() -> ⟦impl A + B⟧ = g; let b: Box<⟦dyn A + Send⟧> = c;",
       "let f : & dyn Fn ( ) -> ( impl A + B ) = g ; let b : Box < ⟦ dyn A + Send ⟧ > = c ;"},
      {"let t: &⟦dyn A⟧ = x; let u: &⟦A + B⟧ = y;",
       "let t : & ⟦ dyn A ⟧ = x ; let u : & ( A + B ) = y ;"},
      {"match v { &⟦A | B⟧ => 1, x @ ⟦C | D⟧ => 2, ⟦E | F⟧ | G => 3, &⟦1..=2⟧ => 4 }",
       "match v { & ( A | B ) => 1 , x @ ( C | D ) => 2 , ⟦ E | F ⟧ | G => 3 , & ( 1 ..= 2 ) => 4 "
       "}"},
      {"let c = |⟦A(x) | B(x)⟧: E| x;", "let c = | ( A ( x ) | B ( x ) ) : E | x ;"},
      {"let v = ⟦S<u8>⟧ { a: 1 }; let u = ⟦U<u8>⟧; let w = ⟦Vec::<u8>::new⟧();",
       "let v = ⟦ S ::< u8 > ⟧ { a : 1 } ; let u = ⟦ U ::< u8 > ⟧ ; let w = ⟦ Vec ::< u8 >:: new ⟧ "
       "( ) ;"},
      {"match x { ⟦S<u8>⟧ { a } => a, ⟦T<u8>⟧(b) => b }",
       "match x { ⟦ S ::< u8 > ⟧ { a } => a , ⟦ T ::< u8 > ⟧ ( b ) => b }"},
      {"let t: ⟦S<u8>⟧ = s;", "let t : ⟦ S < u8 > ⟧ = s ;"},
  });
}

TEST(FragmentExpansion, StatementFragmentsGetTheirSemicolon) {
  check_expansions({
      {"⟦let x = 1⟧ x", "⟦ let x = 1 ; ⟧ x"},
      {"⟦let x = 1⟧", "⟦ let x = 1 ; ⟧"},
      {"⟦let x = 1⟧; x", "⟦ let x = 1 ⟧ ; x"},
      {"⟦f()⟧ g()", "⟦ f ( ) ⟧ ; g ( )"},
      {"⟦x = 1⟧ ⟦y = 2⟧ ⟦m!(z)⟧ w", "⟦ x = 1 ⟧ ; ⟦ y = 2 ⟧ ; ⟦ m ! ( z ) ⟧ ; w"},
      {"⟦f()⟧", "⟦ f ( ) ⟧"},
      {"⟦if a { b() }⟧ c(); ⟦m! { x }⟧ d(); ⟦fn g() {}⟧ g()",
       "⟦ if a { b ( ) } ⟧ c ( ) ; ⟦ m ! { x } ⟧ d ( ) ; ⟦ fn g ( ) { } ⟧ g ( )"},
      {"{ ⟦let y = 2⟧ }", "{ ⟦ let y = 2 ; ⟧ }"},
      // A statement fragment that holds an empty `$v:vis` and an expression.
      {"⟦⟦⟧ x⟧ y; ⟦#[a] ⟦⟧ f()⟧ ⟦⟦⟧ z⟧", "⟦ ⟦ ⟧ x ; ⟧ y ; ⟦ # [ a ] ⟦ ⟧ f ( ) ; ⟧ ⟦ ⟦ ⟧ z ⟧"},
      // Attributes before an empty one are those of what follows it.
      {"#[a] ⟦⟧ x + 1; #[b] ⟦⟧ f()", "# [ a ] ⟦ ⟧ x + 1 ; # [ b ] ⟦ ⟧ f ( )"},
  });
}

TEST(FragmentExpansion, GroupsThatReadAlikeStayAsTheyAre) {
  // Every token, invisible delimiters and spans included, comes back as it
  // came in.
  const char* bodies[] = {
      "#[⟦allow(unused_variables)⟧] let x = ⟦1⟧;",
      "⟦pub(crate)⟧ fn two() -> i32 ⟦{ 2 }⟧ let s: &⟦'static⟧ str = ⟦\"s\"⟧;",
      "⟦'outer⟧: loop { break ⟦'outer⟧; } let t: ⟦Vec<u8>⟧ = ⟦v⟧;",
      "let v = f(⟦a + b⟧) + ⟦c * d⟧ + ⟦e.f()⟧; match ⟦x⟧ { ⟦A | B⟧ => 1 }",
      "⟦let x = 1⟧; ⟦fn g() {}⟧ ⟦{ 1 }⟧ - 1;",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    TokenStream input = invocation(body);
    TokenStream in = input.slice(3, input.size());  // after the runtime path's group
    TokenStream out = expanded_tokens(body, false);
    // The dummy send comes first.
    size_t b = contract::skip_dummy_send(out, 0);
    ASSERT_GT(b, 0u) << marked(out, 0, out.size());
    ASSERT_EQ(out.size() - b, in.size()) << marked(out, 0, out.size());
    for (size_t i = 0; i < in.size(); ++i)
      EXPECT_TRUE(same_token(out[b + i], in[i])) << "token " << i;
  }
}

// The sender of every lowered `yield` of these tests, behind its guard.
const std::string kSender =
    "{ if false { break '__rillow_private_check_scope rillow :: __private :: unreachable ( ) ; } & "
    "__yield_tx }";

TEST(FragmentExpansion, LoweringsLookInsideGroups) {
  check_expansions(
      {
          // A `?` operand holding a bare struct literal, in an invisible group.
          {"yield ⟦S { a: 2 }.get()⟧?;",
           kSender +
               " . send ( :: core :: result :: Result :: Ok ( match :: core :: convert :: identity "
               "( ( S { a : 2 } . get ( ) ) ) { :: core :: result :: Result :: Ok ( v ) => v , :: "
               "core :: result :: Result :: Err ( e ) => { __yield_tx . send ( :: core :: result :: "
               "Result :: Err ( :: core :: convert :: From :: from ( e ) ) ) . await ; return ; } } "
               ") ) . await ;"},
          // The value of a lowered `yield`.
          {"yield ⟦1 + 2⟧ * 2;",
           kSender + " . send ( :: core :: result :: Result :: Ok ( ( 1 + 2 ) * 2 ) ) . await ;"},
      },
      true);
  // A `for await` over a fragment or-pattern: the arm's `Some` holds it.
  std::string out = expanded("for await ⟦Ok(x) | Err(x)⟧ in s { f(x); }");
  EXPECT_NE(out.find("Some ( ⟦ Ok ( x ) | Err ( x ) ⟧ ) =>"), std::string::npos) << out;
  EXPECT_EQ(
      reading::flattening_changes(expanded_tokens("for await ⟦Ok(x) | Err(x)⟧ in s {}", false)),
      "");
  // The iterated expression of a `for await` becomes a `match` scrutinee:
  // a jump there would take the `match`'s block.
  for (const char* body : {"for await x in ⟦return⟧ {}", "for await x in a && ⟦&return⟧ {}"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(reading::flattening_changes(expanded_tokens(body, false)), "");
  }
  out = expanded("for await x in ⟦return⟧ {}");
  EXPECT_NE(out.find("{ match ( return ) { __pinned =>"), std::string::npos) << out;
  // An attribute before a macro call: the same statement whether the call
  // comes in a fragment or not.
  EXPECT_EQ(reading::flattening_changes(expanded_tokens("yield (); #[a] ⟦f!()⟧;", false)), "");
  // A `yield` inside macro tokens: its value too.
  EXPECT_EQ(expanded("m!(yield ⟦1 + 2⟧ * 2);"),
            "m ! ( " + kSender + " . send ( ( 1 + 2 ) * 2 ) . await ) ;");
}

// The tokens of `ts` without invisible delimiters, one per line, in
// canonical text.
std::string without_groups(const TokenStream& ts) {
  std::string out;
  for (size_t i = 0; i < ts.size(); ++i) {
    if ((ts[i].is_open() || ts[i].is_close()) && ts[i].delim == Delimiter::None) continue;
    out += to_string(ts, i, i + 1) + "\n";
  }
  return out;
}

// `src` without the ⟦ and ⟧ that mark invisible groups.
std::string without_marks(std::string src) {
  for (std::string_view mark : {kOpen, kClose}) {
    for (size_t at = src.find(mark); at != std::string::npos; at = src.find(mark))
      src.replace(at, mark.size(), " ");
  }
  return src;
}

// A `yield`, `?` or `for await` inside a `$b:block`, `$e:expr` or `$s:stmt`
// fragment, in the body or in another macro's tokens, is lowered as if the
// fragment's tokens were written there: the expansion is that of the same
// tokens without the group, but for the group's delimiters.
TEST(FragmentExpansion, LoweringsInsideBlockExpressionAndStatementFragments) {
  struct Case {
    const char* body;
    size_t kept;  // the `yield`, `?` and `for await` left in closures and `async` blocks
  } cases[] = {
      // $b:block
      {"⟦{ yield 1; p()?; for await x in s { f(x); } }⟧", 0},
      {"if c ⟦{ yield 1; }⟧ else ⟦{ for await x in s {} }⟧", 0},
      {"let v = async move ⟦{ yield 1; }⟧; loop ⟦{ p()?; }⟧", 1},
      // $e:expr
      {"let v = ⟦p()?⟧; yield ⟦yield 1⟧; f(⟦for await x in s {}⟧);", 0},
      {"let w = ⟦|x| x?⟧;", 1},
      // $s:stmt
      {"⟦let x = p()?⟧; ⟦yield x⟧; ⟦for await y in s { f(y); }⟧", 0},
      // in macro tokens
      {"let v = vec![⟦p()?⟧, ⟦{ for await x in s {} 1 }⟧];", 0},
      {"println!(\"{}\", ⟦yield 1⟧); m!(⟦|x| x?⟧);", 1},
      {"m! { ⟦let x = p()?⟧; for await y in ⟦s⟧ {} }", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    for (bool is_try : {false, true}) {
      TokenStream out = expanded_tokens(c.body, is_try);
      EXPECT_EQ(without_groups(out), without_groups(expanded_tokens(without_marks(c.body), is_try)));
      size_t kept = 0;
      for (size_t i = 0; i < out.size(); ++i) {
        kept += out[i].is_ident("yield") || out[i].is_punct('?') ||
                (out[i].is_ident("for") && i + 1 < out.size() && out[i + 1].is_ident("await"));
      }
      EXPECT_EQ(kept, c.kept);
      // The groups are still there.
      EXPECT_NE(expanded(c.body, is_try).find(kOpen), std::string::npos);
      EXPECT_EQ(reading::flattening_changes(out), "");
    }
  }
}

TEST(FragmentExpansion, RebuiltMacroTokens) {
  const std::string y7 = kSender + " . send ( 7 ) . await";
  struct Case {
    const char* body;
    std::string stmts;
  } cases[] = {
      // The invocation's tokens change, so the compiler gets its group back
      // new: the expressions beside a fragment in it are made explicit.
      {"let v = vec![⟦1 + 2⟧ * 2, { yield 7; 0 }];",
       "let v = vec ! [ ( 1 + 2 ) * 2 , { " + y7 + " ; 0 } ] ;"},
      {"m!(\"{}\", -⟦a - b⟧; (⟦c + d⟧ * 2, yield 7));",
       "m ! ( \"{}\" , - ( a - b ) ; ( ( c + d ) * 2 , " + y7 + " ) ) ;"},
      // What does not parse as an expression stays; so does an invocation
      // that did not change, and a group nested in one that did not.
      {"m!(x => ⟦a + b⟧ * 2, yield 7);", "m ! ( x => ⟦ a + b ⟧ * 2 , " + y7 + " ) ;"},
      {"let v = vec![⟦1 + 2⟧ * 2]; yield 7;", "let v = vec ! [ ⟦ 1 + 2 ⟧ * 2 ] ; " + y7 + " ;"},
      {"m!([⟦1 + 2⟧ * 2], yield 7);", "m ! ( [ ⟦ 1 + 2 ⟧ * 2 ] , " + y7 + " ) ;"},
  };
  for (const Case& c : cases) EXPECT_EQ(expanded(c.body), c.stmts) << c.body;
}

}  // namespace
}  // namespace rillow
