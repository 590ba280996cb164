//! The stream type that the macros evaluate to.

use std::fmt;
use std::future::Future;
use std::mem;
use std::pin::Pin;
use std::task::{Context, Poll};

use futures_core::stream::{FusedStream, Stream};

use crate::yielder::{Receiver, Slot};

/// A stream whose items are the values its body sends through the paired
/// [`Sender`](crate::__private::yielder::Sender).
///
/// Each poll polls the body until the body sends an item (returned at once),
/// waits (`Pending`) or finishes (`None`, and `None` for every poll after
/// that). The item moves from the send to the consumer through a slot on the
/// stack of `poll_next`, so nothing is queued between polls and nothing is
/// allocated. Dropping the stream drops the body where it stands, with the
/// item of a send still waiting in it. If the body panics, the panic reaches
/// the caller of `poll_next`, and the stream ends: later polls return `None`
/// without resuming the body.
///
/// The stream holds no items between polls, so it is `Send` (or `Sync`)
/// exactly when its body is.
///
/// # Examples
///
/// ```
/// use futures::executor::block_on;
/// use futures::StreamExt;
///
/// let stream = rillow::stream! {
///     yield "a";
///     yield "b";
/// };
/// let mut stream = Box::pin(stream);
/// block_on(async {
///     assert_eq!(stream.next().await, Some("a"));
///     assert_eq!(stream.next().await, Some("b"));
///     assert_eq!(stream.next().await, None);
///     assert_eq!(stream.next().await, None);
/// });
/// ```
// Pinning: `body` is structurally pinned (a pinned `Rillow` never moves it or
// hands out `&mut` to it, and it is only dropped in place), every other field
// is not. `Rillow` is `Unpin` exactly when `F` is, it has no `Drop` impl, and
// it is not `repr(packed)`.
pub struct Rillow<T, F> {
    /// The body, until it has finished (or the stream has ended).
    body: Option<F>,
    rx: Receiver<T>,
    /// A poll of the body panicked: it must not be resumed.
    poisoned: bool,
    /// The stream has returned `None`.
    done: bool,
}

impl<T, F> Rillow<T, F>
where
    F: Future<Output = ()>,
{
    /// A stream over the items that `body` sends into the sender paired with
    /// `rx`.
    ///
    /// # Examples
    ///
    /// ```
    /// use futures::executor::block_on;
    /// use futures::StreamExt;
    ///
    /// let (tx, rx) = unsafe { rillow::__private::yielder::pair() };
    /// let stream = rillow::__private::Rillow::new(rx, async move {
    ///     tx.send(1).await;
    ///     tx.send(2).await;
    /// });
    /// assert_eq!(block_on(stream.collect::<Vec<i32>>()), [1, 2]);
    /// ```
    #[inline]
    pub fn new(rx: Receiver<T>, body: F) -> Self {
        Rillow {
            body: Some(body),
            rx,
            poisoned: false,
            done: false,
        }
    }
}

impl<T, F> Rillow<T, F> {
    /// Ends the stream: drops the body in place.
    #[cold]
    fn finish(&mut self) -> Poll<Option<T>> {
        self.done = true;
        // Dropping in place is allowed for the pinned body.
        self.body = None;
        Poll::Ready(None)
    }
}

/// Marks the body as poisoned when dropped, which only happens if its poll
/// unwinds: a poll that returns forgets it.
struct PoisonOnUnwind<'a>(&'a mut bool);

impl Drop for PoisonOnUnwind<'_> {
    fn drop(&mut self) {
        *self.0 = true;
    }
}

impl<T, F> Stream for Rillow<T, F>
where
    F: Future<Output = ()>,
{
    type Item = T;

    // Always inlined, as is `Slot::publish`: with the body's poll inside, the
    // function outgrows the inliner's budget, and a call costs a quarter more
    // instructions per item than the whole handoff inlined into the consumer.
    #[allow(clippy::inline_always)]
    #[inline(always)]
    fn poll_next(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<Option<T>> {
        // SAFETY: nothing below moves out of `this`; `body` is only pinned
        // again (below) or dropped in place (in `finish` and on completion),
        // as the pinning comment on the type requires.
        let this = unsafe { self.get_unchecked_mut() };
        let body = match this.body.as_mut() {
            Some(body) if !this.poisoned => body,
            // Finished, panicked, or already ended.
            _ => return this.finish(),
        };
        let slot = Slot::new(&this.rx, cx.waker());
        let poison = PoisonOnUnwind(&mut this.poisoned);
        let finished = slot.publish(|| {
            // SAFETY: `body` lives in the pinned `Rillow` and stays where it
            // is until it is dropped in place (structural pinning, see the
            // type).
            unsafe { Pin::new_unchecked(body) }.poll(cx).is_ready()
        });
        mem::forget(poison);
        if finished {
            this.body = None;
        }
        if slot.is_full() {
            // Moved from the slot straight into the result.
            return Poll::Ready(slot.take());
        }
        if finished {
            return this.finish();
        }
        Poll::Pending
    }

    fn size_hint(&self) -> (usize, Option<usize>) {
        if self.done {
            (0, Some(0))
        } else {
            (0, None)
        }
    }
}

impl<T, F> FusedStream for Rillow<T, F>
where
    F: Future<Output = ()>,
{
    fn is_terminated(&self) -> bool {
        self.done
    }
}

impl<T, F> fmt::Debug for Rillow<T, F> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Rillow")
            .field("body_finished", &self.body.is_none())
            .field("done", &self.done)
            .finish_non_exhaustive()
    }
}
