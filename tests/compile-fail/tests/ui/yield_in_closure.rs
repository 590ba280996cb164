// A `yield` inside a closure is not the stream's: it stays a `yield`, which
// rustc rejects.
fn main() {
    let _s = rillow::stream! {
        let _f = || {
            yield 1;
        };
    };
}
