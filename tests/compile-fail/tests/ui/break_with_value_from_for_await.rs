// A `break` with a value out of a `for await` loop: rejected as out of a
// `for` loop by hand, at the `break`; a `loop` inside it takes one.
fn main() {
    let _s = rillow::stream! {
        let s = futures::stream::iter([1, 2]);
        'outer: for await x in s {
            let _inner = loop {
                break x;
            };
            if x > 1 {
                break 5;
            }
            while x > 0 {
                break 'outer x;
            }
        }
        yield 0;
    };
}
