//! Stream bodies in a 2018 crate: closures capture whole variables, method
//! calls resolve as in 2018, and the drop orders are those before 2024, as in
//! the same code written by hand in this crate.
#![forbid(unsafe_code)]
#![deny(warnings)]

#[path = "../../captures.rs"]
mod captures;
#[path = "../../shared.rs"]
mod shared;
#[path = "../../stream_fn.rs"]
mod stream_fn;

use shared::items;

#[test]
fn drop_orders_follow_2018() {
    shared::check_all(2018);
}

#[test]
fn async_block_captures_follow_2018() {
    captures::check_all(2018);
}

// In 2018 `array.into_iter()` iterates over references (the slice's
// `into_iter`); from 2021 on over the values.
#[test]
#[allow(
    array_into_iter,
    clippy::into_iter_on_ref,
    clippy::explicit_into_iter_loop
)]
fn array_into_iter_resolves_as_in_2018() {
    let s = rillow::stream! {
        for x in [1, 2, 3].into_iter() {
            let x: &i32 = x;
            yield *x * 2;
        }
    };
    let by_hand: Vec<i32> = [1, 2, 3].into_iter().map(|x: &i32| *x * 2).collect();
    assert_eq!(items(s), by_hand);
}

#[test]
fn stream_fn_captures_and_drops_in_2018() {
    stream_fn::check_all();
}
