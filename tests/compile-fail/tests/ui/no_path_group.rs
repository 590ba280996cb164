// The first token tree must be the group holding the runtime path.
fn main() {
    let _s = rillow_macros::stream_inner!(x);
}
