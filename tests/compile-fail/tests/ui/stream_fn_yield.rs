// A `yield` of another type than the item: rustc reports the mismatch at
// the `item = u32` of the options, as it reports the same stream written by
// hand (`by_hand`) at its return type. (The file's name is kept short: the
// message names the body's async block by it, and a longer name makes rustc
// shorten the type and write it out to a file whose name differs between
// checkouts.)
use futures::Stream;

rillow::stream_fn! {
    (item = u32)
    async fn words() {
        yield "x";
    }
}

fn by_hand() -> impl Stream<Item = u32> {
    rillow::stream! {
        yield "x";
    }
}

fn main() {
    let _ = (words(), by_hand());
}
