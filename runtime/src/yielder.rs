//! The channel between a stream's body and the stream that yields its items.
//!
//! The body owns the [`Sender`]; every `yield` sends one item and awaits the
//! send. The stream owns the [`Receiver`] and hands the items to its consumer
//! in the order they were sent.
//!
//! Everything here is safe code: the shared state is one `Mutex`, and no
//! waker is woken and no item is dropped while it is held. A sender that
//! escapes its body (moved into another task or a static) stays harmless:
//! its items are queued, the stream's consumer is woken for them, and once
//! the stream is gone they are dropped at once.

use std::collections::VecDeque;
use std::fmt;
use std::future::Future;
use std::pin::Pin;
use std::sync::{Arc, Mutex, MutexGuard, PoisonError};
use std::task::{Context, Poll, Waker};

/// What the two halves share.
struct State<T> {
    /// Items sent and not yet taken, oldest first.
    queue: VecDeque<T>,
    /// True while the stream is polling its body: a send made then comes from
    /// the body itself, which the stream polls again after taking the item.
    polling: bool,
    /// The stream's consumer, registered when it had nothing to return; woken
    /// by a send made outside the body's poll.
    consumer: Option<Waker>,
    /// A pending send that is woken when an item is taken.
    sender: Option<Waker>,
    /// Whether `sender` belongs to a send made outside the body's poll.
    sender_outside: bool,
    /// The stream has finished or was dropped: sends complete at once and
    /// their items are dropped.
    closed: bool,
}

/// Locks the state. A panic can only happen inside the lock on allocation
/// failure, which leaves the state consistent, so poisoning is ignored.
fn lock<T>(shared: &Mutex<State<T>>) -> MutexGuard<'_, State<T>> {
    shared.lock().unwrap_or_else(PoisonError::into_inner)
}

/// Wakes `waker`, if any (called only once the lock is released).
fn wake(waker: Option<Waker>) {
    if let Some(waker) = waker {
        waker.wake();
    }
}

/// Creates a connected sender and receiver.
///
/// # Safety
///
/// Calling this function is always memory-safe; it is `unsafe` only to mark
/// it as an item for the code that `stream!` and `try_stream!` generate.
///
/// # Examples
///
/// ```
/// use futures::executor::block_on;
/// use futures::StreamExt;
///
/// let (tx, rx) = unsafe { rillow::__private::yielder::pair::<u8>() };
/// let stream = rillow::__private::Rillow::new(rx, async move {
///     tx.send(7).await;
/// });
/// assert_eq!(block_on(stream.collect::<Vec<_>>()), [7]);
/// ```
pub unsafe fn pair<T>() -> (Sender<T>, Receiver<T>) {
    let shared = Arc::new(Mutex::new(State {
        queue: VecDeque::new(),
        polling: false,
        consumer: None,
        sender: None,
        sender_outside: false,
        closed: false,
    }));
    (
        Sender {
            shared: Arc::clone(&shared),
        },
        Receiver { shared },
    )
}

/// The sending half, owned by a stream's body.
///
/// # Examples
///
/// ```
/// use futures::executor::block_on;
/// use futures::StreamExt;
///
/// let (tx, rx) = unsafe { rillow::__private::yielder::pair() };
/// let stream = rillow::__private::Rillow::new(rx, async move {
///     // A send may stand inside the value of another: `send` takes `&self`.
///     tx.send({ tx.send("inner").await; "outer" }).await;
/// });
/// assert_eq!(block_on(stream.collect::<Vec<_>>()), ["inner", "outer"]);
/// ```
pub struct Sender<T> {
    shared: Arc<Mutex<State<T>>>,
}

impl<T> Sender<T> {
    /// Sends `item` to the stream. The returned future completes once the
    /// stream has handed the item to its consumer and resumed the body; it
    /// completes at once, dropping the item, if the stream has finished or
    /// was dropped.
    ///
    /// # Examples
    ///
    /// ```
    /// use futures::executor::block_on;
    /// use futures::StreamExt;
    ///
    /// let (tx, rx) = unsafe { rillow::__private::yielder::pair() };
    /// let stream = rillow::__private::Rillow::new(rx, async move {
    ///     for i in 1..=3 {
    ///         tx.send(i).await;
    ///     }
    /// });
    /// assert_eq!(block_on(stream.collect::<Vec<_>>()), [1, 2, 3]);
    /// ```
    pub fn send(&self, item: T) -> SendFuture<'_, T> {
        SendFuture {
            sender: self,
            item: Some(item),
        }
    }
}

impl<T> fmt::Debug for Sender<T> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Sender").finish_non_exhaustive()
    }
}

/// The future of one [`Sender::send`].
///
/// # Examples
///
/// ```
/// use futures::executor::block_on;
/// use futures::StreamExt;
/// use rillow::__private::yielder::SendFuture;
///
/// let (tx, rx) = unsafe { rillow::__private::yielder::pair() };
/// let stream = rillow::__private::Rillow::new(rx, async move {
///     let send: SendFuture<'_, char> = tx.send('a');
///     send.await;
/// });
/// assert_eq!(block_on(stream.collect::<String>()), "a");
/// ```
#[must_use = "a send does nothing unless it is awaited"]
pub struct SendFuture<'a, T> {
    sender: &'a Sender<T>,
    /// The item until it has been queued.
    item: Option<T>,
}

// The item is never pinned: it is moved into the queue by the first poll.
impl<T> Unpin for SendFuture<'_, T> {}

impl<T> Future for SendFuture<'_, T> {
    type Output = ();

    fn poll(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<()> {
        let this = self.get_mut();
        // Polled again after queueing: the item has been handed on (or the
        // stream has gone), so the body goes on.
        let Some(item) = this.item.take() else {
            return Poll::Ready(());
        };
        let mut guard = lock(&this.sender.shared);
        let state = &mut *guard;
        if state.closed {
            drop(guard);
            drop(item);
            return Poll::Ready(());
        }
        state.queue.push_back(item);
        let outside = !state.polling;
        // Sent from within the body's poll: the stream takes the item as
        // soon as the body returns and polls the body again, so only a send
        // from elsewhere needs to wake the consumer.
        let consumer = if outside { state.consumer.take() } else { None };
        // Register to be woken when an item is taken. Keeping a waker that
        // already wakes this task avoids a clone per item in the common case;
        // a different waker already there is woken so that its send goes on.
        let replaced = match &state.sender {
            Some(waker) if waker.will_wake(cx.waker()) => None,
            _ => state.sender.replace(cx.waker().clone()),
        };
        state.sender_outside = outside;
        drop(guard);
        wake(consumer);
        wake(replaced);
        Poll::Pending
    }
}

impl<T> fmt::Debug for SendFuture<'_, T> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("SendFuture")
            .field("queued", &self.item.is_none())
            .finish_non_exhaustive()
    }
}

/// The receiving half, owned by the stream ([`crate::__private::Rillow`]).
///
/// # Examples
///
/// ```
/// let (_tx, rx) = unsafe { rillow::__private::yielder::pair::<()>() };
/// let _stream = rillow::__private::Rillow::new(rx, async {});
/// ```
pub struct Receiver<T> {
    shared: Arc<Mutex<State<T>>>,
}

impl<T> Receiver<T> {
    /// Takes the oldest queued item, waking the send waiting for it unless it
    /// is the body's own send, which the stream resumes by polling the body.
    pub(crate) fn take(&self, cx: &Context<'_>) -> Option<T> {
        let mut guard = lock(&self.shared);
        let (item, sender) = take_locked(&mut guard, cx);
        drop(guard);
        wake(sender);
        item
    }

    /// Like [`Receiver::take`]; when nothing is queued, also marks the start
    /// of a poll of the body, during which sends come from the body itself.
    pub(crate) fn start_poll(&self, cx: &Context<'_>) -> Option<T> {
        let mut guard = lock(&self.shared);
        let (item, sender) = take_locked(&mut guard, cx);
        if item.is_none() {
            guard.polling = true;
        }
        drop(guard);
        wake(sender);
        item
    }

    /// Marks the end of a poll of the body, then takes the oldest item; with
    /// none queued, registers the consumer to be woken by a send made outside
    /// the body.
    pub(crate) fn end_poll(&self, cx: &Context<'_>) -> Option<T> {
        let mut guard = lock(&self.shared);
        guard.polling = false;
        let (item, sender) = take_locked(&mut guard, cx);
        let replaced = match (&item, &guard.consumer) {
            (Some(_), _) => None,
            (None, Some(waker)) if waker.will_wake(cx.waker()) => None,
            (None, _) => guard.consumer.replace(cx.waker().clone()),
        };
        drop(guard);
        drop(replaced);
        wake(sender);
        item
    }

    /// Closes the channel: queued items are dropped, and pending and future
    /// sends complete at once.
    pub(crate) fn close(&self) {
        let mut guard = lock(&self.shared);
        let state = &mut *guard;
        state.closed = true;
        state.polling = false;
        let queue = std::mem::take(&mut state.queue);
        let sender = state.sender.take();
        let consumer = state.consumer.take();
        drop(guard);
        drop(queue);
        drop(consumer);
        wake(sender);
    }
}

/// Pops the oldest item and, if one was taken, the waker of a send to wake
/// for it: any send made outside the body's poll, or one whose waker is not
/// the consumer's own.
fn take_locked<T>(state: &mut State<T>, cx: &Context<'_>) -> (Option<T>, Option<Waker>) {
    let item = state.queue.pop_front();
    let wake_sender = match &state.sender {
        Some(waker) => item.is_some() && (state.sender_outside || !waker.will_wake(cx.waker())),
        None => false,
    };
    if !wake_sender {
        return (item, None);
    }
    state.sender_outside = false;
    (item, state.sender.take())
}

impl<T> Drop for Receiver<T> {
    fn drop(&mut self) {
        self.close();
    }
}

impl<T> fmt::Debug for Receiver<T> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Receiver").finish_non_exhaustive()
    }
}
