//! Compile-fail cases in a 2015 crate.
#![forbid(unsafe_code)]
#![deny(warnings)]

extern crate trybuild;

#[test]
fn ui() {
    trybuild::TestCases::new().compile_fail("tests/ui/*.rs");
}
