// A `yield` in an inline `const` block is not the stream's, in the body and
// in macro arguments: it stays a `yield`, which rustc rejects, as in an
// `async` block written by hand.
fn main() {
    let _s = rillow::stream! {
        let _x = const {
            yield 1;
            5
        };
        println!("{}", const {
            yield 2;
            6
        });
    };
}
