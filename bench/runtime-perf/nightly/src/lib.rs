//! `async gen` blocks, the language's own generators, as streams: the
//! reference rows of the runtime benchmark's nightly build. The item
//! constructors come from the benchmark, as function items (inlined).

#![feature(async_iterator, gen_blocks)]

use std::async_iter::AsyncIterator;
use std::future::Future;
use std::pin::Pin;
use std::task::{Context, Poll};

use futures_core::Stream;

/// An `AsyncIterator` as a `Stream`.
pub struct Gen<G>(G);

impl<G: AsyncIterator> Stream for Gen<G> {
    type Item = G::Item;

    #[inline]
    fn poll_next(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<Option<G::Item>> {
        // SAFETY: the field is pinned structurally: `Gen` never moves it out
        // or hands out `&mut` to it, and has no `Drop` impl.
        unsafe { self.map_unchecked_mut(|g| &mut g.0) }.poll_next(cx)
    }
}

/// `make(i)` for `i` in `0..n`.
pub fn made<T, F: Fn(u64) -> T>(n: u64, make: F) -> impl Stream<Item = T> {
    Gen(async gen move {
        for i in 0..n {
            yield make(i);
        }
    })
}

/// Every item of `inner` doubled, consumed with `next`.
pub fn doubled<S: Stream<Item = u64>>(inner: S) -> impl Stream<Item = u64> {
    Gen(async gen move {
        let mut inner = std::pin::pin!(inner);
        while let Some(x) = std::future::poll_fn(|cx| inner.as_mut().poll_next(cx)).await {
            yield x * 2;
        }
    })
}

/// The numbers `0..n`, each after awaiting `wait()`.
pub fn waiting<W: Future<Output = ()>, F: Fn() -> W>(n: u64, wait: F) -> impl Stream<Item = u64> {
    Gen(async gen move {
        for i in 0..n {
            wait().await;
            yield i;
        }
    })
}
