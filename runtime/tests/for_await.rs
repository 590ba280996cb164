//! `for await` loops through rustc and the runtime, each checked against the
//! same loop written as a plain `for` over an iterator: labels on the loop
//! (`continue` and `break`, nested labelled loops) and the lifetime of the
//! temporaries in the iterated expression.

// Generated code must not make a user's crate warn.
#![deny(warnings)]

use std::cell::RefCell;

use futures::executor::block_on;
use futures::stream::{self, Stream, StreamExt};
use rillow::stream;

/// Collects every item of a stream.
fn collect<S: Stream>(s: S) -> Vec<S::Item> {
    block_on(s.collect())
}

#[test]
fn labelled_continue_and_break_in_nested_for_await_loops() {
    let awaited = stream! {
        'outer: for await x in stream::iter(1..=5) {
            'inner: for await y in stream::iter(1..=5) {
                if y > x { continue 'outer; }
                if x == 4 { break 'inner; }
                if x * y == 10 { break 'outer; }
                if (x + y) % 3 == 0 { continue; }
                yield (x, y);
            }
            yield (x, 0);
        }
        yield (-1, -1);
    };
    let mut plain = Vec::new();
    'outer: for x in 1..=5 {
        'inner: for y in 1..=5 {
            if y > x {
                continue 'outer;
            }
            if x == 4 {
                break 'inner;
            }
            if x * y == 10 {
                break 'outer;
            }
            if (x + y) % 3 == 0 {
                continue;
            }
            plain.push((x, y));
        }
        plain.push((x, 0));
    }
    plain.push((-1, -1));
    assert_eq!(collect(awaited), plain);
    // The labels did something: the loops left early, and `(4, 0)` is
    // reached only through `break 'inner`.
    assert_eq!(plain, [(1, 1), (2, 2), (3, 1), (3, 2), (4, 0), (-1, -1)]);
}

#[test]
fn labels_shared_between_for_await_and_other_loops() {
    let awaited = stream! {
        'rows: for row in 0..4 {
            let mut n = 0;
            'cells: loop {
                n += 1;
                'items: for await item in stream::iter(vec![row * 10, row * 10 + 1, row * 10 + 2]) {
                    let found = 'check: {
                        if item % 10 == 2 { break 'check true; }
                        false
                    };
                    if found && row == 1 { continue 'rows; }
                    if found { break 'cells; }
                    if item == 30 { break 'rows; }
                    if n == 1 && item % 10 == 1 { continue 'cells; }
                    if item == 0 { continue 'items; }
                    yield (row, n, item);
                }
            }
            yield (row, n, -1);
        }
    };
    let mut plain = Vec::new();
    'rows: for row in 0..4 {
        let mut n = 0;
        'cells: loop {
            n += 1;
            'items: for item in vec![row * 10, row * 10 + 1, row * 10 + 2] {
                let found = 'check: {
                    if item % 10 == 2 {
                        break 'check true;
                    }
                    false
                };
                if found && row == 1 {
                    continue 'rows;
                }
                if found {
                    break 'cells;
                }
                if item == 30 {
                    break 'rows;
                }
                if n == 1 && item % 10 == 1 {
                    continue 'cells;
                }
                if item == 0 {
                    continue 'items;
                }
                plain.push((row, n, item));
            }
        }
        plain.push((row, n, -1));
    }
    assert_eq!(collect(awaited), plain);
    // Every label was taken: row 1 has no end marker (`continue 'rows`), the
    // first pass of a row stops at its second item (`continue 'cells`), and
    // row 3 ends everything (`break 'rows`).
    assert_eq!(
        plain,
        [
            (0, 2, 1),
            (0, 2, -1),
            (1, 1, 10),
            (1, 2, 10),
            (1, 2, 11),
            (2, 1, 20),
            (2, 2, 20),
            (2, 2, 21),
            (2, 2, -1),
        ]
    );
}

/// A stream of the characters of `text`, borrowing it.
fn chars(text: &str) -> impl Stream<Item = char> + '_ {
    stream::iter(text.chars())
}

#[test]
fn temporaries_of_the_iterated_expression_live_through_the_loop() {
    let awaited = stream! {
        for await c in chars(&String::from("ab")) {
            yield c;
        }
        for await c in chars(&format!("{}", 12)) {
            yield c;
        }
    };
    let mut plain = Vec::new();
    for c in String::from("ab").chars() {
        plain.push(c);
    }
    for c in format!("{}", 12).chars() {
        plain.push(c);
    }
    assert_eq!(collect(awaited), plain);
}

#[test]
fn temporaries_borrowing_locals_in_a_loop_that_ends_a_block() {
    // The loops are the last statement of a block and of the body; their
    // temporaries (the `Ref` guards) borrow locals of that block.
    let awaited = stream! {
        let mut sum = 0;
        {
            let cell = RefCell::new(vec![1, 2, 3]);
            for await x in stream::iter(cell.borrow().clone()) {
                sum += x;
            }
        }
        yield sum;
        let cell = RefCell::new(vec![4, 5]);
        for await x in stream::iter(cell.borrow().iter().copied()) {
            yield x;
        }
    };
    let mut plain = Vec::new();
    let mut sum = 0;
    {
        let cell = RefCell::new(vec![1, 2, 3]);
        for x in cell.borrow().clone() {
            sum += x;
        }
    }
    plain.push(sum);
    let cell = RefCell::new(vec![4, 5]);
    for x in cell.borrow().iter().copied() {
        plain.push(x);
    }
    assert_eq!(collect(awaited), plain);
}

/// A value that records its drop in a shared log.
struct Noisy<'a> {
    name: &'static str,
    log: &'a RefCell<Vec<String>>,
}

impl<'a> Noisy<'a> {
    fn new(name: &'static str, log: &'a RefCell<Vec<String>>) -> Self {
        Noisy { name, log }
    }

    /// The numbers 1 and 2, and a record of the call.
    fn numbers(&self) -> std::vec::IntoIter<i32> {
        self.log.borrow_mut().push(format!("{} numbers", self.name));
        vec![1, 2].into_iter()
    }
}

impl Drop for Noisy<'_> {
    fn drop(&mut self) {
        self.log.borrow_mut().push(format!("drop {}", self.name));
    }
}

#[test]
fn temporaries_drop_when_the_loop_ends_as_with_for() {
    let record = |log: &RefCell<Vec<String>>, text: String| log.borrow_mut().push(text);
    let awaited_log = RefCell::new(Vec::new());
    let log = &awaited_log;
    let awaited = stream! {
        let _local = Noisy::new("local", log);
        for await x in stream::iter(Noisy::new("temporary", log).numbers()) {
            record(log, format!("item {x}"));
            yield x;
        }
        record(log, "after".to_owned());
        // The loop ends a block: its temporary still drops with the loop,
        // before the block's locals.
        {
            let _inner = Noisy::new("inner", log);
            for await x in stream::iter(Noisy::new("tail temporary", log).numbers()) {
                record(log, format!("tail item {x}"));
            }
        }
        record(log, "tail done".to_owned());
    };
    assert_eq!(collect(awaited), [1, 2]);

    let plain_log = RefCell::new(Vec::new());
    let log = &plain_log;
    {
        let _local = Noisy::new("local", log);
        for x in Noisy::new("temporary", log).numbers() {
            record(log, format!("item {x}"));
        }
        record(log, "after".to_owned());
        {
            let _inner = Noisy::new("inner", log);
            for x in Noisy::new("tail temporary", log).numbers() {
                record(log, format!("tail item {x}"));
            }
        }
        record(log, "tail done".to_owned());
    }
    assert_eq!(awaited_log.into_inner(), plain_log.into_inner());
}

/// The items of an iterator, as an iterator and as a stream, recording its
/// drop in a shared log.
struct Logged<'a> {
    name: &'static str,
    items: std::vec::IntoIter<i32>,
    log: &'a RefCell<Vec<String>>,
}

impl Stream for Logged<'_> {
    type Item = i32;

    fn poll_next(
        self: std::pin::Pin<&mut Self>,
        _: &mut std::task::Context<'_>,
    ) -> std::task::Poll<Option<i32>> {
        std::task::Poll::Ready(self.get_mut().items.next())
    }
}

impl Iterator for Logged<'_> {
    type Item = i32;

    fn next(&mut self) -> Option<i32> {
        self.items.next()
    }
}

impl Drop for Logged<'_> {
    fn drop(&mut self) {
        self.log.borrow_mut().push(format!("drop {}", self.name));
    }
}

#[test]
fn the_stream_drops_when_the_loop_ends_as_the_iterator_of_for() {
    let record = |log: &RefCell<Vec<String>>, text: String| log.borrow_mut().push(text);
    let logged = |name, temporary: &Noisy<'_>, log| Logged {
        name,
        items: temporary.numbers(),
        log,
    };
    let awaited_log = RefCell::new(Vec::new());
    let log = &awaited_log;
    let awaited = stream! {
        let _local = Noisy::new("local", log);
        // The stream drops after the loop's last iteration, before the
        // temporary of the iterated expression.
        for await x in logged("stream", &Noisy::new("temporary", log), log) {
            record(log, format!("item {x}"));
            yield x;
        }
        record(log, "after".to_owned());
        {
            let _inner = Noisy::new("inner", log);
            for await x in logged("tail stream", &Noisy::new("tail temporary", log), log) {
                record(log, format!("tail item {x}"));
            }
        }
        record(log, "tail done".to_owned());
    };
    assert_eq!(collect(awaited), [1, 2]);

    let plain_log = RefCell::new(Vec::new());
    let log = &plain_log;
    {
        let _local = Noisy::new("local", log);
        for x in logged("stream", &Noisy::new("temporary", log), log) {
            record(log, format!("item {x}"));
        }
        record(log, "after".to_owned());
        {
            let _inner = Noisy::new("inner", log);
            for x in logged("tail stream", &Noisy::new("tail temporary", log), log) {
                record(log, format!("tail item {x}"));
            }
        }
        record(log, "tail done".to_owned());
    }
    let plain = plain_log.into_inner();
    assert!(plain.contains(&"drop stream".to_owned()));
    assert_eq!(awaited_log.into_inner(), plain);
}

/// A countdown from `n` to 1, built with a struct literal.
struct Countdown {
    n: u32,
}

impl Stream for Countdown {
    type Item = u32;

    fn poll_next(
        mut self: std::pin::Pin<&mut Self>,
        _: &mut std::task::Context<'_>,
    ) -> std::task::Poll<Option<u32>> {
        let n = self.n;
        self.n = n.saturating_sub(1);
        std::task::Poll::Ready((n > 0).then_some(n))
    }
}

impl Iterator for Countdown {
    type Item = u32;

    fn next(&mut self) -> Option<u32> {
        let n = self.n;
        self.n = n.saturating_sub(1);
        (n > 0).then_some(n)
    }
}

/// The items of `$s` through `for await`, and through a plain `for`: a
/// struct literal passed as `$s` is allowed in both.
macro_rules! both_ways {
    ($s:expr) => {{
        let awaited = stream! {
            for await x in $s {
                yield x;
            }
        };
        let mut plain = Vec::new();
        for x in $s {
            plain.push(x);
        }
        (collect(awaited), plain)
    }};
}

#[test]
fn iterated_struct_literal_from_a_macro_fragment() {
    let (awaited, plain) = both_ways!(Countdown { n: 3 });
    assert_eq!(awaited, plain);
    assert_eq!(plain, [3, 2, 1]);
}

#[test]
fn for_await_ending_a_range_in_a_head() {
    // `..for x in xs { .. }` as a `match` scrutinee: the loop is the end of
    // a range, which a block at that place would not be.
    let streamed = stream! {
        let mut seen = Vec::new();
        match ..for await x in stream::iter([1, 2]) { seen.push(x); } {
            core::ops::RangeTo { end: () } => seen.push(0),
        }
        yield seen;
    };
    let mut by_hand = Vec::new();
    match ..for x in [1, 2] { by_hand.push(x); } {
        core::ops::RangeTo { end: () } => by_hand.push(0),
    }
    assert_eq!(collect(streamed), [by_hand]);
}
