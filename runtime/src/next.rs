//! Awaiting one item of a stream, as `for await` loops do.

use std::future::Future;
use std::ops::DerefMut;
use std::pin::Pin;
use std::task::{Context, Poll};

use futures_core::stream::Stream;

use crate::ForAwait;

/// The next item of the pinned `stream`: a future resolving to
/// `Some(item)`, or to `None` once the stream has ended.
///
/// A `for await` loop pins the stream it consumes and calls this on a
/// mutable reference to the pinned reference. The future polls the stream
/// itself, not through the `Stream` impl of the `Pin`.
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
#[inline]
pub fn next<P>(stream: &mut Pin<P>) -> Next<'_, P::Target>
where
    P: DerefMut,
    P::Target: Stream,
{
    Next {
        stream: stream.as_mut(),
    }
}

/// The future returned by [`next`].
///
/// # Examples
///
/// ```
/// use futures::executor::block_on;
/// use rillow::__private::Next;
/// use std::pin::pin;
///
/// let mut stream = pin!(futures::stream::iter(["only"]));
/// let next: Next<'_, _> = rillow::__private::next(&mut stream);
/// assert_eq!(block_on(next), Some("only"));
/// ```
#[derive(Debug)]
#[must_use = "futures do nothing unless you `.await` or poll them"]
pub struct Next<'a, S: ?Sized> {
    stream: Pin<&'a mut S>,
}

impl<'a, S: ?Sized> Next<'a, S> {
    /// The next item of `stream`.
    pub(crate) fn new(stream: Pin<&'a mut S>) -> Self {
        Next { stream }
    }
}

impl<S> Future for Next<'_, S>
where
    S: ForAwait + ?Sized,
{
    type Output = Option<S::Item>;

    #[inline]
    fn poll(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<Option<S::Item>> {
        self.stream.as_mut().poll_next_item(cx)
    }
}
