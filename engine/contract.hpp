// The contract between the generated code and the runtime crate (rillow,
// runtime/src/lib.rs): the names the generated code binds, the items of the
// runtime's `__private` module it calls, and the templates it is built from
// (syntax/template.hpp says how template text reads). An envelope or
// lowering change is made here; expand.cpp builds the envelope and scrub.cpp
// the lowerings from these templates, and the tests and fuzzers find the
// body in an envelope with find_body below. The runtime's `__private`
// module lists the same items from its side.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "syntax/template.hpp"
#include "syntax/token.hpp"

namespace rillow::contract {

// ---- text put together at compile time ----------------------------------------

// Text of `N` characters, made by cat() from literals and other Texts.
template <size_t N>
struct Text {
  char chars[N + 1] = {};
  constexpr std::string_view view() const { return std::string_view(chars, N); }
  constexpr operator std::string_view() const { return view(); }
};

// Number of characters of a piece of cat(): a literal or a Text.
template <class T>
struct TextSize;
template <size_t N>
struct TextSize<char[N]> {
  static constexpr size_t value = N - 1;
};
template <size_t N>
struct TextSize<Text<N>> {
  static constexpr size_t value = N;
};
template <class T>
constexpr size_t text_size = TextSize<std::remove_cv_t<std::remove_reference_t<T>>>::value;

// The pieces, literals and Texts, one after the other.
template <class... Pieces>
constexpr Text<(text_size<Pieces> + ... + 0)> cat(const Pieces&... pieces) {
  Text<(text_size<Pieces> + ... + 0)> out{};
  size_t at = 0;
  auto append = [&](std::string_view piece) {
    for (char c : piece) out.chars[at++] = c;
  };
  (append(std::string_view(pieces)), ...);
  return out;
}

// ---- names the generated code binds ---------------------------------------------

// Each is written with the hygiene of the generated code, so that the body's
// own code cannot name it (tests/compile-fail, generated_names_are_hidden).

// The sending half of the channel, which the body's lowered `yield`s and
// `?`s send into.
inline constexpr char kSender[] = "__yield_tx";
// The receiving half, which the stream takes.
inline constexpr char kReceiver[] = "__yield_rx";
// The stream a `for await` loop consumes, pinned.
inline constexpr char kPinned[] = "__pinned";
// The label of the block that holds the body's statements (without its `'`),
// which the guard of a lowered `yield` names.
inline constexpr char kScopeLabel[] = "__rillow_private_check_scope";

// ---- what the generated code calls in the runtime --------------------------------

// The runtime's path as the caller wrote it: the templates' `$crate_path`
// hole, filled by expand.cpp and scrub.cpp.
inline constexpr char kCratePathHole[] = "crate_path";
// The module of the runtime's items for the generated code.
inline constexpr auto kPrivate = cat("$", kCratePathHole, " :: __private");
// `yielder::channel`: the channel's two halves (a safe function; see the
// envelope below).
inline constexpr auto kChannel = cat(kPrivate, " :: yielder :: channel");
// `Rillow::new`: the stream over the receiver and the body's `async` block.
inline constexpr auto kRillowNew = cat(kPrivate, " :: Rillow :: new");
// `async_body!`: the body's `async` block in the user's edition (in 2015
// through the macros crate's `async_block_2015!`).
inline constexpr auto kAsyncBody = cat(kPrivate, " :: async_body");
// `unreachable`: a value of any type, for the guard of a lowered `yield`.
inline constexpr auto kUnreachable = cat(kPrivate, " :: unreachable");
// `ErrorItem::from_error`: the item a `?` sends in the plain form.
inline constexpr auto kErrorItemFromError = cat(kPrivate, " :: ErrorItem :: from_error");
// `ForAwait::next`: the next item of the stream a `for await` consumes.
inline constexpr auto kForAwaitNext = cat(kPrivate, " :: ForAwait :: next");
// The method of the sender (`yielder::Sender::send`) whose future sends one
// item.
inline constexpr char kSend[] = "send";

// ---- the envelope -----------------------------------------------------------------

// What the whole invocation becomes: the channel pair, and the runtime's
// stream over the receiver and the body's async block. It stands at the call
// site, except for the async block, which spans the body, from its first
// token to its last (where rustc points at the block as a whole), and the
// block that holds the statements, which has the edition of the body's first
// token (the drop order of the body's tail follows the user's edition, as in
// an `async` block written by hand). rustc reads an `async` block's captures
// from the edition of the block's span: its `async` and braces have the
// hygiene and edition of the body's first token, so that it captures whole
// variables in 2018 and disjoint fields from 2021 on, as an `async move`
// block written there does. In 2015 `async` is no keyword: the runtime's
// `async_body!` tells the editions apart by its last argument (an `async`
// with the body's edition, which begins a type only where it is an
// identifier), and for 2015 takes the `async` of its second argument, which
// has the call site's edition, and gives the block's braces that context too
// (the bridge's async_block_2015), which is the block of earlier versions.
// The block begins with a `return;` that never runs: rustc takes the first
// `return` it checks for the block's output type, so that a body's `return
// 5;` is a mismatch at the `5`, as in an `async fn` without a return type.
// Each argument reads as an expression, so that rustfmt lays the call out
// (rillow-expand --pretty). The channel's constructor is safe: the item type
// may be an inference variable that falls back (kDummySendTemplate), which
// rustc refuses to let flow into a call of an `unsafe` function.
// find_body below reads the block that holds the statements back.
inline constexpr auto kEnvelopeTemplate =
    cat("{ let ( mut ", kSender, " , ", kReceiver, " ) = ", kChannel, " ( ) ; ", kRillowNew,
        " ( ", kReceiver, " , ", kAsyncBody,
        " ! ( @~ async move @^ { if false { return ; } '", kScopeLabel,
        " : { @ { ; $dummy $stmts } } } , ~ async { } , @~ async { } ) ) }");

// A send that never runs, for a body that lowers no `yield` (the envelope's
// `$dummy`): its value is the result of a closure that diverges, whose type
// rustc infers from the context that names the item type (a `let` with the
// stream type, a function's return type), and falls back from `!` when
// nothing names it: to `()` in editions before 2024, to `!` from 2024 on.
// Calling the closure keeps the send reachable, so no `unreachable_code` lint
// looks at it.
inline constexpr auto kDummySendTemplate =
    cat("if false { ", kSender, " . ", kSend, " ( ( || loop { } ) ( ) ) . await ; }");

// ---- the lowerings ------------------------------------------------------------------

// Each lowering stands where the construct it lowers stands (the `yield`, the
// `?`, the iterated expression of the loop), with the hygiene and edition of
// the generated code. Its blocks keep that edition (2021): such a block lets
// the temporaries of its tail go on to the enclosing statement, as if it were
// not there, and the user's own blocks and statements decide when they drop.

// The lowered `yield`: the send as it is written by hand, `tx.send(x).await`,
// so that its future, and the temporaries of its value, drop where those of
// the hand-written send do (a `yield x;` is a statement `tx.send(x).await;`,
// whose drop order no edition changes), and a value of the wrong type is the
// mismatch of the hand-written send's argument. The sender is the tail of a
// block whose first statement is a never-taken guard naming the envelope's
// label. The guard breaks with a value of whatever type the labelled block
// has, from a function that is never called: a diverging value there (such
// as `loop {}`) would make the `break` unreachable code, and allowing that
// lint here is refused by a crate that forbids it.
inline constexpr auto kGuardedSender =
    cat("{ if false { break '", kScopeLabel, " ", kUnreachable, " ( ) ; } & ", kSender, " }");
// The lowered `yield` of the plain form; hole `value`.
inline constexpr auto kYieldTemplate = cat(kGuardedSender, " . ", kSend, " ( $value ) . await");
// The lowered `yield` of the fallible form; hole `value`.
inline constexpr auto kTryYieldTemplate =
    cat(kGuardedSender, " . ", kSend, " ( :: core :: result :: Result :: Ok ( $value ) ) . await");

// The item that a lowered `?` sends in the fallible form, whose items are
// `Result`s. The error converts as `?` converts it, through `From::from` by
// path: a method call would find an inherent or trait method named `into`
// first.
inline constexpr char kTryErrorItem[] =
    ":: core :: result :: Result :: Err ( :: core :: convert :: From :: from ( e ) )";
// The same in the plain form, through a trait of the runtime that only
// `Result` items implement, so that items of another type are an error at
// the `?` that says why, not a mismatch at some `yield`.
inline constexpr auto kErrorItem = cat(kErrorItemFromError, " ( e )");
// The `Err` arm of a lowered `operand?` that sends `item`.
template <class Item>
constexpr auto try_err_arm(const Item& item) {
  return cat(":: core :: result :: Result :: Err ( e ) => { ", kSender, " . ", kSend, " ( ", item,
             " ) . await ; return ; }");
}
// The lowered `operand?`; hole `operand`. The operand is matched by value,
// as `?` takes it: a place (`r?`) moves, where a `match` on the place itself
// would only copy what an arm binds.
template <class Item>
constexpr auto try_template(const Item& item) {
  return cat(
      "match :: core :: convert :: identity ( $operand ) { :: core :: result :: Result :: Ok ( v "
      ") => v , ",
      try_err_arm(item), " }");
}
// The lowered `operand?` at the edge of a `let` initializer: the `match` and
// its braces have the span of the `?` (`@`, syntax/template.hpp), so that the
// expression, and the `let` around it, have the user's edition (`let` chains
// from 2024 on) as rustc combines their first and last tokens' spans. Only
// there: a `match` spanned as the user's is linted as the user's.
template <class Item>
constexpr auto try_let_edge_template(const Item& item) {
  return cat(
      "@ match :: core :: convert :: identity ( $operand ) @ { :: core :: result :: Result :: Ok "
      "( v ) => v , ",
      try_err_arm(item), " }");
}
// The four: plain and fallible form, at a `let` edge or not.
inline constexpr auto kTryTemplate = try_template(kErrorItem);
inline constexpr auto kTryTryTemplate = try_template(kTryErrorItem);
inline constexpr auto kTryLetEdgeTemplate = try_let_edge_template(kErrorItem);
inline constexpr auto kTryTryLetEdgeTemplate = try_let_edge_template(kTryErrorItem);

// The lowered `for await` loop, shaped as the compiler lowers `for`. The
// iterated value is bound as the scrutinee of a `match`, whose temporaries
// live until the loop ends, in a statement of its own, so that they drop
// there even when the loop is the tail of a block. Each item is matched
// against the loop's pattern in an arm that runs the loop's body: the item
// lives until the iteration ends whatever the pattern binds (`_` included),
// and a refutable pattern leaves the `match` non-exhaustive. The body is a
// statement of the arm's block, where its inner attributes are allowed and
// its value must be `()`, as that of a loop's body (scrub.cpp, body_stmt).
// The items are awaited through the runtime's `ForAwait`, which every
// `Stream` implements: a value that is no stream is one error at the iterated
// expression, in the runtime's words. The outer `match` is a node of its own
// (hole `match`), so that the scrutinee stands where the regrouping sees a
// head before a block.
//
// The stream is pinned by `core::pin::pin!`, without `unsafe`: the arm's
// binding moves into the macro's temporary, which the `let` extends to the
// end of the arm's block, so that the stream is dropped where the arm's
// binding was, after the loop and before the scrutinee's temporaries, and no
// code can move it once pinned (the temporary has no name).
inline constexpr char kForAwaitTemplate[] = "{ $match ; }";
// The `match` of a lowered `for await` loop; holes `expr`, `label`, `pat`,
// `body`.
inline constexpr auto kForAwaitMatchTemplate =
    cat("match $expr { ", kPinned, " => { let mut ", kPinned, " = :: core :: pin :: pin ! ( ",
        kPinned, " ) ; $label loop { match ", kForAwaitNext, " ( & mut ", kPinned,
        " ) . await { :: core :: option :: Option :: None => break , :: core :: option :: Option :: "
        "Some ( $pat ) => { $body } , } } } }");

// ---- reading an expansion back (tests and fuzzers) ------------------------------------

// Where the body stands in an expansion: the group `{ ; .. }` of the
// envelope, inside the block labelled kScopeLabel, which holds the dummy
// send (if any) and the lowered statements.
struct BodyInEnvelope {
  bool found = false;  // false if the tokens hold no envelope (a compile error)
  size_t open = 0;     // the group's `{`
  size_t begin = 0;    // its first token after the `;`: the dummy send or the statements
  size_t end = 0;      // its `}`
};

// The body in the expansion `ts` (the first block labelled kScopeLabel).
inline BodyInEnvelope find_body(const TokenStream& ts) {
  BodyInEnvelope body;
  for (size_t i = 0; i + 5 < ts.size(); ++i) {
    if (ts[i].is_punct('\'') && ts[i + 1].is_ident(kScopeLabel) && ts[i + 2].is_punct(':') &&
        ts[i + 3].is_open(Delimiter::Brace) && ts[i + 4].is_open(Delimiter::Brace) &&
        ts[i + 5].is_punct(';')) {
      body.found = true;
      body.open = i + 4;
      body.begin = i + 6;
      body.end = ts.tree_end(i + 4) - 1;
      return body;
    }
  }
  return body;
}

// The index just past the dummy send if tokens of `ts` from `at` on begin
// with it (kDummySendTemplate, token for token), else `at`.
inline size_t skip_dummy_send(const TokenStream& ts, size_t at) {
  const TokenStream dummy = Template(kDummySendTemplate).build();
  if (at > ts.size() || ts.size() - at < dummy.size() || to_string(ts, at, at + dummy.size()) != to_string(dummy))
    return at;
  return at + dummy.size();
}

// True if `ts[i]` and on are the send of a lowered `yield` or `?`, or of the
// dummy: `__yield_tx . send` or, for the guarded sender of a `yield`,
// `__yield_tx } . send`. Counting them counts the sends an expansion makes.
inline bool is_send_at(const TokenStream& ts, size_t i) {
  if (!ts[i].is_ident(kSender)) return false;
  size_t dot = i + 1 < ts.size() && ts[i + 1].is_close() ? i + 2 : i + 1;
  return dot + 1 < ts.size() && ts[dot].is_punct('.') && ts[dot + 1].is_ident(kSend);
}

}  // namespace rillow::contract
