// A token missing after the end of a line or of a name: the error points
// just after the token before it, where rustc points for the same code
// written in a function.
fn main() {
    let _s = rillow::stream! {
        let x = 1
        let y = x + 1;
        yield y;
    };
    let _t = rillow::stream! {
        fn helper {}
        yield 1;
    };
}
