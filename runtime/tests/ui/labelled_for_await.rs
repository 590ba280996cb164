// A label in front of `for await` is not supported: the marker lands between
// the label and `for`, and the loop does not parse. The marker is made by
// the macro, so the error points at the invocation.
fn main() {
    let _s = rillow::stream! {
        'outer: for await x in futures::stream::iter([1]) {
            yield x;
        }
    };
}
