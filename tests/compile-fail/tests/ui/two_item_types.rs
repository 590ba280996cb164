// Two `yield`s of different types: the error points at the second value.
fn main() {
    let _s = rillow::stream! {
        yield 1;
        yield "two";
    };
}
