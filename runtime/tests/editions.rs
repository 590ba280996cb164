//! Stream bodies in this 2021 crate: the drop orders and closure captures of
//! 2021, as in the same code written by hand here. The crates under
//! tests/editions run the same cases in 2015, 2018 and 2024.
#![forbid(unsafe_code)]
#![deny(warnings)]

#[path = "../../tests/editions/captures.rs"]
mod captures;
#[path = "../../tests/editions/shared.rs"]
mod shared;

#[test]
fn drop_orders_follow_2021() {
    shared::check_all(2021);
}

#[test]
fn async_block_captures_follow_2021() {
    captures::check_all(2021);
}

// From 2021 on the body's block takes only the field it uses, so the other
// field can still be moved out after the stream is made, as after the same
// `async move` block by hand (in 2018 both are E0382: see e2018's ui cases).
#[test]
fn other_field_can_move_after_the_stream_is_made() {
    let pair = (String::from("used"), String::from("other"));
    let s = rillow::stream! {
        yield pair.0.len();
    };
    let other = pair.1;
    let streamed = (shared::items(s), other);

    let pair = (String::from("used"), String::from("other"));
    let block = async move { vec![pair.0.len()] };
    let other = pair.1;
    let by_hand = (futures::executor::block_on(block), other);
    assert_eq!(streamed, by_hand);
    assert_eq!(by_hand, (vec![4], "other".to_owned()));
}
