// `.await` on a value that is not a future: the same error as in an `async`
// block written by hand, at the `.await`.
fn main() {
    let _s = rillow::stream! {
        let x = 5.await;
        yield x;
    };
}
