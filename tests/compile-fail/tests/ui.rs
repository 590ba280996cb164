//! Compile-fail cases: what the user sees when a body is wrong or the proc
//! macros are called with an input they cannot take.

#[test]
fn ui() {
    let cases = trybuild::TestCases::new();
    cases.compile_fail("tests/ui/*.rs");
}
