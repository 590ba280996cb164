// An `Rc` held across a `yield` makes the stream `!Send`: reported where a
// `Send` stream is needed, as for the same stream written by hand.

use std::rc::Rc;

rillow::stream_fn! {
    (item = u32)
    async fn counts() {
        let shared = Rc::new(1);
        yield *shared;
        yield *shared + 1;
    }
}

fn spawn<T: Send>(_: T) {}

fn main() {
    spawn(counts());
}
