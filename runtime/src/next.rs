//! Awaiting one item of a stream, as `for await` loops do.

use std::future::Future;
use std::pin::Pin;
use std::task::{Context, Poll};

use futures_core::stream::Stream;

/// The next item of `stream`: a future resolving to `Some(item)`, or to
/// `None` once the stream has ended.
///
/// A `for await` loop calls it on a pinned mutable reference to the stream it
/// consumes.
///
/// # Examples
///
/// ```
/// use futures::executor::block_on;
/// use std::pin::pin;
///
/// let mut stream = pin!(futures::stream::iter([1, 2]));
/// block_on(async {
///     assert_eq!(rillow::__private::next(&mut stream).await, Some(1));
///     assert_eq!(rillow::__private::next(&mut stream).await, Some(2));
///     assert_eq!(rillow::__private::next(&mut stream).await, None);
/// });
/// ```
pub fn next<S>(stream: &mut S) -> Next<'_, S>
where
    S: Stream + Unpin + ?Sized,
{
    Next { stream }
}

/// The future returned by [`next`].
///
/// # Examples
///
/// ```
/// use futures::executor::block_on;
/// use rillow::__private::Next;
///
/// let mut stream = futures::stream::iter(["only"]);
/// let next: Next<'_, _> = rillow::__private::next(&mut stream);
/// assert_eq!(block_on(next), Some("only"));
/// ```
#[derive(Debug)]
#[must_use = "futures do nothing unless you `.await` or poll them"]
pub struct Next<'a, S: ?Sized> {
    stream: &'a mut S,
}

impl<S> Future for Next<'_, S>
where
    S: Stream + Unpin + ?Sized,
{
    type Output = Option<S::Item>;

    fn poll(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<Option<S::Item>> {
        Pin::new(&mut *self.stream).poll_next(cx)
    }
}
