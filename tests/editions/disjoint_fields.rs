//! Included by the crates of 2021 (runtime/tests/editions.rs) and 2024: from
//! 2021 on the body's block takes only the field it uses, so the other field
//! can still be moved out after the stream is made, as after the same `async
//! move` block by hand (in 2018 both are E0382: see e2018's ui cases).

use crate::shared;

/// The other field moved out after the stream is made, beside the same by
/// hand.
pub fn other_field_can_move_after_the_stream_is_made() {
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
