//! Asynchronous streams written as generators.
//!
//! [`stream!`] turns a block of statements into a [`Stream`]: every
//! `yield value` produces the next item, and `for await pattern in stream`
//! consumes another stream inside the body. [`try_stream!`] is the fallible
//! form: its items are `Result`s, `yield value` produces `Ok(value)`, and
//! `expr?` produces the error and ends the stream.
//!
//! ```
//! use futures::executor::block_on;
//! use futures::StreamExt;
//!
//! let evens = rillow::stream! {
//!     for i in 0..10 {
//!         if i % 2 == 0 {
//!             yield i;
//!         }
//!     }
//! };
//! let tens = rillow::stream! {
//!     for await x in evens {
//!         yield x * 10;
//!     }
//! };
//! assert_eq!(block_on(tens.collect::<Vec<_>>()), [0, 20, 40, 60, 80]);
//! ```
//!
//! Both macros evaluate to a [`Rillow`], the one stream type of the crate.
//!
//! Building the crate compiles the macros' expansion engine, which is written
//! in C++17, so a C++17 compiler (GCC, Clang or MSVC, found the way the `cc`
//! crate finds one: `CXX`, else `c++` on the `PATH`) has to be installed. The
//! repository's README also describes `rillow-expand`, a tool that prints
//! what a body expands to.
//!
//! # The stream type
//!
//! A stream's type is [`Rillow`]`<Item, Body>`, where `Body` is the `async`
//! block that runs the statements. That block has no name, so write `_` for
//! it: `Rillow<u32, _>` in a `let`, or `impl Stream<Item = u32>` as the
//! result of a function.
//!
//! ```
//! use futures::Stream;
//! use rillow::Rillow;
//!
//! let countdown: Rillow<u32, _> = rillow::stream! {
//!     for i in (1..=3).rev() {
//!         yield i;
//!     }
//! };
//!
//! fn countdown_from(n: u32) -> impl Stream<Item = u32> {
//!     rillow::stream! {
//!         for i in (1..=n).rev() {
//!             yield i;
//!         }
//!     }
//! }
//! # use futures::StreamExt;
//! # assert_eq!(futures::executor::block_on(countdown.collect::<Vec<_>>()), [3, 2, 1]);
//! # assert_eq!(futures::executor::block_on(countdown_from(2).collect::<Vec<_>>()), [2, 1]);
//! ```
//!
//! For [`try_stream!`] this is also the place to say what `?` converts the
//! errors into: `Rillow<Result<T, E>, _>` (see [the error
//! type](try_stream!#the-error-type)).
//!
//! # `?` in `stream!`
//!
//! `expr?` works in both macros: on `Err(e)` it sends `Err(From::from(e))` as the
//! next item and ends the stream. In [`stream!`] that is the only difference
//! from [`try_stream!`]: a `yield` sends its value as it is, so a stream whose
//! items are `Result`s yields `Ok(…)` itself, and can also yield an `Err`
//! without ending.
//!
//! ```
//! use futures::executor::block_on;
//! use futures::StreamExt;
//!
//! let parsed = rillow::stream! {
//!     for text in ["1", "x", "3"] {
//!         // A failed parse is passed on, and the stream goes on.
//!         yield text.parse::<i32>();
//!     }
//!     // A failed parse here ends the stream with its error.
//!     let n: i32 = "y".parse()?;
//!     yield Ok(n);
//! };
//! let items = block_on(parsed.collect::<Vec<_>>());
//! assert_eq!(items.len(), 4);
//! assert_eq!(items[0], Ok(1));
//! assert!(items[1].is_err());
//! assert_eq!(items[2], Ok(3));
//! assert!(items[3].is_err());
//! ```
//!
//! A `?` whose error cannot become the item type (in a stream of `u32`, say)
//! does not compile: rustc reports a mismatched type at the `?`.
//!
//! # Ending the stream: `return;`
//!
//! The stream ends when the body does. `return;` leaves the body at once,
//! anywhere in it, and the stream ends after the items already yielded.
//! (`return value;` does not compile: the body itself produces nothing.)
//!
//! ```
//! use futures::executor::block_on;
//! use futures::StreamExt;
//!
//! let until_blank = rillow::stream! {
//!     for line in ["a", "b", "", "c"] {
//!         if line.is_empty() {
//!             return;
//!         }
//!         yield line;
//!     }
//!     unreachable!("the blank line ended the stream");
//! };
//! assert_eq!(block_on(until_blank.collect::<Vec<_>>()), ["a", "b"]);
//! ```
//!
//! # Closures, `async` blocks and nested items
//!
//! The macros rewrite the body's own statements only. A closure, an `async`
//! block, or a nested item (a `fn`, `impl`, `mod`, `const`, …) is left as
//! written: a `yield`, `?` or `for await` in it is not the stream's. `?` there
//! works as in any closure or function, and a `yield` there is rejected by
//! rustc (as unstable coroutine syntax). To yield from a closure, let the
//! closure build a stream of its own and consume it with `for await`; to use
//! an `async` block, await its value and yield that.
//!
//! ```
//! use futures::executor::block_on;
//! use futures::StreamExt;
//!
//! let s = rillow::stream! {
//!     // A closure that makes streams; each call's `yield`s are its own.
//!     let repeat = |x: u8, times: usize| rillow::stream! {
//!         for _ in 0..times {
//!             yield x;
//!         }
//!     };
//!     for await x in repeat(7, 2) {
//!         yield x;
//!     }
//!
//!     // An ordinary closure, an `async` block and a nested function.
//!     let double = |x: u8| x * 2;
//!     let later = async { 20 };
//!     fn plus_one(x: u8) -> u8 {
//!         x + 1
//!     }
//!     yield double(5);
//!     yield later.await;
//!     yield plus_one(29);
//! };
//! assert_eq!(block_on(s.collect::<Vec<_>>()), [7, 7, 10, 20, 30]);
//! ```
//!
//! ```compile_fail,E0658
//! let s = rillow::stream! {
//!     let f = || {
//!         yield 1; // not the stream's: rustc rejects it
//!     };
//!     f();
//! };
//! ```
//!
//! # Captures and editions
//!
//! The body is an `async move` block of the crate it is written in, and
//! captures what it uses from outside as that crate's `async move` blocks do:
//! in a 2018 crate the whole variable, from 2021 on only the fields (the
//! places) it uses. So in 2021 a field that the body does not use can still be
//! moved out after the stream is made, and it is dropped with its variable,
//! not with the stream:
//!
//! ```
//! use futures::executor::block_on;
//! use futures::StreamExt;
//!
//! let pair = (String::from("used"), String::from("other"));
//! let s = rillow::stream! {
//!     yield pair.0.len();
//! };
//! let other = pair.1; // in a 2018 crate: E0382, `pair` moved into the body
//! assert_eq!(block_on(s.collect::<Vec<_>>()), [4]);
//! assert_eq!(other, "other");
//! ```
//!
//! A 2015 crate has no `async` blocks to follow: there a body captures as in
//! 2021 (only the places it uses), not as a 2015 `move` closure, which takes
//! whole variables.
//!
//! # A body without `yield`
//!
//! The items of a body that never yields (one that only computes, or only
//! ends with a `?`) have the type that the code around the stream names: a
//! function's return type or a `let` with the stream type.
//!
//! ```
//! use futures::executor::block_on;
//! use futures::{Stream, StreamExt};
//!
//! fn nothing() -> impl Stream<Item = u32> {
//!     rillow::stream! {}
//! }
//!
//! fn check(n: i32) -> Result<(), String> {
//!     if n < 0 { Err(format!("{n} is negative")) } else { Ok(()) }
//! }
//!
//! fn checked(n: i32) -> impl Stream<Item = Result<u32, String>> {
//!     rillow::try_stream! {
//!         check(n)?;
//!     }
//! }
//!
//! assert!(block_on(nothing().collect::<Vec<_>>()).is_empty());
//! assert!(block_on(checked(1).collect::<Vec<_>>()).is_empty());
//! assert_eq!(block_on(checked(-1).collect::<Vec<_>>()), [Err("-1 is negative".to_owned())]);
//! ```
//!
//! When nothing names it, the item type is what rustc gives a value that
//! never exists: `()` in editions before 2024, `!` from 2024 on. Code that
//! needs `()` items without naming the type (comparing the items with a
//! `Vec<()>`, say) makes rustc report that it depends on that fallback; name
//! the type there: `let s: Rillow<(), _> = …`.
//!
//! # Inside other macros
//!
//! A `yield`, `?` or `for await` in the arguments of another macro (`vec!`,
//! `format!`, `assert!`, the handlers of `select!`, a `macro_rules!` macro of
//! your own) is the stream's, as it would be in an `async` block: the
//! macros read those arguments as the expressions or statements such macros
//! take (lists of expressions, `name = value`, `key: value`,
//! `pattern => handler`). What reads otherwise, and closures, `async` blocks
//! and items in it, is left as written; so is everything inside
//! `stringify!`, which only quotes its tokens.
//!
//! ```
//! use futures::executor::block_on;
//! use futures::StreamExt;
//!
//! let s = rillow::try_stream! {
//!     let numbers = futures::stream::iter([1, 2, 3]);
//!     let v = vec!["4".parse::<i32>()?, { let mut n = 0; for await x in numbers { n += x; } n }];
//!     yield format!("{v:?} {}", stringify!(yield v));
//! };
//! let items: Vec<Result<String, std::num::ParseIntError>> = block_on(s.collect());
//! assert_eq!(items, [Ok("[4, 6] yield v".to_owned())]);
//! ```
//!
//! A macro of your own can pass its input to the stream macros, as tokens
//! (`$($body:tt)*`) or as fragments (`$b:block`, `$e:expr`, `$s:stmt`, …):
//! a `?` in a fragment is lowered as if it were written there. A `yield` or
//! `for await` cannot reach them in a parsed fragment, though: rustc parses
//! the fragment itself before any macro sees it, and rejects that syntax
//! there (E0658), whether or not the fragment is used. Pass such code as
//! tokens.
//!
//! ```compile_fail,E0658
//! macro_rules! body {
//!     ($b:block) => { rillow::stream! { $b } };
//! }
//! let s = body!({ yield 1u8; }); // rustc rejects the `yield` in the `$b:block`
//! ```
//!
//! ```
//! use futures::executor::block_on;
//! use futures::StreamExt;
//!
//! macro_rules! body {
//!     ($($body:tt)*) => { rillow::stream! { $($body)* } };
//! }
//! let s = body!({ yield 1u8; });
//! assert_eq!(block_on(s.collect::<Vec<_>>()), [1]);
//! ```
//!
//! # Labelled loops
//!
//! Labels, `break` and `continue` work as in any block, on every kind of
//! loop (and on labelled blocks), with `yield` anywhere inside.
//!
//! ```
//! use futures::executor::block_on;
//! use futures::StreamExt;
//!
//! let pairs = rillow::stream! {
//!     'rows: for i in 0..4 {
//!         let mut j = 0;
//!         'cols: loop {
//!             if j > i {
//!                 continue 'rows;
//!             }
//!             if i == 3 {
//!                 break 'rows;
//!             }
//!             yield (i, j);
//!             j += 1;
//!             if j == 2 {
//!                 break 'cols;
//!             }
//!         }
//!     }
//! };
//! assert_eq!(
//!     block_on(pairs.collect::<Vec<_>>()),
//!     [(0, 0), (1, 0), (1, 1), (2, 0), (2, 1)]
//! );
//! ```
//!
//! `for await` loops take labels too:
//!
//! ```
//! use futures::executor::block_on;
//! use futures::StreamExt;
//!
//! let rows = futures::stream::iter([vec![1, 2], vec![], vec![3, -1, 4], vec![5]]);
//! let until_negative = rillow::stream! {
//!     'rows: for await row in rows {
//!         let first = 'first: {
//!             if let Some(&x) = row.first() {
//!                 break 'first x;
//!             }
//!             continue 'rows; // an empty row yields nothing
//!         };
//!         yield first * 100;
//!         for x in row {
//!             if x < 0 {
//!                 break 'rows;
//!             }
//!             yield x;
//!         }
//!     }
//!     yield 0;
//! };
//! assert_eq!(
//!     block_on(until_negative.collect::<Vec<_>>()),
//!     [100, 1, 2, 300, 3, 0]
//! );
//! ```
//!
//! # `Send` and pinning
//!
//! A stream is `Send` when its body is: when everything the body holds
//! across a `yield` or an `.await` is `Send`, as for any `async` block. Such
//! a stream can move to another thread or be spawned on a multi-threaded
//! executor.
//!
//! ```
//! use futures::executor::block_on;
//! use futures::StreamExt;
//!
//! let words = vec!["a".to_string(), "b".to_string()];
//! let upper = rillow::stream! {
//!     for w in words {
//!         yield w.to_uppercase();
//!     }
//! };
//! let on_another_thread = std::thread::spawn(move || block_on(upper.collect::<Vec<_>>()));
//! assert_eq!(on_another_thread.join().unwrap(), ["A", "B"]);
//! ```
//!
//! ```compile_fail
//! // An `Rc` held across a `yield` makes the stream `!Send`.
//! fn assert_send<T: Send>(_: T) {}
//! assert_send(rillow::stream! {
//!     let shared = std::rc::Rc::new(1);
//!     yield *shared;
//!     yield *shared + 1;
//! });
//! ```
//!
//! A stream is not `Unpin` (its body is an `async` block), so methods that
//! need `Unpin`, such as `StreamExt::next`, want it pinned first: on the
//! stack with [`std::pin::pin!`], or on the heap with `Box::pin`. Methods
//! that take the stream by value (`collect`, `map`, `for await` in another
//! body) need nothing.
//!
//! ```
//! use futures::executor::block_on;
//! use futures::StreamExt;
//! use std::pin::pin;
//!
//! block_on(async {
//!     let mut s = pin!(rillow::stream! {
//!         yield 1;
//!         yield 2;
//!     });
//!     assert_eq!(s.next().await, Some(1));
//!     assert_eq!(s.next().await, Some(2));
//!     assert_eq!(s.next().await, None);
//!
//!     let mut boxed = Box::pin(rillow::stream! { yield "boxed"; });
//!     assert_eq!(boxed.next().await, Some("boxed"));
//! });
//! ```
//!
//! # Dropping a stream: cancellation
//!
//! A body runs only while its stream is polled, and a consumer may stop
//! asking at any item: dropping the stream (or a combinator that owns it,
//! such as `take` once it has its items) drops the body where it stands,
//! suspended at the `yield` or `.await` it reached last. The rest of the body
//! never runs. What the body holds there is dropped as in any `async move`
//! block: first the local variables in scope at that point, the innermost
//! block's first and each block's in the reverse order of their declaration,
//! then the variables the body captured from around it. A stream dropped
//! before its first poll has run nothing and drops only what it captured.
//! Cleanup that has to happen however the body ends belongs in the `Drop` of
//! a local, as in an `async fn`:
//!
//! ```
//! use futures::executor::block_on;
//! use futures::StreamExt;
//! use std::cell::RefCell;
//!
//! /// Notes in `log` when it is dropped.
//! struct Guard<'a>(String, &'a RefCell<Vec<String>>);
//! impl Drop for Guard<'_> {
//!     fn drop(&mut self) {
//!         self.1.borrow_mut().push(format!("drop {}", self.0));
//!     }
//! }
//!
//! let entries = RefCell::new(Vec::new());
//! let log = &entries;
//! let note = |text: String| log.borrow_mut().push(text);
//! let captured = Guard("captured".to_string(), log);
//! let numbers = rillow::stream! {
//!     let _captured = &captured;
//!     let _outer = Guard("outer".to_string(), log);
//!     for i in 0.. {
//!         let _inner = Guard(format!("inner {i}"), log);
//!         note(format!("yield {i}"));
//!         yield i;
//!         note(format!("after yield {i}"));
//!     }
//! };
//! // `take(2)` asks for two items; the stream is dropped with it, after
//! // the second, while the body waits at its `yield`.
//! assert_eq!(block_on(numbers.take(2).collect::<Vec<_>>()), [0, 1]);
//! assert_eq!(
//!     entries.into_inner(),
//!     [
//!         "yield 0", "after yield 0", "drop inner 0",
//!         "yield 1", "drop inner 1", "drop outer", "drop captured",
//!     ]
//! );
//! ```
//!
//! A stream that the body consumes with `for await` is one of those locals:
//! dropping the outer stream drops it, and its own body with it.
//!
//! No item is lost by dropping a stream, because a stream holds none between
//! polls: a `yield` hands its value over within the call of `poll_next` that
//! reaches it, which returns it, and the body stays suspended after that
//! `yield` until it is polled again. Every item the body has yielded has thus
//! been returned to the consumer before the stream can be dropped. An item
//! that the consumer has taken but not used yet (held by `Peekable`, or
//! buffered by a combinator such as `buffered` or `ready_chunks`) belongs to
//! the consumer and is dropped with it, as for any stream.
//!
//! # What a `yield` costs
//!
//! A stream makes one allocation, when the macro's expression is evaluated
//! (the channel between the body and the stream: one slot for one item), and
//! nothing per item. A `yield` moves its value into that slot and suspends
//! the body; `poll_next` moves the value out to the consumer, without a lock
//! or a queue; the stream itself holds no item, so a stream of large items
//! is as small as one of small items. Against the other ways of writing a
//! stream, in nanoseconds per item, as measured for the repository's
//! `bench/README.md` with `bench/runtime-perf.sh --cpu 3 --rounds 5
//! --instructions` (Cargo's default release profile, the worst of four builds
//! cut differently, one pinned core of a KVM guest shared with other builds,
//! rustc 1.95.0, the runtime of commit `06b3ec3`, the best of 5 rounds; read
//! the ratios to about ±15%), and in parentheses how many times faster the
//! other stream is:
//!
//! | items | `stream!` | `futures::stream::unfold` | a hand-written `poll_next` |
//! |---|---|---|---|
//! | a `u64` counter | 3.34 | 0.86 (3.9x) | 0.54 (6.2x) |
//! | `for await` over a counter, yielding `x * 2` | 6.19 | 0.85, `unfold(..).map(..)` (7.3x) | 0.54, a hand-written map (11x) |
//! | 1 KiB arrays | 62.0 | 33.0 (1.9x) | 14.8 (4.2x) |
//! | an item after the producer waits once (a wake per item) | 18.42 | 16.2 (1.1x) | 14.8 (1.2x) |
//!
//! `try_stream!` costs the same (3.30 and 6.30 for the first two). Counted in
//! instructions (callgrind), a `u64` item takes about 78 under the default
//! profile and 55 at one codegen unit, against 21 and 19 for `unfold`: under
//! 16 codegen units the body's `async` block is called, not inlined into the
//! consumer's loop. A `for await` between two streams pays it twice. A
//! 1 KiB item is copied five times on its way to the consumer, where `unfold`
//! copies it three times.
//!
//! Next to what a stream usually waits for (I/O, a timer, another task), a
//! few nanoseconds per item are nothing, and a body reads as a plain loop.
//! Where the work per item is a handful of instructions (a tight pipeline of
//! millions of small items), `unfold` or a hand-written `Stream` is four to
//! ten times faster. A large item is moved through the slot; yielded in a
//! `Box`, it moves a pointer instead.
//!
//! A channel between tasks (such as `futures::channel::mpsc`) is the better
//! tool when the producer should run concurrently with the consumer: ahead
//! of it, into a buffer, on another task or thread (producing is slow or
//! blocking, and should overlap with consuming), with several producers for
//! one consumer, or going on while nobody polls. A body runs only inside the
//! consumer's poll, on its task and thread, one item at a time: nothing is
//! produced before it is asked for, and there is nothing to synchronize. That
//! is also why it is cheaper: the same benchmark runs a producer task and a
//! consumer over a bounded `mpsc` channel (16 items), joined in one
//! `block_on`, and in one run of `bench/runtime-perf.sh --cpu 11 -- --only
//! count --rounds 5` (the runtime of commit `83120d2`, on a less loaded
//! machine than for the table) that took 40.9 ns per item where `stream!`
//! took 2.33: 17.5 times as long.
//!
//! # The error type of `try_stream!`
//!
//! `?` in [`try_stream!`] converts every error with `Into` into the stream's
//! error type, which the code around the stream chooses: by naming the type
//! (`let s: Rillow<Result<T, E>, _> = …`) or by a function's return type
//! (`-> impl Stream<Item = Result<T, E>>`). [`try_stream!`] shows both and an
//! error type that gathers several kinds of error.
//!
//! [`Stream`]: futures_core::Stream

#![warn(missing_docs, missing_debug_implementations)]
#![deny(unsafe_op_in_unsafe_fn)]

use std::pin::Pin;
use std::task::{Context, Poll};

mod macros;
mod next;
mod stream;
mod yielder;

/// The stream that [`stream!`] and [`try_stream!`] evaluate to.
///
/// A `Rillow` is made only by the two macros: the value of `stream! { … }` or
/// `try_stream! { … }` is one. `Rillow<T, F>` is a
/// [`Stream`](futures_core::Stream) of `T`s, driven by the body `F`, an
/// `async` block that the macros write and that has no name. Where the type
/// is named, write `_` for the body: `Rillow<T, _>` in a `let`, or
/// `impl Stream<Item = T>` as a function's result. A struct field or a
/// collection of several streams takes a type parameter, or a boxed trait
/// object (`Pin<Box<dyn Stream<Item = T>>>`). It is `Send` when the body is,
/// and never `Unpin` (see [`Send` and pinning](crate#send-and-pinning)). Like
/// any stream it does nothing unless polled, and one that is made and never
/// used gets the `unused_must_use` warning.
///
/// ```
/// use futures::executor::block_on;
/// use futures::{Stream, StreamExt};
/// use rillow::Rillow;
/// use std::num::ParseIntError;
/// use std::pin::Pin;
///
/// // In a `let`, with the item type; `_` is the body.
/// let numbers: Rillow<Result<u8, ParseIntError>, _> = rillow::try_stream! {
///     yield "4".parse::<u8>()?;
///     yield "x".parse::<u8>()?;
/// };
///
/// // As a function's result.
/// fn countdown(from: u8) -> impl Stream<Item = u8> {
///     rillow::stream! {
///         for i in (1..=from).rev() {
///             yield i;
///         }
///     }
/// }
///
/// // Streams of different bodies in one place: boxed.
/// let both: Vec<Pin<Box<dyn Stream<Item = u8>>>> =
///     vec![Box::pin(countdown(2)), Box::pin(rillow::stream! { yield 9; })];
///
/// let items = block_on(numbers.collect::<Vec<_>>());
/// assert_eq!(items[0], Ok(4));
/// assert!(items[1].is_err());
/// let flat = block_on(futures::stream::iter(both).flatten().collect::<Vec<_>>());
/// assert_eq!(flat, [2, 1, 9]);
/// ```
#[doc(inline)]
pub use crate::stream::Rillow;


/// The code blocks of the repository's README, compiled and run as
/// documentation tests so that the README stays true.
#[cfg(doctest)]
#[doc = include_str!("../../README.md")]
pub struct ReadmeDoctests;

/// The items that `expr?` can send in [`stream!`]: when `expr` is an
/// `Err(error)`, the stream yields `Err(From::from(error))`, so its items are
/// `Result`s, and the error converts into theirs as `?` converts it.
#[diagnostic::on_unimplemented(
    message = "`?` in `stream!` yields the error as an item (`Err(..)`), so the items must be `Result`s, not `{Self}`",
    label = "this `?` yields an `Err` item",
    note = "`try_stream!` yields `Ok(..)` for each `yield` and `Err(..)` for each `?`"
)]
pub trait ErrorItem<E> {
    /// `Err(From::from(error))`.
    fn from_error(error: E) -> Self;
}

#[diagnostic::do_not_recommend]
impl<T, F: From<E>, E> ErrorItem<E> for Result<T, F> {
    #[inline(always)]
    fn from_error(error: E) -> Self {
        Err(From::from(error))
    }
}

/// What a `for await` loop consumes: a [`Stream`](futures_core::Stream), as
/// a `for` loop consumes an iterator. Every stream is one.
#[diagnostic::on_unimplemented(
    message = "`for await` needs a `Stream`, and `{Self}` is not one",
    label = "not a `Stream`",
    note = "`for await` takes a `futures_core::Stream` (from `futures::stream`, another `stream!`, ...); a `for` loop takes an iterator"
)]
pub trait ForAwait {
    /// The items of the stream.
    type Item;
    /// [`Stream::poll_next`](futures_core::Stream::poll_next).
    fn poll_next_item(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<Option<Self::Item>>;
    /// The next item of the pinned stream, as a future.
    #[inline]
    fn next<'a>(stream: &'a mut Pin<&mut Self>) -> next::Next<'a, Self> {
        next::Next::new(stream.as_mut())
    }
}

#[diagnostic::do_not_recommend]
impl<S: futures_core::Stream + ?Sized> ForAwait for S {
    type Item = S::Item;

    #[inline(always)]
    fn poll_next_item(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<Option<S::Item>> {
        self.poll_next(cx)
    }
}

#[doc(hidden)]
pub mod __private {
    //! What the code generated by [`stream!`](crate::stream!) and
    //! [`try_stream!`](crate::try_stream!) names. Not a public interface: it
    //! may change in any release.
    //!
    //! The macros' expansion engine lists the same items from its side, in
    //! `engine/contract.hpp` of the macros crate, with the templates that name
    //! them. Each invocation calls, through the path `$crate` that `stream!` and
    //! `try_stream!` hand it:
    //!
    //! - `stream_inner!` and `try_stream_inner!`, the proc macros that the two
    //!   macros call with that path and the body;
    //! - [`yielder::channel`], whose halves the generated code binds to
    //!   `__yield_tx` and `__yield_rx`;
    //! - [`Rillow::new`], the stream over the receiver and the body's block;
    //! - [`async_body!`](crate::__rillow_async_body), the body's `async move`
    //!   block in the user's edition, which calls `async_block_2015!` in a 2015
    //!   crate;
    //! - [`Sender::send`](yielder::Sender::send), awaited, for every `yield`,
    //!   every `?` (which sends the error) and the send that never runs in a body
    //!   without `yield`;
    //! - [`unreachable`], in the guard of a lowered `yield`;
    //! - [`ErrorItem::from_error`], the item that a `?` sends in `stream!`;
    //! - [`ForAwait::next`], awaited, for each item of a `for await` loop.
    //!
    //! The rest ([`next`], [`Next`], and [`yielder::pair`] with the channel's
    //! types by name) is for the tests and for code written by hand that does
    //! what the expansion does.
    //!
    //! The generated code holds no `unsafe` of its own, so it compiles in a
    //! crate that forbids `unsafe_code`: every item above is safe to call, and
    //! a `for await` loop pins the stream it consumes with `core::pin::pin!`.
    //! The `unsafe` code behind these items is the runtime's: the channel
    //! (`yielder`) and the stream that polls the body (`stream`), each with
    //! its safety argument where it stands.

    pub use crate::__rillow_async_body as async_body;
    pub use futures_core::Stream;
    pub use crate::next::{next, Next};
    pub use crate::stream::Rillow;
    pub use rillow_macros::{
        async_block_2015, stream_fn_inner, stream_inner, try_stream_fn_inner, try_stream_inner,
    };

    pub use crate::{ErrorItem, ForAwait};

    /// Names the lifetime `'a` in the bounds of the `impl Stream` that the
    /// function forms return, so that the stream may hold what it borrows
    /// for `'a` in every edition (before 2024, a return type `impl Trait`
    /// captures only the lifetimes its bounds name). Every type has it.
    pub trait Captures<'a> {}

    impl<T: ?Sized> Captures<'_> for T {}

    /// A value of any type, for code that type-checks but never runs (the
    /// guard of a lowered `yield`). Its type is not `!`, so the code after
    /// it is not unreachable to the compiler's lints.
    #[doc(hidden)]
    #[inline(always)]
    pub fn unreachable<T>() -> T {
        unreachable!("a stream body's guard ran")
    }

    /// The channel between a stream's body and the stream.
    pub mod yielder {
        pub use crate::yielder::{pair, Receiver, SendFuture, Sender};

        /// [`pair`], for the generated code, which calls it outside an
        /// `unsafe` block: there the item type may be an inference variable
        /// that falls back to `()` or `!` (a body without `yield`), and rustc
        /// refuses to let such a fallback decide the type of an `unsafe`
        /// call.
        #[inline]
        #[must_use]
        pub fn channel<T>() -> (Sender<T>, Receiver<T>) {
            // SAFETY: `pair` has no preconditions.
            unsafe { pair() }
        }
    }
}
