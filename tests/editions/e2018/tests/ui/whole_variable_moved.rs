// In 2018 an `async move` block takes the whole variable whose field it
// uses, so the other field cannot be used after it: the same error for the
// stream's body as for the block written by hand.
struct Pair {
    used: String,
    other: String,
}

fn main() {
    let p = Pair { used: "a".to_owned(), other: "b".to_owned() };
    let s = rillow::stream! {
        yield p.used.len();
    };
    drop(p.other);
    drop(s);

    let q = Pair { used: "a".to_owned(), other: "b".to_owned() };
    let block = async move { q.used.len() };
    drop(q.other);
    drop(block);
}
