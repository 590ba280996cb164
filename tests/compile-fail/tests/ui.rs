//! Compile-fail cases: what the user sees when a body is wrong or the proc
//! macros are called with an input they cannot take.

use std::path::Path;

#[test]
fn ui() {
    // rustc names the runtime's async block by the absolute path of the
    // runtime's source, and the width of a suggestion's `+++` marks follows
    // that path's length, which trybuild does not normalize. Remapping the
    // runtime's directory to a fixed prefix keeps the expected output the
    // same in every checkout. RUSTFLAGS splits at whitespace, so a path with
    // spaces is left as it is.
    let runtime = Path::new(env!("CARGO_MANIFEST_DIR")).join("../../runtime");
    let runtime = runtime.canonicalize().expect("the runtime's directory");
    let runtime = runtime.to_str().expect("a UTF-8 path");
    if !runtime.contains(char::is_whitespace) {
        let mut flags = std::env::var("RUSTFLAGS").unwrap_or_default();
        if !flags.is_empty() {
            flags.push(' ');
        }
        flags.push_str(&format!("--remap-path-prefix={runtime}=/rillow/runtime"));
        std::env::set_var("RUSTFLAGS", flags);
    }
    let cases = trybuild::TestCases::new();
    cases.compile_fail("tests/ui/*.rs");
}
