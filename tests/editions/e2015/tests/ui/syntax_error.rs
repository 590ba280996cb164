// A body that does not parse gives the parser's message at the offending
// token in a 2015 crate too, where `::core` would name the crate root.
fn main() {
    let _s = rillow::stream! {
        let async = 1;
        let x = async + ;
        yield x;
    };
}
