// A `yield` inside a macro's tokens whose value does not parse reports the
// error there, and the rest of the expansion still happens.
fn main() {
    let _s = rillow::stream! {
        println!("{}", yield 1 +);
    };
}
