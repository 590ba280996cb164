// `?` in `stream!` before any `yield`, in a stream whose items the function's
// return type names: one error, at the `?`, that says what `?` yields.
use futures::Stream;

fn parse(s: &str) -> Result<i32, std::num::ParseIntError> {
    s.parse()
}

fn numbers() -> impl Stream<Item = i32> {
    rillow::stream! {
        let n = parse("1")?;
        yield n;
    }
}

fn main() {
    let _s = numbers();
}
