//! Captures of a stream body beside the same statements in an `async move`
//! block written by hand, for the edition crates that have `async` (2018 on):
//! the body's block captures as that block does, whole variables in 2018 and
//! only the fields it uses from 2021 on. A module of each such test crate,
//! compiled in that crate's edition, beside `shared.rs`.

use futures::executor::block_on;

use super::shared::{self, Log, Noisy};

/// What `f` logs.
fn logged<F: FnOnce(&Log)>(f: F) -> Vec<&'static str> {
    let log = Log::default();
    f(&log);
    log.take()
}

/// A body that uses one field of a pair from outside: the stream, and the
/// same statement in an `async move` block by hand. The other field drops
/// with the block when the block took the whole pair, else at the end of the
/// scope that holds the pair.
fn field_of_a_pair() -> (Vec<&'static str>, Vec<&'static str>) {
    let streamed = logged(|log| {
        let pair = (Noisy::new("first", log), Noisy::new("second", log));
        let s = rillow::stream! {
            yield pair.0.mark();
        };
        assert_eq!(shared::items(s), [5]);
        shared::note(log, "body dropped");
    });
    let by_hand = logged(|log| {
        let pair = (Noisy::new("first", log), Noisy::new("second", log));
        let body = async move { pair.0.mark() };
        assert_eq!(block_on(body), 5);
        shared::note(log, "body dropped");
    });
    (streamed, by_hand)
}

/// A body that uses a field of a field: the stream takes the innermost
/// place it uses from 2021 on, as the block does.
fn nested_field() -> (Vec<&'static str>, Vec<&'static str>) {
    let streamed = logged(|log| {
        let nested = (
            (Noisy::new("inner", log), Noisy::new("sibling", log)),
            Noisy::new("outer", log),
        );
        let s = rillow::stream! {
            yield (nested.0).0.mark();
        };
        assert_eq!(shared::items(s), [5]);
        shared::note(log, "body dropped");
    });
    let by_hand = logged(|log| {
        let nested = (
            (Noisy::new("inner", log), Noisy::new("sibling", log)),
            Noisy::new("outer", log),
        );
        let body = async move { (nested.0).0.mark() };
        assert_eq!(block_on(body), 5);
        shared::note(log, "body dropped");
    });
    (streamed, by_hand)
}

/// One body: its log through the stream and by hand, and the log before
/// 2021 and from 2021 on.
struct Case {
    name: &'static str,
    run: fn() -> (Vec<&'static str>, Vec<&'static str>),
    before_2021: &'static [&'static str],
    from_2021: &'static [&'static str],
}

const CASES: &[Case] = &[
    Case {
        name: "field of a pair",
        run: field_of_a_pair,
        before_2021: &["mark", "first", "second", "body dropped"],
        from_2021: &["mark", "first", "body dropped", "second"],
    },
    Case {
        name: "field of a field",
        run: nested_field,
        before_2021: &["mark", "inner", "sibling", "outer", "body dropped"],
        from_2021: &["mark", "inner", "body dropped", "sibling", "outer"],
    },
];

/// Runs every case in `edition`: the stream logs what the `async move` block
/// logs, and that is what the edition's capture rules say.
pub fn check_all(edition: u32) {
    for case in CASES {
        let (streamed, by_hand) = (case.run)();
        assert_eq!(
            streamed, by_hand,
            "{}: stream and async block differ",
            case.name
        );
        let expected = if edition < 2021 {
            case.before_2021
        } else {
            case.from_2021
        };
        assert_eq!(streamed, expected, "{} in {}", case.name, edition);
    }
}
