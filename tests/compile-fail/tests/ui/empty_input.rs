// An invocation without even the runtime path group aborts the expansion.
fn main() {
    let _s = rillow_macros::stream_inner!();
}
