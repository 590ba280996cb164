//! Compile-fail cases: what the user sees when a body is wrong or the proc
//! macros are called with an input they cannot take.

use std::path::Path;

#[test]
fn ui() {
    // rustc names a body's async block by the path of the file the body is
    // in, here a case's absolute path, and the width of a suggestion's `+++`
    // marks and whether a type is shortened follow that path's length, which
    // trybuild does not normalize. Remapping this directory away gives the
    // relative paths that trybuild shows anyway, the same in every checkout.
    // RUSTFLAGS splits at whitespace, so a path with spaces is left as it is.
    let here = Path::new(env!("CARGO_MANIFEST_DIR"));
    let here = here.canonicalize().expect("the directory of the cases");
    let here = here.to_str().expect("a UTF-8 path");
    if !here.contains(char::is_whitespace) {
        let mut flags = std::env::var("RUSTFLAGS").unwrap_or_default();
        if !flags.is_empty() {
            flags.push(' ');
        }
        flags.push_str(&format!("--remap-path-prefix={here}/="));
        std::env::set_var("RUSTFLAGS", flags);
    }
    let cases = trybuild::TestCases::new();
    cases.compile_fail("tests/ui/*.rs");
}
