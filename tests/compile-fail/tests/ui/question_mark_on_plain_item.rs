// `?` in `stream!` sends the error as an item; after `yield 1` the items are
// integers, and the error points at the `?`.
fn parse(s: &str) -> Result<i32, std::num::ParseIntError> {
    s.parse()
}

fn main() {
    let _s = rillow::stream! {
        yield 1;
        let n = parse("2")?;
        yield n;
    };
}
