//! Stream bodies in this 2021 crate: the drop orders and closure captures of
//! 2021, as in the same code written by hand here. The crates under
//! tests/editions run the same cases in 2015, 2018 and 2024.
#![forbid(unsafe_code)]
#![deny(warnings)]

#[path = "../../tests/editions/shared.rs"]
mod shared;

#[test]
fn drop_orders_follow_2021() {
    shared::check_all(2021);
}
