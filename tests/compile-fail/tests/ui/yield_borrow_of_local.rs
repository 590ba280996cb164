// Yielding a borrow of a variable the body owns: the item would outlive it,
// as in the same `async move` block by hand.
fn main() {
    let _s = rillow::stream! {
        let local = String::from("item");
        yield local.as_str();
    };
}
