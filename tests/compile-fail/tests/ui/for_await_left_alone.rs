// A `for await` that the macro does not lower (in a closure, a nested
// `async` block, a nested function) reaches rustc as written, and rustc
// reports it as it would outside the macro.
fn main() {
    let _s = rillow::stream! {
        let _f = || {
            for await _x in futures::stream::iter([1]) {}
        };
        fn nested() {
            for await _x in futures::stream::iter([1]) {}
        }
        yield 1;
    };
}
