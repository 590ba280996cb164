//! Helpers shared by the runtime's test files (each file uses some of them).
#![allow(dead_code)]

use std::future::Future;
use std::pin::Pin;
use std::task::{Context, Poll};

use futures::stream::Stream;
use futures::task::noop_waker_ref;
use rillow::__private::yielder::{pair, Sender};
use rillow::__private::Rillow;

/// A stream over what `body` sends into the sender it is given.
pub fn stream_of<T, F, Fut>(body: F) -> Rillow<T, impl Future<Output = ()>>
where
    F: FnOnce(Sender<T>) -> Fut,
    Fut: Future<Output = ()>,
{
    // SAFETY: pair has no preconditions.
    let (tx, rx) = unsafe { pair() };
    Rillow::new(rx, body(tx))
}

/// Polls `stream` once with a waker that does nothing.
pub fn poll_once<S: Stream + ?Sized>(stream: Pin<&mut S>) -> Poll<Option<S::Item>> {
    stream.poll_next(&mut Context::from_waker(noop_waker_ref()))
}

/// Pending on its first poll (waking its task), ready on the second.
pub struct PendingOnce(pub bool);

impl Future for PendingOnce {
    type Output = ();
    fn poll(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<()> {
        if self.0 {
            return Poll::Ready(());
        }
        self.0 = true;
        cx.waker().wake_by_ref();
        Poll::Pending
    }
}

/// The larger of two expressions, each evaluated once, left first: a user's
/// `macro_rules!` macro that the stream macros find in their bodies.
#[allow(unused_macros)] // each test file uses some of the helpers
macro_rules! my_max {
    ($a:expr, $b:expr) => {{
        let a = $a;
        let b = $b;
        if a > b {
            a
        } else {
            b
        }
    }};
}
#[allow(unused_imports)]
pub(crate) use my_max;
