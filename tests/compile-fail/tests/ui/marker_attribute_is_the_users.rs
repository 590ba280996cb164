// Only a loop written `for await` is consumed as a stream: an attribute that
// a user names `await_` is theirs, and rustc reports it as unknown, as it
// would outside the macro.
fn main() {
    let _s = rillow::stream! {
        #[await_]
        for x in futures::stream::iter([1]) {
            yield x;
        }
    };
}
