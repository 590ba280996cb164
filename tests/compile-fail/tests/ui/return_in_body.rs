// `return` with a value in a body, whose async block must give `()`: the
// error points at the body, as for an `async` block written by hand.
fn main() {
    let _s = rillow::stream! {
        yield 1;
        return 5;
    };
}
