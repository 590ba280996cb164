//! Compile-fail cases in a 2018 crate.
#![forbid(unsafe_code)]
#![deny(warnings)]

#[test]
fn ui() {
    trybuild::TestCases::new().compile_fail("tests/ui/*.rs");
}
