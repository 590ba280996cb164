// Mistakes in `stream_fn!` and `try_stream_fn!`, each reported at the
// user's tokens.

rillow::stream_fn! {
    ()
    async fn missing_item() {
        yield 1;
    }
}

rillow::try_stream_fn! {
    (ok = u32)
    async fn missing_error() {
        yield 1;
    }
}

rillow::stream_fn! {
    (item = u32)
    fn not_async() {
        yield 1;
    }
}

rillow::stream_fn! {
    (item = u32)
    async fn return_type() -> u32 {
        yield 1;
    }
}

rillow::stream_fn! {
    (item = u32, bufferd)
    async fn unknown_option() {
        yield 1;
    }
}

rillow::stream_fn! {
    (item = u32, item = u64)
    async fn repeated_option() {
        yield 1;
    }
}

rillow::stream_fn! {
    (item = u32)
    struct NotAFunction;
}

fn main() {}
