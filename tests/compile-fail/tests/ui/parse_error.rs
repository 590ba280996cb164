// A body that does not parse: the parser's message, at the offending token.
fn main() {
    let _s = rillow::stream! {
        let x = 1;
        let y = x + ;
        yield y;
    };
}
