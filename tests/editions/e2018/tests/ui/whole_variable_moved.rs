// In 2018 an `async move` block takes the whole variable whose field it
// uses, so the other field cannot be used after it: the same error for the
// stream's body as for the block written by hand.
struct Pair {
    used: String,
    other: String,
}

fn pair() -> Pair {
    Pair {
        used: "a".to_owned(),
        other: "b".to_owned(),
    }
}

fn main() {
    let p = pair();
    let s = rillow::stream! {
        yield p.used.len();
    };
    drop(p.other);
    drop(s);

    let q = pair();
    let block = async move { q.used.len() };
    drop(q.other);
    drop(block);
}
