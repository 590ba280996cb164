// A syntax error in a `stream_fn!` body is reported by the `stream!`
// invocation the function's body becomes: the same message at the same token
// as for the same body in the bang macro (`by_hand`), a body that begins as
// a struct literal's fields included.
rillow::stream_fn! {
    (item = u32)
    async fn missing_semicolon(n: u32) {
        let x = n yield x;
    }
}

fn by_hand(n: u32) {
    let _ = rillow::stream! {
        let x = n yield x;
    };
}

rillow::stream_fn! {
    (item = u32)
    async fn fields() {
        a: u32
    }
}

fn fields_by_hand() {
    let _ = rillow::stream! {
        a: u32
    };
}

fn main() {}
