//! Bodies beside the same code written by hand (an `async move` block that
//! sends on a channel, a `for` loop, `?` in a function): the same items, the
//! same drop order, the same conversions, and no lint that the hand-written
//! form does not raise. Each lint the generated code once raised is
//! forbidden here: the generated code may not `allow` it either, which a
//! crate-level `forbid` refuses (tests/forbid_warnings.rs forbids them all).

#![deny(warnings)]
#![forbid(unreachable_code, unused_braces, tail_expr_drop_order)]

use std::cell::RefCell;
use std::rc::Rc;

use futures::executor::block_on;
use futures::stream::{self, Stream, StreamExt};
use rillow::{stream, try_stream};

/// Collects every item of a stream.
fn collect<S: Stream>(s: S) -> Vec<S::Item> {
    block_on(s.collect())
}

/// A record of what happened, in order.
#[derive(Clone, Default)]
struct Log(Rc<RefCell<Vec<String>>>);

impl Log {
    fn push(&self, event: impl Into<String>) {
        self.0.borrow_mut().push(event.into());
    }
    fn take(&self) -> Vec<String> {
        std::mem::take(&mut *self.0.borrow_mut())
    }
}

/// An item that logs its drop.
struct Noisy(u32, Log);

impl Drop for Noisy {
    fn drop(&mut self) {
        self.1.push(format!("drop {}", self.0));
    }
}

/// Noisy items 1 and 2, and pairs of them.
fn noisy(log: &Log) -> Vec<Noisy> {
    vec![Noisy(1, log.clone()), Noisy(2, log.clone())]
}

// ---- `?` converts through `From`, as `?` does --------------------------------

/// An error whose inherent `into` method would win over `From` in a method
/// call.
#[derive(Debug)]
struct Low;

#[derive(Debug, PartialEq)]
enum High {
    FromLow,
    ByMethod,
}

impl From<Low> for High {
    fn from(_: Low) -> Self {
        High::FromLow
    }
}

impl Low {
    #[allow(clippy::wrong_self_convention, clippy::unused_self)]
    fn into(self) -> High {
        High::ByMethod
    }
}

fn fails() -> Result<u32, Low> {
    Err(Low)
}

/// The same `?` written by hand, in a function.
fn by_hand() -> Result<u32, High> {
    let n = fails()?;
    Ok(n)
}

#[test]
fn question_mark_converts_with_from_not_an_into_method() {
    let _ = Low.into(); // the inherent method exists and is callable
    let expected = by_hand().unwrap_err();
    assert_eq!(expected, High::FromLow);
    let s: rillow::Rillow<Result<u32, High>, _> = try_stream! {
        yield fails()?;
    };
    assert_eq!(collect(s), [Err(expected)]);
    let s = stream! {
        yield Ok::<u32, High>(1);
        fails()?;
    };
    assert_eq!(collect(s), [Ok(1), Err(High::FromLow)]);
}

/// A trait of the user's with an `into` method, in scope where `?` is used.
trait IntoAnything {
    fn into(self) -> u8;
}

impl<T> IntoAnything for T {
    fn into(self) -> u8 {
        0
    }
}

#[test]
fn question_mark_beside_a_user_trait_named_into() {
    let _: u8 = IntoAnything::into(());
    let s: rillow::Rillow<Result<u32, High>, _> = try_stream! {
        yield fails()?;
    };
    assert_eq!(collect(s), [Err(High::FromLow)]);
}

#[no_implicit_prelude]
mod without_prelude {
    #[test]
    fn question_mark_in_a_module_without_the_prelude() {
        let s: ::rillow::Rillow<::core::result::Result<u32, super::High>, _> =
            ::rillow::try_stream! {
                yield super::fails()?;
            };
        let items = super::collect(s);
        ::std::assert_eq!(items.len(), 1);
        ::std::assert!(::std::matches!(items[0], ::core::result::Result::Err(super::High::FromLow)));
    }
}

// ---- `for await` is `for`: the item lives through its iteration -----------------

/// What a `for` loop over `items` with each pattern does, beside the same
/// `for await` loop over a stream of them.
#[test]
fn for_await_items_live_until_the_end_of_the_iteration() {
    let log = Log::default();
    let log = &log;
    // `_`
    for _ in noisy(log) {
        log.push("body");
    }
    let by_hand = log.take();
    let s = stream! {
        for await _ in stream::iter(noisy(log)) {
            log.push("body");
        }
        yield ();
    };
    assert_eq!(collect(s), [()]);
    assert_eq!(log.take(), by_hand);
    assert_eq!(by_hand, ["body", "drop 1", "body", "drop 2"]);

    // A tuple with `_`.
    let pairs = |log: &Log| noisy(log).into_iter().map(|n| (n.0, n)).collect::<Vec<_>>();
    for (k, _) in pairs(log) {
        log.push(format!("body {k}"));
    }
    let by_hand = log.take();
    let s = stream! {
        for await (k, _) in stream::iter(pairs(log)) {
            log.push(format!("body {k}"));
        }
        yield ();
    };
    assert_eq!(collect(s), [()]);
    assert_eq!(log.take(), by_hand);

    // `ref` bindings and or-patterns.
    #[allow(clippy::toplevel_ref_arg)]
    for ref n in noisy(log) {
        log.push(format!("body {}", n.0));
    }
    let by_hand = log.take();
    let s = stream! {
        #[allow(clippy::toplevel_ref_arg)]
        for await ref n in stream::iter(noisy(log)) {
            log.push(format!("body {}", n.0));
        }
        yield ();
    };
    assert_eq!(collect(s), [()]);
    assert_eq!(log.take(), by_hand);

    let results = |log: &Log| {
        noisy(log)
            .into_iter()
            .map(|n| if n.0 == 1 { Ok(n) } else { Err(n) })
            .collect::<Vec<Result<Noisy, Noisy>>>()
    };
    for Ok(n) | Err(n) in results(log) {
        log.push(format!("body {}", n.0));
    }
    let by_hand = log.take();
    let s = stream! {
        for await Ok(n) | Err(n) in stream::iter(results(log)) {
            log.push(format!("body {}", n.0));
        }
        yield ();
    };
    assert_eq!(collect(s), [()]);
    assert_eq!(log.take(), by_hand);
}

// ---- attributes on a `for await` loop apply as on a `for` loop ------------------

#[test]
fn attributes_on_for_await_loops() {
    let s = stream! {
        #[allow(unused_variables)]
        for await x in stream::iter(0..2) {
            yield 1;
        }
        #[cfg(all())]
        for await x in stream::iter(0..2) {
            yield x * 10;
        }
        #[allow(unused_doc_comments)]
        /// A doc comment on a loop documents nothing, as on a `for` loop.
        for await x in stream::iter(0..1) {
            yield x + 3;
        }
        #[cfg(any())]
        for await x in stream::iter(0..2) {
            yield x * 100;
        }
        for await x in stream::iter(0..1) {
            #![allow(unused_variables)]
            let unused = x;
            yield 7;
        }
        'outer: for await x in stream::iter(0..3) {
            for y in 0..3 {
                if y > x {
                    continue 'outer;
                }
                yield x * 10 + y;
            }
        }
    };
    assert_eq!(collect(s), [1, 1, 0, 10, 3, 7, 0, 10, 11, 20, 21, 22]);
}

// ---- no lint the hand-written form does not raise -------------------------------

/// Items sent by hand, as the body of a stream sends them: on a channel, from
/// an `async move` block.
#[test]
fn lint_shapes_beside_the_hand_written_form() {
    let (tx, mut rx) = futures::channel::mpsc::unbounded::<u32>();
    block_on(async move {
        for x in [1] {
            tx.unbounded_send(x).unwrap();
        }
        for x in [2, 0] {
            if x > 0 {
                tx.unbounded_send(x).unwrap();
            }
        }
    });
    let by_hand = block_on(async { rx.next().await.into_iter().chain(rx.next().await) }).collect::<Vec<_>>();

    let s = stream! {
        // A `yield` in a loop over an array (`tail_expr_drop_order` in 2021).
        for x in [1] {
            yield x;
        }
        // A loop body of one expression without `;` (`unused_braces`).
        for await x in stream::iter([2, 0]) { if x > 0 { yield x; } }
    };
    assert_eq!(collect(s), by_hand);
    // Items with a destructor, held across the send.
    let log = &Log::default();
    let s = stream! {
        for n in noisy(log) {
            yield n.0;
        }
    };
    assert_eq!(collect(s), [1, 2]);
    assert_eq!(log.take(), ["drop 1", "drop 2"]);
}
