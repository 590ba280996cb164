//! The stream type that the macros evaluate to.

use std::fmt;
use std::future::Future;
use std::mem::{self, MaybeUninit};
use std::pin::Pin;
use std::task::{Context, Poll};

use futures_core::stream::{FusedStream, Stream};

use crate::yielder::{Channel, Receiver};

/// Each poll runs the body until it yields an item (`Ready(Some(item))`),
/// waits (`Pending`: something the body awaits is not ready, and wakes the
/// task when it is) or ends (`None`, and `None` for every poll after that: the
/// stream is a `FusedStream`). Making a stream runs none of the body: it
/// starts at the first poll. If the body panics, the panic reaches the caller
/// of `poll_next`, and the stream ends: later polls return `None` without
/// resuming the body.
///
/// # Dropping
///
/// Dropping the stream drops the body where it stands, suspended at the
/// `yield` or `.await` it reached last, and the rest of it never runs: its
/// local variables in scope there are dropped (the innermost block's first,
/// each block's in the reverse order of their declaration), then what it
/// captured. No item is lost: the stream holds none between polls, since a
/// `yield` hands its item over within the poll that reaches it, which returns
/// the item. [Dropping a stream](crate#dropping-a-stream-cancellation) shows
/// the order.
///
/// # Cost
///
/// One allocation per stream, made with it, and none per item: a `yield`
/// moves its item into a slot, which the poll moves it out of, without a lock
/// or a queue. A small item costs a few nanoseconds, four to six times what
/// `futures::stream::unfold` or a hand-written `poll_next` costs; [What a
/// `yield` costs](crate#what-a-yield-costs) has the figures, and when a
/// channel between tasks is the better tool.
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
///
/// Dropped after its first item, a stream never runs the code after that
/// item's `yield`:
///
/// ```
/// use futures::executor::block_on;
/// use futures::StreamExt;
/// use std::cell::Cell;
///
/// let finished = Cell::new(false);
/// let finished = &finished;
/// let mut stream = Box::pin(rillow::stream! {
///     yield 1;
///     yield 2;
///     finished.set(true);
/// });
/// assert_eq!(block_on(stream.next()), Some(1));
/// drop(stream);
/// assert!(!finished.get());
/// ```
// Pinning: `body` is structurally pinned (a pinned `Rillow` never moves it or
// hands out `&mut` to it, and it is only dropped in place, in `finish` or in
// `drop`), every other field is not. `Rillow` is `Unpin` exactly when `F` is,
// its `Drop` impl does not move the body, and it is not `repr(packed)`.
#[must_use = "streams do nothing unless polled"]
pub struct Rillow<T, F> {
    /// The body, initialized while the state is not `Done`.
    body: MaybeUninit<F>,
    rx: Receiver<T>,
    state: State,
}

/// Where a stream stands.
#[derive(Clone, Copy, PartialEq, Eq, Debug)]
enum State {
    /// The body runs.
    Live,
    /// The body has finished (after its last item) or panicked: it is not
    /// polled again, and the next poll drops it and ends the stream.
    Stopped,
    /// The stream has returned `None`; the body is gone.
    Done,
}

impl<T, F> Rillow<T, F>
where
    F: Future<Output = ()>,
{
    /// A stream over the items that `body` sends into the sender paired with
    /// `rx`. What the code that the macros generate calls; not a public
    /// interface (a stream is made with [`stream!`](crate::stream!) or
    /// [`try_stream!`](crate::try_stream!)).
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
    #[doc(hidden)]
    #[inline]
    pub fn new(rx: Receiver<T>, body: F) -> Self {
        Rillow {
            body: MaybeUninit::new(body),
            rx,
            state: State::Live,
        }
    }
}

impl<T, F> Rillow<T, F> {
    /// Ends the stream: drops the body in place, unless it is gone already.
    /// (The caller makes the `Ready(None)`: returned from here, a `Poll` of a
    /// large item would be as large, and copied.)
    #[cold]
    #[inline(never)]
    fn finish(&mut self) {
        let state = mem::replace(&mut self.state, State::Done);
        if state != State::Done {
            // SAFETY: the body is initialized until the state is `Done`, and
            // the state is `Done` before the drop starts, so that a panicking
            // drop leaves it dropped once at most. Dropping in place is
            // allowed for the pinned body.
            unsafe { self.body.as_mut_ptr().drop_in_place() };
        }
    }
}

impl<T, F> Drop for Rillow<T, F> {
    fn drop(&mut self) {
        if self.state != State::Done {
            // SAFETY: the body is initialized until the state is `Done`, and
            // this is its last use; it is dropped in place.
            unsafe { self.body.as_mut_ptr().drop_in_place() };
        }
    }
}

/// Ends the poll of the body and stops the stream when dropped, which only
/// happens if the poll of the body unwinds: a poll that returns forgets it.
struct StopOnUnwind<'a, T> {
    channel: Channel<'a, T>,
    state: &'a mut State,
}

impl<T> Drop for StopOnUnwind<'_, T> {
    #[cold]
    fn drop(&mut self) {
        *self.state = State::Stopped;
        // SAFETY: the poll started in `poll_next`, on this thread, and its
        // poll of the body has unwound.
        unsafe { self.channel.end_poll_unwinding() };
    }
}

impl<T, F> Stream for Rillow<T, F>
where
    F: Future<Output = ()>,
{
    type Item = T;

    // Always inlined into the consumer, the body's poll (a function of its
    // own) being called from here. Merely `#[inline]`, the function would
    // take the body's poll in (its one call site), outgrow the inliner's
    // budget and be the call itself: 80 instructions per `u64` item instead
    // of 78 under 16 codegen units, 78 instead of 55 at one unit, where the
    // body is inlined too (bench/README.md, "Runtime per item").
    #[allow(clippy::inline_always)]
    #[inline(always)]
    fn poll_next(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<Option<T>> {
        // SAFETY: nothing below moves out of `this`; `body` is only pinned
        // again (below) or dropped in place (in `finish`), as the pinning
        // comment on the type requires.
        let this = unsafe { self.get_unchecked_mut() };
        if this.state != State::Live {
            // Finished, panicked, or already ended.
            this.finish();
            return Poll::Ready(None);
        }
        let channel = this.rx.channel();
        // SAFETY: the poll is ended below on this thread before this
        // function returns, or by `stop` if the poll of the body unwinds; the
        // waker belongs to the caller and outlives the call.
        unsafe { channel.start_poll(cx.waker()) };
        let stop = StopOnUnwind {
            channel,
            state: &mut this.state,
        };
        // SAFETY: the state is `Live`, so the body is initialized; it lives
        // in the pinned `Rillow` and stays where it is until it is dropped in
        // place (structural pinning, see the type).
        let body = unsafe { Pin::new_unchecked(this.body.assume_init_mut()) };
        let finished = body.poll(cx).is_ready();
        mem::forget(stop);
        // SAFETY: the poll started above on this thread, and its poll of the
        // body has returned.
        let full = unsafe { channel.end_poll() };
        if finished {
            this.state = State::Stopped;
        }
        if full {
            // SAFETY: the poll has just ended with an item. Moved from the
            // slot straight into the result.
            return Poll::Ready(Some(unsafe { channel.take() }));
        }
        if finished {
            this.finish();
            return Poll::Ready(None);
        }
        Poll::Pending
    }

    fn size_hint(&self) -> (usize, Option<usize>) {
        if self.state == State::Done {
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
        self.state == State::Done
    }
}

impl<T, F> fmt::Debug for Rillow<T, F> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Rillow")
            .field("state", &self.state)
            .finish_non_exhaustive()
    }
}
