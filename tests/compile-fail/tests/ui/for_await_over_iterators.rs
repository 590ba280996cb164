// `for await` over values that are iterators or numbers, not streams: one
// error for each loop, at what it iterates, saying what it needs.
fn main() {
    let v = vec![1, 2];
    let _s = rillow::stream! {
        for await x in vec![1, 2] {
            yield x;
        }
        for await x in v.len() {
            yield x;
        }
    };
}
