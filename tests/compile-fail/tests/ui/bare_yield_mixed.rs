// A bare `yield` (which yields `()`) in a body that also yields integers:
// the error points at the bare `yield`.
fn main() {
    let _s = rillow::stream! {
        yield 1;
        yield;
    };
}
