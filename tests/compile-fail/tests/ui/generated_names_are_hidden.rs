// The bindings and the label that the expansion makes are hygienic: the
// body cannot name them, wherever their tokens now stand.
fn main() {
    let _s = rillow::stream! {
        yield 1;
        let _tx = &__yield_tx;
        for await x in futures::stream::iter([1]) {
            let _pinned = &__pinned;
            if x > 0 {
                break '__rillow_private_check_scope;
            }
        }
    };
}
