// A `yield` in a closure inside macro arguments is not the stream's, as in a
// closure written directly in the body.
fn main() {
    let _s = rillow::stream! {
        println!("{:?}", (|| {
            yield 1;
        })());
    };
}
