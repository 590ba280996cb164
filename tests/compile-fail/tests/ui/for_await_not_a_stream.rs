// `for await` over a value that is not a stream: one error, at the
// iterated value, saying what `for await` needs.
fn main() {
    let _s = rillow::stream! {
        for await x in 5 {
            yield x;
        }
    };
}
