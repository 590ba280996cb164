//! Stream bodies in this 2021 crate: the drop orders and closure captures of
//! 2021, as in the same code written by hand here. The crates under
//! tests/editions run the same cases in 2015, 2018 and 2024.
#![forbid(unsafe_code)]
#![deny(warnings)]

#[path = "../../tests/editions/captures.rs"]
mod captures;
#[path = "../../tests/editions/disjoint_fields.rs"]
mod disjoint_fields;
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

#[test]
fn other_field_can_move_after_the_stream_is_made() {
    disjoint_fields::other_field_can_move_after_the_stream_is_made();
}
