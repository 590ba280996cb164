//! Time per item of `stream!` and `try_stream!` against a hand-written
//! `Stream`, `futures::stream::unfold` and `futures::stream::iter`, measured
//! side by side in one run; the stack that a stream of 1 MiB items needs.
//!
//! Every stream is drained with `StreamExt::next` under
//! `futures::executor::block_on`, pinned on the stack. Four scenarios, each
//! with its own baselines:
//!
//! - `count`: `u64` items from a counter;
//! - `pipeline`: a stream consuming a counter with `for await` and yielding
//!   `x * 2` (`unfold(..).map(..)`, `iter(..).map(..)` and a hand-written map
//!   as baselines);
//! - `kib`: 1 KiB items, moved (the item type is not `Clone`);
//! - `wake`: the producer awaits a future that is pending once (waking its
//!   task) before every item.
//!
//! Usage:
//!
//! - `rillow-runtime-bench [--items N] [--rounds R] [--only SCENARIO[/STREAM]] [--tsv]`:
//!   times the rows (each figure the best of R rounds; the rounds run every
//!   stream in turn), as a table or as tab-separated lines
//!   (`scenario, stream, role, ns per item`);
//! - `--list`: the rows, as `scenario/stream`, the divisor of `--items`
//!   that gives the row's number of items, and the row's role;
//! - `--summarize UNIT LABEL=FILE...`: one table of the tab-separated results
//!   of several builds (the best figure of each row in each file), with the
//!   ratios of each build and the worst;
//! - `--stack`: the smallest thread stack on which each stream of 1 MiB items
//!   runs, found by running `--stack-probe NAME BYTES` in child processes.
//!
//! Features: `before` adds the rows of an older runtime (`rillow-before`);
//! `fewer-rows` leaves out the `try_stream!` and channel rows, `more-rows`
//! adds unrelated ones, and `apart-rows` gives the `for await` pipeline a
//! counter of its own instead of the `count` row's stream, so that the crate
//! is cut into code generation units differently while the rows measured
//! stay the same code; `nightly` (a nightly toolchain only) adds an
//! `async gen` block as the language's own generator.

use std::future::Future;
use std::hint::black_box;
use std::pin::{pin, Pin};
use std::process::{Command, Stdio};
use std::task::{Context, Poll};
use std::time::{Duration, Instant};

use futures::executor::block_on;
use futures::stream::{self, Stream, StreamExt};

/// A 1 KiB item that can only be moved.
pub struct Kib([u8; 1024]);

impl Kib {
    /// An item carrying `i` in its first and last bytes.
    #[inline]
    pub fn new(i: u64) -> Kib {
        let mut bytes = [0u8; 1024];
        bytes[..8].copy_from_slice(&i.to_le_bytes());
        bytes[1023] = i as u8;
        Kib(bytes)
    }

    /// The number the item carries, read from both ends.
    #[inline]
    pub fn value(&self) -> u64 {
        let mut head = [0u8; 8];
        head.copy_from_slice(&self.0[..8]);
        let v = u64::from_le_bytes(head);
        assert_eq!(v as u8, self.0[1023]);
        v
    }
}

/// A 1 MiB item that can only be moved, for the stack that streams need.
pub struct Mib([u8; 1 << 20]);

impl Mib {
    /// An item carrying `i` in its first and last bytes.
    #[inline]
    pub fn new(i: u64) -> Mib {
        let mut bytes = [0u8; 1 << 20];
        bytes[..8].copy_from_slice(&i.to_le_bytes());
        bytes[(1 << 20) - 1] = i as u8;
        Mib(bytes)
    }

    /// The number the item carries, read from both ends.
    #[inline]
    pub fn value(&self) -> u64 {
        let mut head = [0u8; 8];
        head.copy_from_slice(&self.0[..8]);
        let v = u64::from_le_bytes(head);
        assert_eq!(v as u8, self.0[(1 << 20) - 1]);
        v
    }
}

/// A future that is pending on its first poll (waking its task at once) and
/// ready on the second.
pub struct PendingOnce(bool);

impl PendingOnce {
    #[inline]
    pub fn new() -> Self {
        PendingOnce(false)
    }
}

impl Future for PendingOnce {
    type Output = ();

    #[inline]
    fn poll(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<()> {
        if self.0 {
            return Poll::Ready(());
        }
        self.0 = true;
        cx.waker().wake_by_ref();
        Poll::Pending
    }
}

// ---- hand-written streams ---------------------------------------------------

/// The numbers `0..n`.
struct Counter {
    i: u64,
    n: u64,
}

impl Stream for Counter {
    type Item = u64;

    #[inline]
    fn poll_next(mut self: Pin<&mut Self>, _: &mut Context<'_>) -> Poll<Option<u64>> {
        if self.i >= self.n {
            return Poll::Ready(None);
        }
        let i = self.i;
        self.i += 1;
        Poll::Ready(Some(i))
    }
}

/// Every item of a counter doubled.
struct Doubled(Counter);

impl Stream for Doubled {
    type Item = u64;

    #[inline]
    fn poll_next(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<Option<u64>> {
        Pin::new(&mut self.0)
            .poll_next(cx)
            .map(|x| x.map(|x| x * 2))
    }
}

/// 1 KiB items numbered `0..n`.
struct KibCounter(Counter);

impl Stream for KibCounter {
    type Item = Kib;

    #[inline]
    fn poll_next(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<Option<Kib>> {
        Pin::new(&mut self.0).poll_next(cx).map(|x| x.map(Kib::new))
    }
}

/// The numbers `0..n`, each after one `Pending` that wakes the task.
struct WakeCounter {
    counter: Counter,
    ready: bool,
}

impl Stream for WakeCounter {
    type Item = u64;

    #[inline]
    fn poll_next(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<Option<u64>> {
        if self.counter.i < self.counter.n && !self.ready {
            self.ready = true;
            cx.waker().wake_by_ref();
            return Poll::Pending;
        }
        self.ready = false;
        Pin::new(&mut self.counter).poll_next(cx)
    }
}

// ---- unfold and iter --------------------------------------------------------

fn unfold_count(n: u64) -> impl Stream<Item = u64> {
    stream::unfold(0, move |i| async move { (i < n).then(|| (i, i + 1)) })
}

fn unfold_pipeline(n: u64) -> impl Stream<Item = u64> {
    unfold_count(n).map(|x| x * 2)
}

fn unfold_kib(n: u64) -> impl Stream<Item = Kib> {
    stream::unfold(
        0,
        move |i| async move { (i < n).then(|| (Kib::new(i), i + 1)) },
    )
}

fn unfold_wake(n: u64) -> impl Stream<Item = u64> {
    stream::unfold(0, move |i| async move {
        if i >= n {
            return None;
        }
        PendingOnce::new().await;
        Some((i, i + 1))
    })
}

fn iter_count(n: u64) -> impl Stream<Item = u64> {
    stream::iter(0..n)
}

fn iter_pipeline(n: u64) -> impl Stream<Item = u64> {
    stream::iter(0..n).map(|x| x * 2)
}

fn iter_kib(n: u64) -> impl Stream<Item = Kib> {
    stream::iter((0..n).map(Kib::new))
}

// ---- the macros -------------------------------------------------------------

/// The streams of one runtime crate, both forms.
macro_rules! rillow_streams {
    ($krate:ident) => {
        use super::{Kib, Mib, PendingOnce};
        use futures::stream::Stream;
        use std::convert::Infallible;

        pub fn count(n: u64) -> impl Stream<Item = u64> {
            $krate::stream! {
                for i in 0..n {
                    yield i;
                }
            }
        }

        pub fn count_try(n: u64) -> impl Stream<Item = Result<u64, Infallible>> {
            $krate::try_stream! {
                for i in 0..n {
                    yield i;
                }
            }
        }

        /// The counter that `pipeline` consumes: `count` itself, which the
        /// `count` rows also poll, or (`apart-rows`) a stream of its own, which
        /// only `pipeline` polls.
        #[cfg(not(feature = "apart-rows"))]
        fn inner(n: u64) -> impl Stream<Item = u64> {
            count(n)
        }

        #[cfg(feature = "apart-rows")]
        fn inner(n: u64) -> impl Stream<Item = u64> {
            $krate::stream! {
                for i in 0..n {
                    yield i;
                }
            }
        }

        pub fn pipeline(n: u64) -> impl Stream<Item = u64> {
            let inner = inner(n);
            $krate::stream! {
                for await x in inner {
                    yield x * 2;
                }
            }
        }

        pub fn pipeline_try(n: u64) -> impl Stream<Item = Result<u64, Infallible>> {
            let inner = count_try(n);
            $krate::try_stream! {
                for await x in inner {
                    yield x? * 2;
                }
            }
        }

        /// `pipeline` as the `for await` loop expands in the `match` form:
        /// `loop { match next(&mut pinned).await { None => break, Some(x) =>
        /// body } }`, written by hand.
        #[allow(unused_mut)]
        pub fn pipeline_match(n: u64) -> impl Stream<Item = u64> {
            let inner = count(n);
            let (mut __yield_tx, __yield_rx) = unsafe { $krate::__private::yielder::pair() };
            $krate::__private::Rillow::new(__yield_rx, async move {
                match inner {
                    __pinned => {
                        let mut __pinned = ::core::pin::pin!(__pinned);
                        loop {
                            match $krate::__private::next(&mut __pinned).await {
                                ::core::option::Option::None => break,
                                ::core::option::Option::Some(x) => {
                                    __yield_tx.send(x * 2).await;
                                }
                            }
                        }
                    }
                }
            })
        }

        pub fn kib(n: u64) -> impl Stream<Item = Kib> {
            $krate::stream! {
                for i in 0..n {
                    yield Kib::new(i);
                }
            }
        }

        pub fn kib_try(n: u64) -> impl Stream<Item = Result<Kib, Infallible>> {
            $krate::try_stream! {
                for i in 0..n {
                    yield Kib::new(i);
                }
            }
        }

        pub fn mib(n: u64) -> impl Stream<Item = Mib> {
            $krate::stream! {
                for i in 0..n {
                    yield Mib::new(i);
                }
            }
        }

        pub fn mib_try(n: u64) -> impl Stream<Item = Result<Mib, Infallible>> {
            $krate::try_stream! {
                for i in 0..n {
                    yield Mib::new(i);
                }
            }
        }

        pub fn wake(n: u64) -> impl Stream<Item = u64> {
            $krate::stream! {
                for i in 0..n {
                    PendingOnce::new().await;
                    yield i;
                }
            }
        }

        pub fn wake_try(n: u64) -> impl Stream<Item = Result<u64, Infallible>> {
            $krate::try_stream! {
                for i in 0..n {
                    PendingOnce::new().await;
                    yield i;
                }
            }
        }
    };
}

// Some rows are left out of the `fewer-rows` build.
#[allow(dead_code)]
mod current {
    rillow_streams!(rillow);
}

#[cfg(feature = "before")]
#[allow(dead_code)]
mod before {
    rillow_streams!(rillow_before);
}

/// `async gen` blocks (nightly only), from a crate of their own in edition
/// 2024, where `gen` is a keyword.
#[cfg(feature = "nightly")]
mod nightly {
    use super::{Kib, Mib, PendingOnce};
    use futures::stream::Stream;
    use rillow_bench_nightly::{doubled, made, waiting};

    pub fn count(n: u64) -> impl Stream<Item = u64> {
        made(n, |i| i)
    }

    pub fn pipeline(n: u64) -> impl Stream<Item = u64> {
        doubled(count(n))
    }

    pub fn kib(n: u64) -> impl Stream<Item = Kib> {
        made(n, Kib::new)
    }

    pub fn mib(n: u64) -> impl Stream<Item = Mib> {
        made(n, Mib::new)
    }

    pub fn wake(n: u64) -> impl Stream<Item = u64> {
        waiting(n, PendingOnce::new)
    }
}

/// Rows that measure nothing of interest, present only to change how the
/// crate is cut into code generation units (`more-rows`).
#[cfg(feature = "more-rows")]
mod more {
    use futures::stream::{self, Stream, StreamExt};

    pub fn words(n: u64) -> impl Stream<Item = u64> {
        let words: Vec<String> = (0..16).map(|i| format!("word{i}")).collect();
        rillow::stream! {
            for i in 0..n {
                if words[(i % 16) as usize].is_empty() {
                    continue;
                }
                yield i;
            }
        }
    }

    pub fn words_unfold(n: u64) -> impl Stream<Item = u64> {
        let words: Vec<String> = (0..16).map(|i| format!("word{i}")).collect();
        stream::unfold(0, move |i| {
            let empty = words[(i % 16) as usize].is_empty();
            async move { (i < n && !empty).then(|| (i, i + 1)) }
        })
    }

    pub fn zipped(n: u64) -> impl Stream<Item = u64> {
        stream::iter(0..n)
            .zip(stream::iter(0..n))
            .map(|(a, b)| a + b - a)
            .filter(|_| async { true })
    }
}

// ---- measuring --------------------------------------------------------------

/// Drains `s`, pinned on the stack, passing every item through `value`; the
/// elapsed time and the sum of the values.
#[inline(never)]
fn drain<S: Stream>(s: S, value: impl Fn(S::Item) -> u64) -> (Duration, u64) {
    let start = Instant::now();
    let sum = block_on(async {
        let mut s = pin!(s);
        let mut sum = 0u64;
        while let Some(item) = s.next().await {
            sum = sum.wrapping_add(value(black_box(item)));
        }
        sum
    });
    (start.elapsed(), black_box(sum))
}

#[allow(dead_code)] // without the try_stream! rows of `fewer-rows`
fn ok<T>(r: Result<T, std::convert::Infallible>) -> T {
    match r {
        Ok(v) => v,
        Err(e) => match e {},
    }
}

fn kib_value(k: Kib) -> u64 {
    k.value()
}

/// What a row is compared with.
#[derive(Clone, Copy, PartialEq)]
enum Role {
    Hand,
    Unfold,
    Other,
}

impl Role {
    fn name(self) -> &'static str {
        match self {
            Role::Hand => "hand",
            Role::Unfold => "unfold",
            Role::Other => "other",
        }
    }

    fn parse(s: &str) -> Role {
        match s {
            "hand" => Role::Hand,
            "unfold" => Role::Unfold,
            _ => Role::Other,
        }
    }
}

/// One stream to time: its scenario, its name, and a run over `n` items.
struct Case {
    scenario: &'static str,
    name: &'static str,
    role: Role,
    /// Items per run, as a divisor of `--items`.
    divisor: u64,
    run: fn(u64) -> (Duration, u64),
}

macro_rules! case {
    ($scenario:literal, $name:literal, $role:ident, $divisor:literal, $make:expr, $value:expr) => {
        Case {
            scenario: $scenario,
            name: $name,
            role: Role::$role,
            divisor: $divisor,
            run: |n| drain($make(n), $value),
        }
    };
}

/// The rows of one runtime crate's module.
macro_rules! rillow_cases {
    ($cases:ident, $module:ident, $plain:literal, $try:literal, $match_form:literal) => {
        $cases.push(case!("count", $plain, Other, 1, $module::count, |x| x));
        #[cfg(not(feature = "fewer-rows"))]
        $cases.push(case!("count", $try, Other, 1, $module::count_try, ok));
        $cases.push(case!(
            "pipeline",
            $plain,
            Other,
            1,
            $module::pipeline,
            |x| x
        ));
        #[cfg(not(feature = "fewer-rows"))]
        $cases.push(case!("pipeline", $try, Other, 1, $module::pipeline_try, ok));
        $cases.push(case!(
            "pipeline",
            $match_form,
            Other,
            1,
            $module::pipeline_match,
            |x| x
        ));
        $cases.push(case!("kib", $plain, Other, 5, $module::kib, kib_value));
        #[cfg(not(feature = "fewer-rows"))]
        $cases.push(case!("kib", $try, Other, 5, $module::kib_try, |r| {
            kib_value(ok(r))
        }));
        $cases.push(case!("wake", $plain, Other, 1, $module::wake, |x| x));
        #[cfg(not(feature = "fewer-rows"))]
        $cases.push(case!("wake", $try, Other, 1, $module::wake_try, ok));
    };
}

/// A producer task and a consumer over a bounded channel, joined in one
/// `block_on`: what is written without a generator.
#[cfg(not(feature = "fewer-rows"))]
fn channel_count(n: u64) -> (Duration, u64) {
    use futures::channel::mpsc;
    use futures::SinkExt;
    let start = Instant::now();
    let (mut tx, mut rx) = mpsc::channel::<u64>(16);
    let producer = async move {
        for i in 0..n {
            tx.send(i).await.unwrap();
        }
    };
    let consumer = async move {
        let mut sum = 0u64;
        while let Some(x) = rx.next().await {
            sum = sum.wrapping_add(black_box(x));
        }
        sum
    };
    let ((), sum) = block_on(futures::future::join(producer, consumer));
    (start.elapsed(), black_box(sum))
}

fn cases() -> Vec<Case> {
    let mut cases = vec![
        case!(
            "count",
            "hand-written",
            Hand,
            1,
            |n| Counter { i: 0, n },
            |x| x
        ),
        case!("count", "unfold", Unfold, 1, unfold_count, |x| x),
        case!("count", "iter", Other, 1, iter_count, |x| x),
        case!(
            "pipeline",
            "hand-written",
            Hand,
            1,
            |n| Doubled(Counter { i: 0, n }),
            |x| x
        ),
        case!(
            "pipeline",
            "unfold().map()",
            Unfold,
            1,
            unfold_pipeline,
            |x| x
        ),
        case!("pipeline", "iter().map()", Other, 1, iter_pipeline, |x| x),
        case!(
            "kib",
            "hand-written",
            Hand,
            5,
            |n| KibCounter(Counter { i: 0, n }),
            kib_value
        ),
        case!("kib", "unfold", Unfold, 5, unfold_kib, kib_value),
        case!("kib", "iter().map()", Other, 5, iter_kib, kib_value),
        case!(
            "wake",
            "hand-written",
            Hand,
            1,
            |n| WakeCounter {
                counter: Counter { i: 0, n },
                ready: false
            },
            |x| x
        ),
        case!("wake", "unfold", Unfold, 1, unfold_wake, |x| x),
    ];
    #[cfg(not(feature = "fewer-rows"))]
    cases.push(Case {
        scenario: "count",
        name: "mpsc channel, two tasks",
        role: Role::Other,
        divisor: 1,
        run: channel_count,
    });
    #[cfg(feature = "nightly")]
    {
        cases.push(case!("count", "async gen", Other, 1, nightly::count, |x| x));
        cases.push(case!(
            "pipeline",
            "async gen",
            Other,
            1,
            nightly::pipeline,
            |x| x
        ));
        cases.push(case!("kib", "async gen", Other, 5, nightly::kib, kib_value));
        cases.push(case!("wake", "async gen", Other, 1, nightly::wake, |x| x));
    }
    #[cfg(feature = "before")]
    rillow_cases!(
        cases,
        before,
        "stream! (before)",
        "try_stream! (before)",
        "match form (before)"
    );
    rillow_cases!(
        cases,
        current,
        "stream!",
        "try_stream!",
        "stream!, match form"
    );
    #[cfg(feature = "more-rows")]
    {
        cases.push(case!("more", "words stream!", Other, 1, more::words, |x| x));
        cases.push(case!(
            "more",
            "words unfold",
            Unfold,
            1,
            more::words_unfold,
            |x| x
        ));
        cases.push(case!("more", "zipped iter", Hand, 1, more::zipped, |x| x));
    }
    cases
}

/// The sum of the values the scenario's streams produce over `n` items.
fn expected_sum(scenario: &str, n: u64) -> u64 {
    let sum = n.wrapping_mul(n.wrapping_sub(1)) / 2;
    if scenario == "pipeline" {
        sum.wrapping_mul(2)
    } else {
        sum
    }
}

// ---- 1 MiB items: the stack --------------------------------------------------

/// The numbers `0..n` as 1 MiB items.
struct MibCounter(Counter);

impl Stream for MibCounter {
    type Item = Mib;

    #[inline]
    fn poll_next(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<Option<Mib>> {
        Pin::new(&mut self.0).poll_next(cx).map(|x| x.map(Mib::new))
    }
}

fn unfold_mib(n: u64) -> impl Stream<Item = Mib> {
    stream::unfold(
        0,
        move |i| async move { (i < n).then(|| (Mib::new(i), i + 1)) },
    )
}

fn iter_mib(n: u64) -> impl Stream<Item = Mib> {
    stream::iter((0..n).map(Mib::new))
}

/// Drains `s`, pinned on the stack, reading every item in place (through
/// `black_box`, so that the item is there in memory).
#[inline(never)]
fn drain_in_place<S: Stream>(s: S, value: impl Fn(&S::Item) -> u64) -> u64 {
    block_on(async {
        let mut s = pin!(s);
        let mut sum = 0u64;
        while let Some(item) = s.next().await {
            sum = sum.wrapping_add(value(black_box(&item)));
        }
        sum
    })
}

/// One stream of 1 MiB items, drained on a thread of a given stack size.
struct StackCase {
    name: &'static str,
    /// The size of the stream value, which the consumer pins on its stack.
    size: usize,
    run: fn(u64) -> u64,
}

macro_rules! stack_case {
    ($name:literal, $make:expr, $value:expr) => {
        StackCase {
            name: $name,
            size: {
                fn size_of_val<T>(_: &T) -> usize {
                    std::mem::size_of::<T>()
                }
                size_of_val(&$make(0))
            },
            run: |n| drain_in_place($make(n), $value),
        }
    };
}

fn stack_cases() -> Vec<StackCase> {
    let mut cases = vec![
        stack_case!(
            "hand-written",
            |n| MibCounter(Counter { i: 0, n }),
            Mib::value
        ),
        stack_case!("unfold", unfold_mib, Mib::value),
        stack_case!("iter().map()", iter_mib, Mib::value),
    ];
    #[cfg(feature = "nightly")]
    cases.push(stack_case!("async gen", nightly::mib, Mib::value));
    #[cfg(feature = "before")]
    {
        cases.push(stack_case!("stream! (before)", before::mib, Mib::value));
        cases.push(stack_case!(
            "try_stream! (before)",
            before::mib_try,
            |r: &Result<Mib, _>| r.as_ref().map_or(0, Mib::value)
        ));
    }
    cases.push(stack_case!("stream!", current::mib, Mib::value));
    cases.push(stack_case!(
        "try_stream!",
        current::mib_try,
        |r: &Result<Mib, _>| r.as_ref().map_or(0, Mib::value)
    ));
    cases
}

/// Items per stack probe.
const STACK_ITEMS: u64 = 4;

/// Runs the stack case `name` on a thread of `bytes` of stack: exits with 0
/// if it ran and gave the right sum (an overflow aborts the process).
fn stack_probe(name: &str, bytes: usize) -> ! {
    let case = stack_cases()
        .into_iter()
        .find(|c| c.name == name)
        .unwrap_or_else(|| {
            eprintln!("no stack case {name}");
            std::process::exit(2)
        });
    let run = case.run;
    let sum = std::thread::Builder::new()
        .stack_size(bytes)
        .spawn(move || run(STACK_ITEMS))
        .expect("spawn")
        .join()
        .expect("the probe thread panicked");
    std::process::exit(if sum == expected_sum("mib", STACK_ITEMS) {
        0
    } else {
        3
    })
}

/// Whether the stack case `name` runs on a thread of `bytes` of stack.
fn runs_on(name: &str, bytes: usize) -> bool {
    let exe = std::env::current_exe().expect("current_exe");
    Command::new(exe)
        .args(["--stack-probe", name, &bytes.to_string()])
        .stdout(Stdio::null())
        .stderr(Stdio::null())
        .status()
        .map(|s| s.success())
        .unwrap_or(false)
}

/// The smallest stack size on which each stream of 1 MiB items runs, in
/// steps of 16 KiB, and whether it runs on a 2 MiB thread (the size of
/// `std::thread::spawn`'s stacks).
fn stack_table() {
    const STEP: usize = 16 << 10;
    println!("1 MiB items, {STACK_ITEMS} per stream, the stream pinned on the consumer's stack:");
    println!(
        "{:<26} {:>12} {:>16} {:>14}",
        "stream", "stream size", "smallest stack", "on 2 MiB"
    );
    for case in stack_cases() {
        let (mut lo, mut hi) = (STEP, 64 << 20);
        if !runs_on(case.name, hi) {
            println!(
                "{:<26} {:>12} {:>16} {:>14}",
                case.name, case.size, "> 64 MiB", "no"
            );
            continue;
        }
        // `lo` does not run (or is the smallest size tried), `hi` runs.
        while hi - lo > STEP {
            let mid = (lo + hi) / 2 / STEP * STEP;
            if runs_on(case.name, mid) {
                hi = mid;
            } else {
                lo = mid;
            }
        }
        let two = runs_on(case.name, 2 << 20);
        println!(
            "{:<26} {:>12} {:>12} KiB {:>14}",
            case.name,
            case.size,
            hi >> 10,
            if two { "runs" } else { "overflows" }
        );
    }
}

// ---- tables -------------------------------------------------------------------

/// One measured figure of a row.
struct Figure {
    scenario: String,
    name: String,
    role: Role,
    value: f64,
}

/// The ratio of `value` to the figure of the scenario's row of `role`.
fn ratio(figures: &[Figure], scenario: &str, role: Role, value: f64) -> f64 {
    figures
        .iter()
        .find(|f| f.scenario == scenario && f.role == role)
        .map_or(f64::NAN, |f| value / f.value)
}

/// The scenarios of `figures`, in order of first appearance.
fn scenarios(figures: &[Figure]) -> Vec<String> {
    let mut out: Vec<String> = Vec::new();
    for f in figures {
        if !out.contains(&f.scenario) {
            out.push(f.scenario.clone());
        }
    }
    out
}

/// Reads tab-separated figures, keeping the smallest of each row.
fn read_figures(path: &str) -> Vec<Figure> {
    let text = std::fs::read_to_string(path).unwrap_or_else(|e| {
        eprintln!("{path}: {e}");
        std::process::exit(2)
    });
    let mut figures: Vec<Figure> = Vec::new();
    for line in text.lines() {
        let fields: Vec<&str> = line.split('\t').collect();
        let [scenario, name, role, value] = fields[..] else {
            continue;
        };
        let Ok(value) = value.parse::<f64>() else {
            continue;
        };
        match figures
            .iter_mut()
            .find(|f| f.scenario == scenario && f.name == name)
        {
            Some(f) => f.value = f.value.min(value),
            None => figures.push(Figure {
                scenario: scenario.to_string(),
                name: name.to_string(),
                role: Role::parse(role),
                value,
            }),
        }
    }
    figures
}

/// Prints one table of the figures of several builds: per row, the figure
/// and its ratio to the scenario's `unfold` row in each build, and the worst
/// ratios to `unfold` and to the hand-written row.
fn summarize(unit: &str, builds: &[(String, Vec<Figure>)]) {
    let Some((_, first)) = builds.first() else {
        return;
    };
    let width = builds
        .iter()
        .map(|(l, _)| l.len())
        .max()
        .unwrap_or(0)
        .max(6);
    print!("{:<10} {:<26}", "scenario", "stream");
    for (label, _) in builds {
        print!(" {label:>width$}");
    }
    for (label, _) in builds {
        print!(" {:>width$}", format!("/u {label}"));
    }
    println!(" {:>9} {:>9}", "worst /u", "worst /h");
    println!("({unit}; /u: ratio to the scenario's unfold row, /h: to its hand-written row, in the same build)");
    for scenario in scenarios(first) {
        for row in first.iter().filter(|f| f.scenario == scenario) {
            print!("{:<10} {:<26}", scenario, row.name);
            let values: Vec<Option<&Figure>> = builds
                .iter()
                .map(|(_, figures)| {
                    figures
                        .iter()
                        .find(|f| f.scenario == scenario && f.name == row.name)
                })
                .collect();
            for v in &values {
                match v {
                    Some(f) => print!(" {:>width$.2}", f.value),
                    None => print!(" {:>width$}", "-"),
                }
            }
            let (mut worst_u, mut worst_h) = (f64::NAN, f64::NAN);
            for ((_, figures), v) in builds.iter().zip(&values) {
                match v {
                    Some(f) => {
                        let u = ratio(figures, &scenario, Role::Unfold, f.value);
                        let h = ratio(figures, &scenario, Role::Hand, f.value);
                        worst_u = worst_u.max(u);
                        worst_h = worst_h.max(h);
                        print!(" {u:>width$.2}");
                    }
                    None => print!(" {:>width$}", "-"),
                }
            }
            println!(" {worst_u:>9.2} {worst_h:>9.2}");
        }
    }
}

// ---- main -----------------------------------------------------------------------

fn usage() -> ! {
    eprintln!(
        "usage: rillow-runtime-bench [--items N] [--rounds R] [--only SCENARIO[/STREAM]] [--tsv]\n\
         \x20      rillow-runtime-bench --list [--only ...]\n\
         \x20      rillow-runtime-bench --summarize UNIT LABEL=FILE...\n\
         \x20      rillow-runtime-bench --stack"
    );
    std::process::exit(2);
}

fn main() {
    let args: Vec<String> = std::env::args().skip(1).collect();
    match args.first().map(String::as_str) {
        Some("--stack") => return stack_table(),
        Some("--stack-probe") => match &args[1..] {
            [name, bytes] => stack_probe(name, bytes.parse().unwrap_or_else(|_| usage())),
            _ => usage(),
        },
        Some("--summarize") => {
            let Some(unit) = args.get(1) else { usage() };
            let builds: Vec<(String, Vec<Figure>)> = args[2..]
                .iter()
                .map(|a| {
                    let (label, path) = a.split_once('=').unwrap_or_else(|| usage());
                    (label.to_string(), read_figures(path))
                })
                .collect();
            return summarize(unit, &builds);
        }
        _ => {}
    }
    let mut items: u64 = 5_000_000;
    let mut rounds: usize = 3;
    let mut only: Option<String> = None;
    let (mut tsv, mut list) = (false, false);
    let mut args = args.into_iter();
    while let Some(arg) = args.next() {
        match arg.as_str() {
            "--tsv" => tsv = true,
            "--list" => list = true,
            "--items" | "--rounds" | "--only" => {
                let value = args.next().unwrap_or_else(|| usage());
                let number = value.parse::<u64>().ok().filter(|&v| v > 0);
                match (arg.as_str(), number) {
                    ("--items", Some(v)) => items = v,
                    ("--rounds", Some(v)) => rounds = v as usize,
                    ("--only", _) => only = Some(value),
                    _ => usage(),
                }
            }
            _ => usage(),
        }
    }
    let mut cases = cases();
    if let Some(only) = &only {
        // A scenario, or one stream of it as `scenario/name`.
        cases.retain(|c| c.scenario == only || format!("{}/{}", c.scenario, c.name) == *only);
    }
    if list {
        for case in &cases {
            println!(
                "{}/{}\t{}\t{}",
                case.scenario,
                case.name,
                case.divisor,
                case.role.name()
            );
        }
        return;
    }
    let mut best = vec![f64::INFINITY; cases.len()];
    for _ in 0..rounds {
        for (case, best) in cases.iter().zip(&mut best) {
            let n = (items / case.divisor).max(1);
            let (elapsed, sum) = (case.run)(n);
            if sum != expected_sum(case.scenario, n) {
                eprintln!("{} / {}: wrong sum {sum}", case.scenario, case.name);
                std::process::exit(1);
            }
            let per_item = elapsed.as_secs_f64() * 1e9 / n as f64;
            *best = best.min(per_item);
        }
    }
    let figures: Vec<Figure> = cases
        .iter()
        .zip(&best)
        .map(|(c, &value)| Figure {
            scenario: c.scenario.to_string(),
            name: c.name.to_string(),
            role: c.role,
            value,
        })
        .collect();
    if tsv {
        for f in &figures {
            println!("{}\t{}\t{}\t{}", f.scenario, f.name, f.role.name(), f.value);
        }
        return;
    }
    println!(
        "items per run: {items} (kib: {}), best of {rounds} rounds",
        items / 5
    );
    summarize("ns per item", &[("ns".to_string(), figures)]);
}
