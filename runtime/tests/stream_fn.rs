//! `stream_fn!` and `try_stream_fn!` beside the same code written by hand: a
//! function returning `impl Stream + '_` around `stream!`, and, for what
//! happens to the arguments, a real `async fn` with the same parameters.

#![forbid(unsafe_code)]
#![deny(warnings)]
#![warn(clippy::pedantic)]

use std::cell::RefCell;
use std::future::Future;
use std::pin::Pin;
use std::rc::Rc;
use std::task::{Context, Poll};

use futures::executor::block_on;
use futures::stream::{Stream, StreamExt};
use futures::task::noop_waker_ref;

/// Collects every item of a stream.
fn collect<S: Stream>(s: S) -> Vec<S::Item> {
    block_on(s.collect())
}

/// A record of what happened, in order.
#[derive(Clone, Default)]
struct Log(Rc<RefCell<Vec<&'static str>>>);

impl Log {
    fn push(&self, event: &'static str) {
        self.0.borrow_mut().push(event);
    }
    fn take(&self) -> Vec<&'static str> {
        std::mem::take(&mut *self.0.borrow_mut())
    }
}

/// Logs its name when dropped.
struct Noisy(&'static str, Log);

impl Drop for Noisy {
    fn drop(&mut self) {
        self.1.push(self.0);
    }
}

// ---- items ---------------------------------------------------------------------

rillow::stream_fn! {
    (item = u32)
    /// The numbers below `n`, each `step` apart.
    #[inline]
    #[must_use]
    pub async fn numbers(n: u32, step: usize) {
        for i in (0..n).step_by(step) {
            yield i;
        }
    }
}

fn numbers_by_hand(n: u32, step: usize) -> impl Stream<Item = u32> {
    rillow::stream! {
        for i in (0..n).step_by(step) {
            yield i;
        }
    }
}

rillow::try_stream_fn! {
    (ok = u32, error = std::num::ParseIntError)
    async fn parse_all<'a>(lines: &'a [&'a str]) {
        for line in lines {
            yield line.parse::<u32>()?;
        }
    }
}

fn parse_all_by_hand<'a>(
    lines: &'a [&'a str],
) -> impl Stream<Item = Result<u32, std::num::ParseIntError>> + 'a {
    rillow::try_stream! {
        for line in lines {
            yield line.parse::<u32>()?;
        }
    }
}

rillow::stream_fn! {
    (item = (usize, T))
    /// Generic parameters, a `where` clause, an `impl Trait` argument, a
    /// const generic and a pattern.
    async fn pairs<T, const N: usize>(items: [T; N], (first, skip): (usize, usize), extra: impl IntoIterator<Item = T>)
    where
        T: Clone,
    {
        for (i, item) in items.iter().cloned().chain(extra).enumerate().skip(skip) {
            yield (i + first, item);
        }
    }
}

fn pairs_by_hand<T: Clone, const N: usize>(
    items: [T; N],
    (first, skip): (usize, usize),
    extra: impl IntoIterator<Item = T>,
) -> impl Stream<Item = (usize, T)> {
    rillow::stream! {
        for (i, item) in items.iter().cloned().chain(extra).enumerate().skip(skip) {
            yield (i + first, item);
        }
    }
}

rillow::stream_fn! {
    (item = u32)
    #[cfg(any())]
    async fn configured_out() {
        yield 1;
    }
}

rillow::stream_fn! {
    (item = u32)
    #[cfg(not(any()))]
    async fn configured_out() {
        yield 2;
    }
}

#[test]
fn items_are_those_of_the_hand_written_stream() {
    assert_eq!(collect(numbers(10, 3)), collect(numbers_by_hand(10, 3)));
    let lines = ["1", "22", "x", "4"];
    let by_macro = collect(parse_all(&lines));
    let by_hand = collect(parse_all_by_hand(&lines));
    assert_eq!(by_macro, by_hand);
    assert_eq!(by_macro.len(), 3);
    assert_eq!(
        collect(pairs(["a", "b"], (10, 1), ["c"])),
        collect(pairs_by_hand(["a", "b"], (10, 1), ["c"]))
    );
    assert_eq!(collect(configured_out()), [2]);
}

// ---- arguments: moved in, dropped with the stream --------------------------------

/// A future that is pending the first time it is polled.
struct Pause(bool);

impl Future for Pause {
    type Output = ();
    fn poll(mut self: Pin<&mut Self>, _: &mut Context<'_>) -> Poll<()> {
        if self.0 {
            Poll::Ready(())
        } else {
            self.0 = true;
            Poll::Pending
        }
    }
}

rillow::stream_fn! {
    (item = ())
    async fn holds(log: Log, a: Noisy, (b, c): (Noisy, Noisy), _: Noisy, mut d: Noisy, early: bool) {
        let local = Noisy("local", log.clone());
        d.0 = "d";
        log.push("body");
        if early {
            yield;
        }
        drop(local);
        log.push("end");
        let _ = (&a, &b, &c);
    }
}

// The same parameters and body in an `async fn`: it awaits where the stream
// yields.
#[allow(clippy::unused_async, clippy::needless_pass_by_value)]
async fn holds_async(log: Log, a: Noisy, (b, c): (Noisy, Noisy), _: Noisy, mut d: Noisy, early: bool) {
    let local = Noisy("local", log.clone());
    d.0 = "d";
    log.push("body");
    if early {
        Pause(false).await;
    }
    drop(local);
    log.push("end");
    let _ = (&a, &b, &c);
}

/// Noisy arguments a, (b, c), the unnamed one and d.
fn args(log: &Log) -> (Noisy, (Noisy, Noisy), Noisy, Noisy) {
    (
        Noisy("a", log.clone()),
        (Noisy("b", log.clone()), Noisy("c", log.clone())),
        Noisy("_", log.clone()),
        Noisy("d0", log.clone()),
    )
}

#[test]
fn arguments_drop_as_in_an_async_fn() {
    let mut cx = Context::from_waker(noop_waker_ref());
    for early in [true, false] {
        let log = Log::default();
        // Made, not polled, dropped.
        let (a, bc, u, d) = args(&log);
        drop(holds(log.clone(), a, bc, u, d, early));
        let stream_unpolled = log.take();
        let (a, bc, u, d) = args(&log);
        drop(holds_async(log.clone(), a, bc, u, d, early));
        assert_eq!(stream_unpolled, log.take());
        assert_eq!(stream_unpolled, ["a", "b", "c", "_", "d0"]);

        // Polled once (to the `yield`, or to the end), then dropped.
        let (a, bc, u, d) = args(&log);
        let mut s = Box::pin(holds(log.clone(), a, bc, u, d, early));
        let first = s.as_mut().poll_next(&mut cx);
        assert!(first.is_ready());
        log.push("dropping");
        drop(s);
        let by_stream = log.take();
        let (a, bc, u, d) = args(&log);
        let mut f = Box::pin(holds_async(log.clone(), a, bc, u, d, early));
        let _ = f.as_mut().poll(&mut cx);
        log.push("dropping");
        drop(f);
        let by_async_fn = log.take();
        assert_eq!(by_stream, by_async_fn);
        if early {
            assert_eq!(by_stream, ["body", "dropping", "local", "d", "_", "c", "b", "a"]);
        } else {
            // Run to its end, the body drops its arguments there, as the
            // `async fn` does when it completes.
            assert_eq!(by_stream, ["body", "local", "end", "d", "_", "c", "b", "a", "dropping"]);
        }
    }
}

// ---- borrowed arguments outliving the call ---------------------------------------

rillow::stream_fn! {
    (item = &'a str)
    async fn words<'a>(text: &'a str, sep: &str) {
        for w in text.split(sep) {
            yield w;
        }
    }
}

fn words_by_hand<'a, 'b>(text: &'a str, sep: &'b str) -> impl Stream<Item = &'a str> + rillow::__private::Captures<'b> {
    rillow::stream! {
        for w in text.split(sep) {
            yield w;
        }
    }
}

rillow::stream_fn! {
    (item = u8)
    async fn elided(bytes: &[u8], more: &mut Vec<u8>, it: std::slice::Iter<'_, u8>) {
        more.push(0);
        for &b in bytes.iter().chain(it) {
            yield b;
        }
    }
}

#[test]
fn borrowed_arguments_outlive_the_call() {
    let text = String::from("a b c");
    let sep = String::from(" ");
    let s = words(&text, &sep);
    let t = words_by_hand(&text, &sep);
    assert_eq!(collect(s), collect(t));
    let mut more = vec![];
    let tail = [9u8];
    let s = elided(&[1, 2], &mut more, tail.iter());
    assert_eq!(collect(s), [1, 2, 9]);
    assert_eq!(more, [0]);
}

// ---- methods and a trait impl --------------------------------------------------

struct Counter {
    name: String,
    count: u32,
}

impl Counter {
    rillow::stream_fn! {
        (item = u32)
        async fn by_ref(&self, times: u32) {
            for i in 0..times {
                yield self.count + i;
            }
        }
    }

    rillow::stream_fn! {
        (item = u32)
        async fn by_mut(&mut self) {
            self.count += 1;
            yield self.count;
        }
    }

    rillow::stream_fn! {
        (item = String)
        pub(crate) async fn by_value(self) {
            yield self.name;
        }
    }
}

trait Source {
    fn items(&self) -> impl Stream<Item = u32> + '_;
}

impl Source for Counter {
    rillow::stream_fn! {
        (item = u32)
        async fn items(&self) {
            yield self.count;
        }
    }
}

struct ByHand(u32);

impl Source for ByHand {
    fn items(&self) -> impl Stream<Item = u32> + '_ {
        rillow::stream! {
            yield self.0;
        }
    }
}

#[test]
fn methods_and_a_trait_impl() {
    let mut c = Counter {
        name: "c".to_owned(),
        count: 1,
    };
    assert_eq!(collect(c.by_ref(2)), [1, 2]);
    assert_eq!(collect(c.by_mut()), [2]);
    assert_eq!(collect(c.items()), collect(ByHand(2).items()));
    assert_eq!(collect(c.by_value()), ["c"]);
}

// ---- recursion through `boxed`, and Send -----------------------------------------

rillow::stream_fn! {
    (item = u32, boxed)
    /// Counts down from `n`, through itself.
    async fn countdown(n: u32) {
        if n > 0 {
            yield n;
            let mut rest = countdown(n - 1);
            while let Some(x) = rest.next().await {
                yield x;
            }
        }
    }
}

rillow::stream_fn! {
    (item = &'a str, boxed_local)
    async fn local_words<'a>(text: &'a str, sep: &str) {
        let log = Rc::new(sep.len());
        for w in text.split(sep) {
            yield w;
        }
        drop(log);
    }
}

#[test]
fn boxed_streams_recurse_and_are_send() {
    assert_eq!(collect(countdown(3)), [3, 2, 1]);
    let runtime = tokio::runtime::Builder::new_multi_thread()
        .worker_threads(2)
        .build()
        .expect("a runtime");
    let items = runtime.block_on(async {
        let boxed = tokio::spawn(countdown(2).collect::<Vec<_>>());
        let plain = tokio::spawn(numbers(3, 1).collect::<Vec<_>>());
        (boxed.await.expect("the task"), plain.await.expect("the task"))
    });
    assert_eq!(items, (vec![2, 1], vec![0, 1, 2]));
    let text = "x,y";
    let s: Pin<Box<dyn Stream<Item = &str> + '_>> = local_words(text, ",");
    assert_eq!(collect(s), ["x", "y"]);
}

// The names the macro gives pattern parameters are its own: a parameter of
// the same name is the user's, and the body sees only that one.
rillow::stream_fn! {
    (item = u32)
    #[allow(clippy::used_underscore_binding)]
    async fn shadowing(__arg0: u32, (a, b): (u32, u32), __arg1: u32) {
        yield __arg0;
        yield a + b;
        yield __arg1;
    }
}

#[test]
fn pattern_parameters_do_not_take_the_users_names() {
    assert_eq!(collect(shadowing(1, (2, 3), 4)), [1, 5, 4]);
}
