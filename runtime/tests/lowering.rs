//! The `?`, `for await` and macro-token lowerings through rustc and the
//! runtime: hand-written streams, loop patterns, attributes on `yield` and
//! `?`, struct-literal operands, and `yield` inside other macros' tokens.

// Generated code must not make a user's crate warn.
#![deny(warnings)]

mod common;

use std::cell::Cell;
use std::pin::Pin;
use std::rc::Rc;
use std::task::{Context, Poll};

use futures::executor::block_on;
use futures::stream::{Stream, StreamExt};
use rillow::{stream, try_stream};

use common::my_max;

/// Collects every item of a stream.
fn collect<S: Stream>(s: S) -> Vec<S::Item> {
    block_on(s.collect())
}

/// A hand-written stream over `items` that answers every poll with `Pending`
/// first (waking the task at once), so each item and the end are awaited.
struct Slow<T> {
    items: std::vec::IntoIter<T>,
    /// Whether the next poll returns a result instead of `Pending`.
    ready: bool,
    /// How many times `poll_next` returned `Pending`.
    pendings: Rc<Cell<usize>>,
}

impl<T> Slow<T> {
    /// A slow stream of `items` and the counter of its `Pending` answers.
    fn new(items: Vec<T>) -> (Self, Rc<Cell<usize>>) {
        let pendings = Rc::new(Cell::new(0));
        let slow = Slow {
            items: items.into_iter(),
            ready: false,
            pendings: Rc::clone(&pendings),
        };
        (slow, pendings)
    }
}

impl<T: Unpin> Stream for Slow<T> {
    type Item = T;

    fn poll_next(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<Option<T>> {
        let this = self.get_mut();
        if !this.ready {
            this.ready = true;
            this.pendings.set(this.pendings.get() + 1);
            cx.waker().wake_by_ref();
            return Poll::Pending;
        }
        this.ready = false;
        Poll::Ready(this.items.next())
    }
}

/// A countdown from `n` to 1 paired with the position of each number.
fn countdown(n: u32) -> (Slow<(usize, u32)>, Rc<Cell<usize>>) {
    Slow::new((1..=n).rev().enumerate().collect())
}

#[derive(Debug, Clone, Copy, PartialEq)]
struct Point {
    x: i32,
    y: i32,
}

#[test]
fn for_await_over_a_hand_written_stream_with_tuple_patterns() {
    let (numbers, pendings) = countdown(4);
    let s = stream! {
        for await (i, mut x) in numbers {
            if i == 1 { continue; }
            x *= 10;
            yield (i, x);
        }
    };
    assert_eq!(collect(s), [(0, 40), (2, 20), (3, 10)]);
    // One `Pending` before each of the four items and before the end.
    assert_eq!(pendings.get(), 5);
}

#[test]
fn for_await_over_a_hand_written_stream_with_struct_patterns() {
    let points = vec![
        Point { x: 1, y: 2 },
        Point { x: 3, y: 4 },
        Point { x: 5, y: 6 },
    ];
    let (slow, pendings) = Slow::new(points);
    let s = stream! {
        for await Point { x, y: height } in slow {
            if x == 5 { break; }
            yield x * height;
        }
        yield -1;
    };
    assert_eq!(collect(s), [2, 12, -1]);
    // The loop broke on the third item; the end was never asked for.
    assert_eq!(pendings.get(), 3);
}

#[derive(Debug, Clone, Copy, PartialEq)]
enum Side {
    Left(i32),
    Right(i32),
}

#[test]
fn for_await_with_a_top_level_or_pattern() {
    let items = vec![Side::Left(1), Side::Right(2), Side::Left(3)];
    let (slow, _) = Slow::new(items.clone());
    let plain = stream! {
        for await Side::Left(n) | Side::Right(n) in slow {
            yield n;
        }
    };
    assert_eq!(collect(plain), [1, 2, 3]);
    let (slow, _) = Slow::new(items);
    let leading_bar = stream! {
        for await | Side::Left(n) | Side::Right(n) in slow {
            yield n * 10;
        }
    };
    assert_eq!(collect(leading_bar), [10, 20, 30]);
}

#[test]
fn cfg_on_yield_and_question_mark_decides_whether_they_run() {
    fn fails() -> Result<(), &'static str> {
        Err("ran")
    }
    let disabled = try_stream! {
        yield 1;
        #[cfg(any())]
        yield 99;
        #[cfg(any())]
        fails()?;
        yield 2;
    };
    let items: Vec<Result<i32, &str>> = collect(disabled);
    assert_eq!(items, [Ok(1), Ok(2)]);
    let enabled = try_stream! {
        yield 1;
        #[cfg(all())]
        yield 99;
        #[cfg(all())]
        fails()?;
        yield 2;
    };
    let items: Vec<Result<i32, &str>> = collect(enabled);
    assert_eq!(items, [Ok(1), Ok(99), Err("ran")]);
}

#[test]
fn question_mark_on_an_operand_starting_with_a_struct_literal() {
    struct S {
        a: i32,
    }
    impl S {
        fn check(&self) -> Result<i32, String> {
            if self.a > 0 {
                Ok(self.a)
            } else {
                Err(format!("bad {}", self.a))
            }
        }
    }
    let s = try_stream! {
        let n = S { a: 1 }.check()?;
        yield n;
        yield 10 + S { a: 2 }.check()?;
        S { a: 3 }.check()?;
        S { a: -4 }.check()?;
        yield 0;
    };
    let items: Vec<Result<i32, String>> = collect(s);
    assert_eq!(items, [Ok(1), Ok(12), Err("bad -4".to_owned())]);
}

#[test]
fn question_mark_at_the_start_of_a_range_end_that_begins_a_statement() {
    fn parse(text: &str) -> Result<usize, std::num::ParseIntError> {
        text.parse()
    }
    // The end of a range at a statement's start (here a block's tail and an
    // arm's body) is read like the statement: the lowered `?` there must not
    // end it before the `+` and the `*`.
    let s = try_stream! {
        let r = {
            let low = 1;
            low..parse("2")? + 1
        };
        yield r.len();
        let n = match r.len() {
            2 => 0..parse("3")? * 2,
            _ => 0..0,
        };
        yield n.len();
        let m = match 0 {
            _ => 0..parse("x")? * 2,
        };
        yield m.len();
    };
    let items: Vec<Result<usize, std::num::ParseIntError>> = collect(s);
    assert_eq!(items[..2], [Ok(2), Ok(6)]);
    assert_eq!(items.len(), 3);
    assert!(items[2].is_err());
}

#[test]
fn yield_inside_the_tokens_of_std_and_user_macros() {
    let s = stream! {
        println!("{:?} {}", yield 1, { yield 2; "printed" });
        assert!({ yield 3; true });
        assert_eq!(yield 4, ());
        let text = format!("{}-{named}", { yield 5; "p" }, named = { yield 6; "n" });
        assert_eq!(text, "p-n");
        my_max!(yield 7, yield 8);
        let m = my_max!({ yield 9; 3 }, { yield 10; 2 });
        yield m * 100;
    };
    assert_eq!(collect(s), [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 300]);
}

#[test]
#[allow(clippy::useless_vec)]
fn a_yield_only_inside_macro_tokens_sets_the_item_type() {
    // With the dummy send of `()` still in the envelope, the items could not
    // be `u8`.
    let s = stream! {
        let _v = vec![yield 7u8];
    };
    let items: Vec<u8> = collect(s);
    assert_eq!(items, [7]);
}

#[derive(Debug, PartialEq)]
struct MyError(String);

impl From<&'static str> for MyError {
    fn from(s: &'static str) -> Self {
        MyError(s.to_owned())
    }
}

#[test]
fn question_mark_converts_with_from_and_stops_at_once_in_both_forms() {
    fn fails() -> Result<i32, &'static str> {
        Err("bad")
    }
    // Set by any code that runs after the failed operand.
    fn mark(flag: &Cell<bool>) -> i32 {
        flag.set(true);
        0
    }
    let plain_flag = Cell::new(false);
    let flag = &plain_flag;
    let plain = stream! {
        yield Ok(1);
        let pair = (fails()?, mark(flag));
        yield Ok(pair.0 + pair.1);
        mark(flag);
    };
    let items: Vec<Result<i32, MyError>> = collect(plain);
    assert_eq!(items, [Ok(1), Err(MyError("bad".to_owned()))]);
    assert!(!plain_flag.get());

    let try_flag = Cell::new(false);
    let flag = &try_flag;
    let fallible = try_stream! {
        yield 1;
        let pair = (fails()?, mark(flag));
        yield pair.0 + pair.1;
        mark(flag);
    };
    let items: Vec<Result<i32, MyError>> = collect(fallible);
    assert_eq!(items, [Ok(1), Err(MyError("bad".to_owned()))]);
    assert!(!try_flag.get());
}

#[test]
fn a_chain_of_question_marks() {
    struct Parsed(i32);
    impl Parsed {
        fn positive(&self) -> Result<i32, &'static str> {
            if self.0 > 0 {
                Ok(self.0)
            } else {
                Err("not positive")
            }
        }
    }
    fn parse(text: &str) -> Result<Parsed, &'static str> {
        text.parse().map(Parsed).map_err(|_| "not a number")
    }
    fn chain(text: &'static str) -> impl Stream<Item = Result<i32, MyError>> {
        try_stream! {
            yield parse(text)?.positive()? * 2;
            yield 0;
        }
    }
    let err = |m: &str| Err(MyError(m.to_owned()));
    let cases: [(&str, Vec<Result<i32, MyError>>); 3] = [
        ("21", vec![Ok(42), Ok(0)]),
        ("x", vec![err("not a number")]),
        ("-3", vec![err("not positive")]),
    ];
    for (text, expected) in cases {
        assert_eq!(collect(chain(text)), expected, "input {text:?}");
    }
}
