// `for await` over a value that is not a stream: the errors point at the
// iterated value.
fn main() {
    let _s = rillow::stream! {
        for await x in 5 {
            yield x;
        }
    };
}
