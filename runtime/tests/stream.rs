//! `stream!` and `try_stream!` end to end: expanded by the proc macros,
//! compiled by rustc, run against the runtime.

// Generated code must not make a user's crate warn.
#![deny(warnings)]

use std::cell::Cell;
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::Arc;

use futures::executor::block_on;
use futures::stream::{self, Stream, StreamExt};
use rillow::{stream, try_stream};

/// Collects every item of a stream.
fn collect<S: Stream>(s: S) -> Vec<S::Item> {
    block_on(s.collect())
}

#[test]
fn yields_arrive_in_order() {
    let s = stream! {
        yield 1;
        yield 2;
        yield 3;
    };
    assert_eq!(collect(s), [1, 2, 3]);
}

#[test]
fn bare_yield_sends_unit() {
    let s = stream! {
        yield;
        yield;
    };
    assert_eq!(collect(s), [(), ()]);
}

#[test]
fn try_stream_wraps_yields_in_ok() {
    let s = try_stream! {
        yield 'a';
        yield 'b';
    };
    let items: Vec<Result<char, ()>> = collect(s);
    assert_eq!(items, [Ok('a'), Ok('b')]);
    let bare = try_stream! {
        yield;
    };
    let items: Vec<Result<(), ()>> = collect(bare);
    assert_eq!(items, [Ok(())]);
}

#[test]
fn yields_inside_nested_control_flow() {
    let s = stream! {
        let mut n = 0;
        loop {
            n += 1;
            if n > 6 {
                break;
            }
            match n % 3 {
                0 => yield n * 100,
                1 => {
                    let mut k = 0;
                    while k < 2 {
                        yield n * 10 + k;
                        k += 1;
                    }
                }
                _ => {
                    let v = { yield -n; n };
                    if v == 2 { continue; }
                }
            }
        }
    };
    assert_eq!(collect(s), [10, 11, -2, 300, 40, 41, -5, 600]);
}

/// Every item of a stream and the name of its item type, which this call
/// leaves as it is: nothing here names it.
fn items_and_type<S: Stream>(s: S) -> (Vec<S::Item>, &'static str) {
    (collect(s), std::any::type_name::<S::Item>())
}

#[test]
fn empty_body_is_an_empty_stream() {
    // Without a `yield` and with nothing that names the item type, it is `()`
    // in this 2021 crate, in both forms (the edition crates check the others).
    let (items, item_type) = items_and_type(stream! {});
    assert!(items.is_empty());
    assert_eq!(item_type, "()");
    let (items, item_type) = items_and_type(try_stream! {});
    assert!(items.is_empty());
    assert_eq!(item_type, "()");
}

#[test]
fn a_body_that_only_computes_runs_once_and_yields_nothing() {
    let cell = Cell::new(0);
    let runs = &cell;
    let s = stream! {
        let x = (1..=4).product::<i32>();
        runs.set(runs.get() + x);
    };
    let (items, item_type) = items_and_type(s);
    assert!(items.is_empty());
    assert_eq!(item_type, "()");
    assert_eq!(runs.get(), 24);
}

#[test]
fn closures_async_blocks_and_nested_fns_are_left_alone() {
    use std::num::ParseIntError;
    // Each `?` here belongs to its closure, async block or function; lowered
    // as the stream's, it would not compile.
    let s = stream! {
        fn parse_plus_one(s: &str) -> Result<i32, ParseIntError> {
            Ok(s.parse::<i32>()? + 1)
        }
        let double = |s: &str| -> Result<i32, ParseIntError> { Ok(s.parse::<i32>()? * 2) };
        let later = async { Ok::<i32, ParseIntError>("5".parse::<i32>()? - 1) };
        yield parse_plus_one("1");
        yield double("x").map_err(|_| "bad".parse::<i32>().unwrap_err());
        yield later.await;
    };
    let items = collect(s);
    assert_eq!(items[0], Ok(2));
    assert!(items[1].is_err());
    assert_eq!(items[2], Ok(4));
}

#[test]
fn a_stream_inside_a_stream() {
    let s = stream! {
        let inner = stream! {
            yield 1;
            yield 2;
        };
        let mut inner = Box::pin(inner);
        while let Some(x) = inner.next().await {
            yield x * 10;
        }
        yield 0;
    };
    assert_eq!(collect(s), [10, 20, 0]);
}

#[test]
fn yield_inside_the_value_of_a_yield() {
    let s = stream! {
        yield {
            yield 1;
            2
        };
    };
    assert_eq!(collect(s), [1, 2]);
}

#[test]
fn question_mark_sends_the_error_and_ends_the_stream() {
    fn parse(s: &str) -> Result<i32, std::num::ParseIntError> {
        s.parse()
    }
    let s = try_stream! {
        for text in ["1", "2", "x", "4"] {
            yield parse(text)?;
        }
    };
    let items: Vec<Result<i32, std::num::ParseIntError>> = collect(s);
    assert_eq!(items.len(), 3);
    assert_eq!(items[..2], [Ok(1), Ok(2)]);
    assert!(items[2].is_err());
}

#[test]
fn question_mark_converts_the_error_with_into() {
    #[derive(Debug, PartialEq)]
    struct MyError(String);
    impl From<&'static str> for MyError {
        fn from(s: &'static str) -> Self {
            MyError(s.to_owned())
        }
    }
    let s = try_stream! {
        yield 1;
        Err("bad")?;
        yield 2;
    };
    let items: Vec<Result<i32, MyError>> = collect(s);
    assert_eq!(items, [Ok(1), Err(MyError("bad".to_owned()))]);
}

#[test]
fn question_mark_in_the_plain_form_sends_err() {
    let s = stream! {
        yield Ok(1);
        let v: i32 = Err::<i32, &str>("stop")?;
        yield Ok(v);
    };
    let items: Vec<Result<i32, &str>> = collect(s);
    assert_eq!(items, [Ok(1), Err("stop")]);
}

#[test]
fn question_mark_starting_a_statement_or_ending_a_let_else() {
    use std::num::ParseIntError;
    fn parse(s: &str) -> Result<u32, ParseIntError> {
        s.parse()
    }
    fn even(s: &str) -> Result<Option<u32>, ParseIntError> {
        Ok(Some(parse(s)?).filter(|n| n % 2 == 0))
    }
    let s = try_stream! {
        for await text in stream::iter(["4", "3", "8", "x", "6"]) {
            // Each `?` ends the initializer of a `let ... else`, or begins a
            // block's value or a match arm without being all of it.
            let Some(n) = even(text)? else { continue; };
            let tens = { parse(text)? * 10 };
            yield match n { 4 => parse(text)? + tens, _ => parse(text)? - 1 };
        }
    };
    let items: Vec<Result<u32, ParseIntError>> = collect(s);
    assert_eq!(items.len(), 3);
    assert_eq!(items[..2], [Ok(44), Ok(7)]);
    assert!(items[2].is_err());
}

#[test]
fn for_await_consumes_another_stream() {
    let s = stream! {
        for await x in stream::iter(1..=5) {
            if x % 2 == 1 {
                yield x * 10;
            }
        }
        yield 0;
    };
    assert_eq!(collect(s), [10, 30, 50, 0]);
}

#[test]
fn for_await_over_a_stream_of_the_macros_with_break_and_continue() {
    let s = stream! {
        let numbers = stream! {
            for i in 0.. {
                yield i;
            }
        };
        for await n in numbers {
            if n == 2 { continue; }
            if n > 4 { break; }
            yield n;
        }
    };
    assert_eq!(collect(s), [0, 1, 3, 4]);
}

#[test]
fn for_await_with_question_mark_in_try_stream() {
    let s = try_stream! {
        for await r in stream::iter([Ok(1), Ok(2), Err("e"), Ok(3)]) {
            yield r? * 2;
        }
    };
    let items: Vec<Result<i32, &str>> = collect(s);
    assert_eq!(items, [Ok(2), Ok(4), Err("e")]);
}

#[test]
#[allow(clippy::useless_vec)]
fn yield_inside_a_macro_invocation() {
    let s = stream! {
        let v = vec![yield 1, yield 2];
        let text = format!("{}-{:?}", v.len(), { yield 3; 4 });
        assert_eq!(text, "2-4");
        yield 5;
    };
    assert_eq!(collect(s), [1, 2, 3, 5]);
}

#[test]
fn nested_stream_invocations_inside_a_macro_keep_their_own_yields() {
    let s = stream! {
        let inner = vec![stream! { yield 10; yield 20; }];
        for s in inner {
            for await x in s {
                yield x + 1;
            }
        }
    };
    assert_eq!(collect(s), [11, 21]);
}

#[test]
fn dropping_a_stream_mid_way_drops_its_locals() {
    struct Guard(Arc<AtomicUsize>);
    impl Drop for Guard {
        fn drop(&mut self) {
            self.0.fetch_add(1, Ordering::SeqCst);
        }
    }
    let drops = Arc::new(AtomicUsize::new(0));
    let d = Arc::clone(&drops);
    let s = stream! {
        let _guard = Guard(d);
        yield 1;
        yield 2;
    };
    let mut s = Box::pin(s);
    assert_eq!(block_on(s.next()), Some(1));
    assert_eq!(drops.load(Ordering::SeqCst), 0);
    drop(s);
    assert_eq!(drops.load(Ordering::SeqCst), 1);
}

#[test]
fn streams_with_send_bodies_are_send() {
    fn assert_send<T: Send>(t: T) -> T {
        t
    }
    let s = assert_send(stream! {
        let v = vec![1, 2];
        for x in v {
            yield x;
        }
    });
    let items = std::thread::spawn(move || collect(s)).join().unwrap();
    assert_eq!(items, [1, 2]);
}

#[test]
fn items_borrowed_from_the_environment() {
    let owned = vec!["a".to_owned(), "b".to_owned()];
    // `async move` moves what the body names, so borrow outside it.
    let words = &owned;
    let s = stream! {
        for w in words {
            yield w.as_str();
        }
    };
    assert_eq!(collect(s), ["a", "b"]);
}

/// Called through `$crate` from a `macro_rules!` wrapper below.
pub fn forty_one() -> i32 {
    41
}

macro_rules! via_dollar_crate {
    () => {
        stream! { yield $crate::forty_one() + 1; }
    };
}

macro_rules! doubled {
    ($e:expr) => {
        stream! { yield ($e * 2); }
    };
}

#[test]
fn bodies_from_macro_rules_wrappers() {
    assert_eq!(collect(via_dollar_crate!()), [42]);
    // `$e` reaches the macro as an invisible group; the parenthesised group
    // around it comes back unchanged, so the compiler's own tokens are reused
    // and `$e` keeps its grouping: (1 + 2) * 2.
    assert_eq!(collect(doubled!(1 + 2)), [6]);
}

/// The size of the stream made by `make`, and the sum of the first and last
/// bytes of each of its items.
fn size_and_ends<S, const N: usize>(make: fn() -> S) -> (usize, Vec<u32>)
where
    S: Stream<Item = [u8; N]>,
{
    let s = make();
    let size = std::mem::size_of_val(&s);
    let ends = collect(s)
        .iter()
        .map(|item| u32::from(item[0]) + u32::from(item[N - 1]))
        .collect();
    (size, ends)
}

macro_rules! items_of {
    ($n:literal) => {
        || {
            stream! {
                for i in 1..=3u8 {
                    let mut item = [0u8; $n];
                    item[0] = i;
                    item[$n - 1] = 10 * i;
                    yield item;
                }
            }
        }
    };
}

#[test]
fn a_stream_of_large_items_holds_none_of_them() {
    // The same body at every item size: the items go straight into the
    // stream's channel, so the stream (the body's state) does not grow.
    let (small, small_ends) = size_and_ends(items_of!(2));
    let (kib, kib_ends) = size_and_ends(items_of!(1024));
    let (large, large_ends) = size_and_ends(items_of!(65536));
    assert_eq!(small_ends, [11, 22, 33]);
    assert_eq!(kib_ends, small_ends);
    assert_eq!(large_ends, small_ends);
    assert_eq!(kib, small);
    assert_eq!(large, small);
    assert!(small < 256, "a stream of 2-byte items takes {small} bytes");
    // try_stream! too, its items wrapped in `Ok`.
    let small: rillow::Rillow<Result<[u8; 2], ()>, _> = try_stream! { yield [1u8; 2]; };
    let large: rillow::Rillow<Result<[u8; 65536], ()>, _> = try_stream! { yield [1u8; 65536]; };
    assert_eq!(std::mem::size_of_val(&small), std::mem::size_of_val(&large));
    assert_eq!(collect(large).len(), 1);
}
