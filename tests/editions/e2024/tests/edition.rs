//! Stream bodies in a 2024 crate: `let` chains through a lowered `?`, and the
//! drop orders of 2024, as in the same code written by hand in this crate.
#![forbid(unsafe_code)]
#![deny(warnings)]

#[path = "../../captures.rs"]
mod captures;
#[path = "../../disjoint_fields.rs"]
mod disjoint_fields;
#[path = "../../shared.rs"]
mod shared;
#[path = "../../stream_fn.rs"]
mod stream_fn;

use futures::executor::block_on;
use shared::{Log, Noisy, items};

#[test]
fn drop_orders_follow_2024() {
    shared::check_all(2024);
}

#[test]
fn async_block_captures_follow_2024() {
    captures::check_all(2024);
}

/// Ten times `n`: nothing for 0, an error for a negative `n`.
fn lookup(n: i32) -> Result<Option<i32>, String> {
    match n {
        0 => Ok(None),
        n if n < 0 => Err(format!("negative: {n}")),
        n => Ok(Some(n * 10)),
    }
}

#[test]
fn let_chain_after_question_mark() {
    const INPUTS: [i32; 5] = [1, 0, 3, -1, 5];
    let s = rillow::try_stream! {
        for n in INPUTS {
            if let Some(x) = lookup(n)? && x > 10 {
                yield x;
            }
        }
    };
    let mut by_hand: Vec<Result<i32, String>> = Vec::new();
    let end: Result<(), String> = block_on(async {
        for n in INPUTS {
            if let Some(x) = lookup(n)?
                && x > 10
            {
                by_hand.push(Ok(x));
            }
        }
        Ok(())
    });
    by_hand.extend(end.err().map(Err));
    let streamed: Vec<Result<i32, String>> = items(s);
    assert_eq!(streamed, by_hand);
    assert_eq!(by_hand, [Ok(30), Err("negative: -1".to_owned())]);
}

#[test]
fn while_let_chain_of_question_marks_and_yields() {
    let s = rillow::try_stream! {
        let mut ns = [2, 1, 0, 4].into_iter();
        while let Some(n) = ns.next() && let Some(x) = lookup(n)? && x > yield_count(n) {
            yield x;
        }
    };
    let mut by_hand: Vec<Result<i32, String>> = Vec::new();
    let end: Result<(), String> = block_on(async {
        let mut ns = [2, 1, 0, 4].into_iter();
        while let Some(n) = ns.next()
            && let Some(x) = lookup(n)?
            && x > yield_count(n)
        {
            by_hand.push(Ok(x));
        }
        Ok(())
    });
    assert_eq!(end, Ok(()));
    let streamed: Vec<Result<i32, String>> = items(s);
    assert_eq!(streamed, by_hand);
    assert_eq!(by_hand, [Ok(20), Ok(10)]);
}

/// A bound below every value `lookup` finds for `n`.
fn yield_count(n: i32) -> i32 {
    n
}

#[test]
fn body_tail_drops_as_in_an_async_block() {
    let log = Log::default();
    let in_stream = log.clone();
    let s = rillow::stream! {
        yield 0;
        let _local = Noisy::new("local", &in_stream);
        Noisy::new("temp", &in_stream).touch()
    };
    assert_eq!(items(s), [0]);
    let streamed = log.take();
    // The tail expression, without `;`, is what is tested.
    #[allow(clippy::semicolon_if_nothing_returned)]
    block_on(async {
        let _local = Noisy::new("local", &log);
        Noisy::new("temp", &log).touch()
    });
    assert_eq!(streamed, *log.borrow());
    assert_eq!(streamed, ["mark", "temp", "local"]);
}

#[test]
fn other_field_can_move_after_the_stream_is_made() {
    disjoint_fields::other_field_can_move_after_the_stream_is_made();
}

#[test]
fn stream_fn_captures_and_drops_in_2024() {
    stream_fn::check_all();
}
