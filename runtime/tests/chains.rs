//! Long chains that are flat in the source, built by `macro_rules!` and
//! handed to the macros as one body: a sum of 1,200 terms, a builder chain of
//! 1,200 calls, 1,000 `else if` branches and a chain of 100 `?`, each
//! checked for the value it yields against the same chain written by hand.

// Generated code must not make a user's crate warn.
#![deny(warnings)]

use futures::executor::block_on;
use futures::stream::{Stream, StreamExt};

/// Collects every item of a stream.
fn collect<S: Stream>(s: S) -> Vec<S::Item> {
    block_on(s.collect())
}

/// `repeated!([bits] [unit] [] (macro path) [before] [after])` invokes
/// `macro path! { before unit... after }` with the unit repeated as often as
/// the binary digits `bits` (least significant first) say. Each digit doubles
/// the unit, so a thousand copies take ten steps of macro recursion and the
/// invoked macro receives the chain flat, exactly as if written out by hand.
macro_rules! repeated {
    ([] [$($unit:tt)*] [$($acc:tt)*] ($($mac:tt)*) [$($before:tt)*] [$($after:tt)*]) => {
        $($mac)* ! { $($before)* $($acc)* $($after)* }
    };
    ([1 $($bits:tt)*] [$($unit:tt)*] [$($acc:tt)*] $($rest:tt)*) => {
        repeated!([$($bits)*] [$($unit)* $($unit)*] [$($acc)* $($unit)*] $($rest)*)
    };
    ([0 $($bits:tt)*] [$($unit:tt)*] [$($acc:tt)*] $($rest:tt)*) => {
        repeated!([$($bits)*] [$($unit)* $($unit)*] [$($acc)*] $($rest)*)
    };
}

/// The tokens it is given, as one block: the same chains written by hand.
macro_rules! by_hand {
    ($($t:tt)*) => {{ $($t)* }};
}

#[test]
fn sum_of_1200_terms() {
    // 1,200 = 0b100_1011_0000: 0 then 1,200 times `+ 1`.
    let s = repeated!([0 0 0 0 1 1 0 1 0 0 1] [+ 1] [] (rillow::stream)
        [let v: u64 = 0] [; yield v;]);
    let hand: u64 = repeated!([0 0 0 0 1 1 0 1 0 0 1] [+ 1] [] (by_hand) [0] []);
    assert_eq!(hand, 1200);
    assert_eq!(collect(s), vec![hand]);
}

/// A builder whose every call counts one step.
#[derive(Default)]
struct Builder {
    steps: u32,
}

impl Builder {
    fn step(mut self) -> Self {
        self.steps += 1;
        self
    }

    fn checked_step(self) -> Result<Self, String> {
        if self.steps >= 1_000_000 {
            return Err("too many steps".into());
        }
        Ok(self.step())
    }
}

#[test]
fn builder_chain_of_1200_calls() {
    let s = repeated!([0 0 0 0 1 1 0 1 0 0 1] [.step()] [] (rillow::stream)
        [yield Builder::default()] [.steps;]);
    let hand = repeated!([0 0 0 0 1 1 0 1 0 0 1] [.step()] [] (by_hand)
        [Builder::default()] [.steps]);
    assert_eq!(hand, 1200);
    assert_eq!(collect(s), vec![hand]);
}

#[test]
fn chain_of_100_question_marks() {
    // 100 = 0b110_0100: each link a call and a lowered `?`. (Each lowered `?`
    // awaits in its error arm, inside the scrutinee of the next one: rustc's
    // time for such a chain grows much faster than its length.)
    let s = repeated!([0 0 1 0 0 1 1] [.checked_step()?] [] (rillow::try_stream)
        [yield Builder::default()] [.steps;]);
    let hand = (|| -> Result<u32, String> {
        Ok(repeated!([0 0 1 0 0 1 1] [.checked_step()?] [] (by_hand)
            [Builder::default()] [.steps]))
    })();
    assert_eq!(hand, Ok(100));
    assert_eq!(collect(s), vec![hand]);
}

/// The branch `n` takes in an `if` and 999 `else if`s (1,000 branches, the
/// k-th yielding k), or `u32::MAX` from the final `else`.
fn branch(n: u32) -> impl Stream<Item = u32> {
    // 999 = 0b11_1110_0111.
    repeated!([1 1 1 0 0 1 1 1 1 1] [else if { i += 1; n == i } { yield i; }] [] (rillow::stream)
        [let mut i = 0u32; if n == i { yield i; }] [else { yield u32::MAX; }])
}

/// The same branches written by hand.
fn branch_by_hand(n: u32) -> u32 {
    repeated!([1 1 1 0 0 1 1 1 1 1] [else if { i += 1; n == i } { i }] [] (by_hand)
        [let mut i = 0u32; if n == i { i }] [else { u32::MAX }])
}

#[test]
fn else_if_chain_of_1000_branches() {
    for n in [0, 1, 2, 500, 998, 999, 1000, 5000] {
        let want = if n < 1000 { n } else { u32::MAX };
        assert_eq!(branch_by_hand(n), want);
        assert_eq!(collect(branch(n)), vec![want], "n = {n}");
    }
}
