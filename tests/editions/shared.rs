//! Cases shared by the edition tests: stream bodies whose behaviour depends on
//! the edition they are written in, each beside the same code written by hand
//! without the macros. This file is a module of each edition's test crate,
//! so it is compiled in that crate's edition; it uses nothing that 2015 lacks
//! (the hand-written code is in plain functions, whose body blocks follow the
//! same rules as an `async` block's).

use std::cell::RefCell;
use std::rc::Rc;

use futures::executor::block_on;
use futures::stream::{Stream, StreamExt};

/// What a run did, in order: drops, and the marks of the code that ran.
pub type Log = Rc<RefCell<Vec<&'static str>>>;

/// Writes its name to the log when it is dropped.
pub struct Noisy {
    name: &'static str,
    log: Log,
}

impl Noisy {
    /// A value named `name` that logs to `log`.
    pub fn new(name: &'static str, log: &Log) -> Noisy {
        Noisy {
            name,
            log: Rc::clone(log),
        }
    }

    /// Writes "mark" to the log (the code using the value ran) and gives the
    /// length of the name.
    pub fn mark(&self) -> usize {
        self.log.borrow_mut().push("mark");
        self.name.len()
    }

    /// Marks the log, as `mark` does, and gives nothing.
    pub fn touch(&self) {
        self.mark();
    }

    /// Marks the log and finds nothing, or fails with the name.
    pub fn find(&self, fail: bool) -> Result<Option<usize>, String> {
        self.mark();
        if fail {
            Err(self.name.to_owned())
        } else {
            Ok(None)
        }
    }
}

impl Drop for Noisy {
    fn drop(&mut self) {
        self.log.borrow_mut().push(self.name);
    }
}

/// Writes `what` to the log.
pub fn note(log: &Log, what: &'static str) {
    log.borrow_mut().push(what);
}

/// Every item of a stream.
pub fn items<S: Stream>(s: S) -> Vec<S::Item> {
    block_on(s.collect())
}

/// What `f` logs.
fn logged<F: FnOnce(&Log)>(f: F) -> Vec<&'static str> {
    let log = Log::default();
    f(&log);
    log.take()
}

/// One body: what it logs through the stream and by hand, and what it must
/// log in the editions before and from the one that changed it.
pub struct Case {
    pub name: &'static str,
    /// The log of the stream, then the log of the hand-written code.
    pub run: fn() -> (Vec<&'static str>, Vec<&'static str>),
    /// The edition whose rules change the log.
    pub changes_in: u32,
    pub before: &'static [&'static str],
    pub from: &'static [&'static str],
}

impl Case {
    /// The log the case must have in `edition`.
    pub fn expected(&self, edition: u32) -> &'static [&'static str] {
        if edition < self.changes_in {
            self.before
        } else {
            self.from
        }
    }
}

/// `body_tail` by hand. The tail expression, without `;`, is what is tested.
#[allow(clippy::semicolon_if_nothing_returned)]
fn body_tail_by_hand(log: &Log) {
    let _local = Noisy::new("local", log);
    Noisy::new("temp", log).touch()
}

/// The temporaries of the body's tail expression drop after its locals
/// before 2024, and first from 2024 on.
fn body_tail() -> (Vec<&'static str>, Vec<&'static str>) {
    let streamed = logged(|log| {
        let s = rillow::stream! {
            yield 0;
            let _local = Noisy::new("local", log);
            Noisy::new("temp", log).touch()
        };
        assert_eq!(items(s), [0]);
    });
    (streamed, logged(body_tail_by_hand))
}

/// `yield_tail` by hand: the value sent by the tail expression.
#[allow(clippy::semicolon_if_nothing_returned)]
fn yield_tail_by_hand(log: &Log) {
    let mut sent = Vec::new();
    let _local = Noisy::new("local", log);
    sent.push(Noisy::new("temp", log).mark())
}

/// A `yield` as the body's tail: the value's temporaries drop as those of a
/// tail expression.
fn yield_tail() -> (Vec<&'static str>, Vec<&'static str>) {
    let streamed = logged(|log| {
        let s = rillow::stream! {
            let _local = Noisy::new("local", log);
            yield Noisy::new("temp", log).mark()
        };
        assert_eq!(items(s), [4]);
    });
    (streamed, logged(yield_tail_by_hand))
}

/// `if_let_scrutinee` by hand, the value found kept where the stream yields it.
fn if_let_scrutinee_by_hand(log: &Log) -> Result<Vec<usize>, String> {
    let mut found = Vec::new();
    if let Some(n) = Noisy::new("scrutinee", log).find(false)? {
        found.push(n);
    } else {
        note(log, "else");
    }
    Ok(found)
}

/// The temporaries of an `if let` scrutinee that holds a lowered `?` drop at
/// the end of the `if let` before 2024, and before its `else` from 2024 on.
fn if_let_scrutinee() -> (Vec<&'static str>, Vec<&'static str>) {
    let streamed = logged(|log| {
        let s = rillow::try_stream! {
            if let Some(n) = Noisy::new("scrutinee", log).find(false)? {
                yield n;
            } else {
                note(log, "else");
            }
        };
        let found: Vec<Result<usize, String>> = items(s);
        assert!(found.is_empty());
    });
    let hand = logged(|log| assert_eq!(if_let_scrutinee_by_hand(log), Ok(Vec::new())));
    (streamed, hand)
}

/// `closure_capture` by hand.
fn closure_capture_by_hand(log: &Log) {
    let pair = (Noisy::new("first", log), Noisy::new("second", log));
    let first = move || pair.0.mark();
    assert_eq!(first(), 5);
    drop(first);
    note(log, "closure dropped");
}

/// A `move` closure in the body captures the whole variable before 2021,
/// and only the field it uses from 2021 on.
fn closure_capture() -> (Vec<&'static str>, Vec<&'static str>) {
    let streamed = logged(|log| {
        let s = rillow::stream! {
            let pair = (Noisy::new("first", log), Noisy::new("second", log));
            let first = move || pair.0.mark();
            yield first();
            drop(first);
            note(log, "closure dropped");
        };
        assert_eq!(items(s), [5]);
    });
    (streamed, logged(closure_capture_by_hand))
}

/// The name of the type that `f` returns.
fn return_type<R, F: FnOnce() -> R>(_: &F) -> &'static str {
    std::any::type_name::<R>()
}

/// The name of the item type of `s`, which this call leaves as it is.
fn item_type<S: Stream>(_: &S) -> &'static str {
    std::any::type_name::<S::Item>()
}

/// A body without `yield` whose item type nothing names has the type that a
/// closure which diverges returns when nothing names that either: rustc's
/// fallback for `!`, which is `()` before 2024 and `!` from 2024 on.
fn unnamed_item_type() -> (Vec<&'static str>, Vec<&'static str>) {
    let log = Log::default();
    let in_stream = &log;
    let s = rillow::stream! {
        note(in_stream, "ran");
    };
    let streamed = item_type(&s);
    assert!(items(s).is_empty());
    assert_eq!(*log.borrow(), ["ran"]);
    let diverges = || unreachable!("never called");
    (vec![streamed], vec![return_type(&diverges)])
}

/// The cases.
pub const CASES: &[Case] = &[
    Case {
        name: "body tail",
        run: body_tail,
        changes_in: 2024,
        before: &["mark", "local", "temp"],
        from: &["mark", "temp", "local"],
    },
    Case {
        name: "yield as the tail",
        run: yield_tail,
        changes_in: 2024,
        before: &["mark", "local", "temp"],
        from: &["mark", "temp", "local"],
    },
    Case {
        name: "if let scrutinee",
        run: if_let_scrutinee,
        changes_in: 2024,
        before: &["mark", "else", "scrutinee"],
        from: &["mark", "scrutinee", "else"],
    },
    Case {
        name: "closure capture",
        run: closure_capture,
        changes_in: 2021,
        before: &["mark", "first", "second", "closure dropped"],
        from: &["mark", "first", "closure dropped", "second"],
    },
    Case {
        name: "item type of a body without yield",
        run: unnamed_item_type,
        changes_in: 2024,
        before: &["()"],
        from: &["!"],
    },
];

/// Runs every case in `edition`: the stream logs what the hand-written code
/// logs, and that is what the edition's rules say; and the lint surface
/// yields what it should.
pub fn check_all(edition: u32) {
    for case in CASES {
        let (streamed, by_hand) = (case.run)();
        assert_eq!(
            streamed, by_hand,
            "{}: stream and hand-written code differ",
            case.name
        );
        assert_eq!(
            streamed,
            case.expected(edition),
            "{} in {}",
            case.name,
            edition
        );
    }
    let mut expected: Vec<Result<i32, String>> =
        LINT_SURFACE_ITEMS.iter().map(|n| Ok(*n)).collect();
    expected.push(Err(parse("x").unwrap_err()));
    assert_eq!(lint_surface(), expected);
    check_named_item_types();
}

/// A stream of `u32` without `yield`.
fn no_yield_u32() -> impl Stream<Item = u32> {
    rillow::stream! {}
}

/// A stream of results whose only item is the error of `parse(text)`, if
/// any: a `?` and no `yield`.
fn only_question_mark(text: &'static str) -> impl Stream<Item = Result<u8, String>> {
    rillow::try_stream! {
        parse(text)?;
    }
}

/// The same in the plain form, which sends the error as it is.
fn only_question_mark_plain(text: &'static str) -> impl Stream<Item = Result<u8, String>> {
    rillow::stream! {
        parse(text)?;
    }
}

/// A body without `yield` has the item type that the code around it names
/// (a function's return type, a `let` with the stream type), in every
/// edition: the same items as a stream of that type written by hand.
fn check_named_item_types() {
    assert_eq!(
        items(no_yield_u32()),
        items(futures::stream::empty::<u32>())
    );
    for text in ["x", "1"] {
        let by_hand: Vec<Result<u8, String>> = parse(text).err().map(Err).into_iter().collect();
        assert_eq!(items(only_question_mark(text)), by_hand, "{text}");
        assert_eq!(items(only_question_mark_plain(text)), by_hand, "{text}");
    }
    assert_eq!(items(only_question_mark("x")).len(), 1);
    let log = Log::default();
    let in_stream = &log;
    let named: rillow::Rillow<&str, _> = rillow::stream! {
        note(in_stream, "ran");
    };
    let by_hand: Vec<&str> = Vec::new();
    assert_eq!(items(named), by_hand);
    assert_eq!(*log.borrow(), ["ran"]);
}

/// Evaluates each expression as a statement, as a macro of the user's would.
macro_rules! each {
    ($($e:expr),*) => {
        $($e;)*
    };
}

/// The number in `s`, or the parser's message.
fn parse(s: &str) -> Result<i32, String> {
    s.parse()
        .map_err(|e: std::num::ParseIntError| e.to_string())
}

/// A body with the shapes whose lowerings lints look at: a `?` as a
/// statement, a condition, a scrutinee and a `let` initializer, `yield` and
/// `for await` as the tail of a block, `yield` inside a macro's tokens. The
/// lint run of scripts/test.sh (clippy, pedantic, warnings denied) checks
/// that the generated code adds no warning to it in any edition.
pub fn lint_surface() -> Vec<Result<i32, String>> {
    let s = rillow::try_stream! {
        parse("1")?;
        let two = parse("2")?;
        if parse("3")? > two {
            yield two;
        }
        match parse("4")? {
            4 => yield 4,
            other => yield -other,
        }
        for await x in futures::stream::iter(vec![5, 6]) {
            if x == 5 {
                yield x
            } else {
                yield parse(&x.to_string())?
            }
        }
        each!(yield 7, yield 8);
        for x in 9..11 {
            for await y in futures::stream::iter(vec![x]) {
                yield y;
            }
        }
        parse("x")?;
        yield 11;
    };
    items(s)
}

/// What `lint_surface` yields.
pub const LINT_SURFACE_ITEMS: &[i32] = &[2, 4, 5, 6, 7, 8, 9, 10];
