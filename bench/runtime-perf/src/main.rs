//! Time per item of `stream!` and `try_stream!` against a hand-written
//! `Stream` and `futures::stream::unfold`, measured side by side in one run.
//!
//! Every stream is drained with `StreamExt::next` under
//! `futures::executor::block_on`. Four scenarios, each with its own
//! hand-written and `unfold` baselines:
//!
//! - `count`: `u64` items from a counter;
//! - `pipeline`: a stream consuming a counter with `for await` and yielding
//!   `x * 2` (`unfold(..).map(..)` and a hand-written map as baselines);
//! - `kib`: 1 KiB items, moved (the item type is not `Clone`);
//! - `wake`: the producer awaits a future that is pending once (waking its
//!   task) before every item.
//!
//! Usage: `rillow-runtime-bench [--items N] [--rounds R] [--only SCENARIO]`
//! (or `--only SCENARIO/STREAM` for one row).
//! Each figure is the best of R rounds; the rounds run every stream in turn. With the `before`
//! feature the rows of an older runtime (`rillow-before`) are measured in the
//! same rounds.

use std::convert::Infallible;
use std::future::Future;
use std::hint::black_box;
use std::pin::{pin, Pin};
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

// ---- unfold -----------------------------------------------------------------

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

// ---- the macros -------------------------------------------------------------

/// The streams of one runtime crate, both forms.
macro_rules! rillow_streams {
    ($krate:ident) => {
        use super::{Kib, PendingOnce};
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

        pub fn pipeline(n: u64) -> impl Stream<Item = u64> {
            let inner = count(n);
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

mod current {
    rillow_streams!(rillow);
}

#[cfg(feature = "before")]
mod before {
    rillow_streams!(rillow_before);
}

// ---- measuring --------------------------------------------------------------

/// Drains `s`, passing every item through `value`; the elapsed time and the
/// sum of the values.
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

fn ok<T>(r: Result<T, Infallible>) -> T {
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
    ($module:ident, $plain:literal, $try:literal) => {
        [
            case!("count", $plain, Other, 1, $module::count, |x| x),
            case!("count", $try, Other, 1, $module::count_try, ok),
            case!("pipeline", $plain, Other, 1, $module::pipeline, |x| x),
            case!("pipeline", $try, Other, 1, $module::pipeline_try, ok),
            case!("kib", $plain, Other, 5, $module::kib, kib_value),
            case!("kib", $try, Other, 5, $module::kib_try, |r| kib_value(ok(
                r
            ))),
            case!("wake", $plain, Other, 1, $module::wake, |x| x),
            case!("wake", $try, Other, 1, $module::wake_try, ok),
        ]
    };
}

/// A producer task and a consumer over a bounded channel, joined in one
/// `block_on`: what is written without a generator.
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
        Case {
            scenario: "count",
            name: "mpsc channel, two tasks",
            role: Role::Other,
            divisor: 1,
            run: channel_count,
        },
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
        case!(
            "kib",
            "hand-written",
            Hand,
            5,
            |n| KibCounter(Counter { i: 0, n }),
            kib_value
        ),
        case!("kib", "unfold", Unfold, 5, unfold_kib, kib_value),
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
    #[cfg(feature = "before")]
    cases.extend(rillow_cases!(
        before,
        "stream! (before)",
        "try_stream! (before)"
    ));
    cases.extend(rillow_cases!(current, "stream!", "try_stream!"));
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

fn main() {
    let mut items: u64 = 5_000_000;
    let mut rounds: usize = 3;
    let mut only: Option<String> = None;
    let mut args = std::env::args().skip(1);
    while let Some(arg) = args.next() {
        let value = args.next();
        let number = value.as_deref().and_then(|v| v.parse::<u64>().ok());
        match (arg.as_str(), number) {
            ("--items", Some(v)) if v > 0 => items = v,
            ("--rounds", Some(v)) if v > 0 => rounds = v as usize,
            ("--only", _) if value.is_some() => only = value,
            _ => {
                eprintln!("usage: rillow-runtime-bench [--items N] [--rounds R] [--only SCENARIO]");
                std::process::exit(2);
            }
        }
    }
    let mut cases = cases();
    if let Some(only) = &only {
        // A scenario, or one stream of it as `scenario/name`.
        cases.retain(|c| c.scenario == only || format!("{}/{}", c.scenario, c.name) == *only);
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
    println!(
        "items per run: {items} (kib: {}), best of {rounds} rounds",
        items / 5
    );
    println!(
        "{:<10} {:<26} {:>10} {:>10} {:>14}",
        "scenario", "stream", "ns/item", "/ unfold", "/ hand-written"
    );
    let mut scenarios: Vec<&str> = Vec::new();
    for case in &cases {
        if !scenarios.contains(&case.scenario) {
            scenarios.push(case.scenario);
        }
    }
    for scenario in scenarios {
        let of = |role: Role| {
            cases
                .iter()
                .zip(&best)
                .find(|(c, _)| c.scenario == scenario && c.role == role)
                .map(|(_, t)| *t)
                .unwrap_or(f64::NAN)
        };
        let (hand, unfold) = (of(Role::Hand), of(Role::Unfold));
        for (case, t) in cases
            .iter()
            .zip(&best)
            .filter(|(c, _)| c.scenario == scenario)
        {
            println!(
                "{:<10} {:<26} {:>10.2} {:>10.2} {:>14.2}",
                scenario,
                case.name,
                t,
                t / unfold,
                t / hand
            );
        }
    }
}
