// A stream made and never used is a mistake, as an `async` block or a stream
// of `futures` is: the same lint, with its reason.
#![deny(unused_must_use)]

fn main() {
    rillow::stream! {
        yield 1;
    };
    rillow::stream! {};

    // By hand.
    async { 1 };
    futures::stream::iter(vec![1]);
}
