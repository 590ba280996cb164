// Calling a `StreamExt` method without importing the trait: rustc names the
// trait to import, at the call.
use futures::executor::block_on;
use futures::Stream;

fn numbers() -> impl Stream<Item = i32> {
    rillow::stream! {
        yield 1;
    }
}

fn main() {
    let _items: Vec<i32> = block_on(numbers().collect());
}
