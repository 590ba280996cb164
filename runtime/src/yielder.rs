//! The handoff between a stream's body and the stream that yields its items.
//!
//! The body owns the [`Sender`]; every `yield` sends one item and awaits the
//! send. The stream ([`Rillow`](crate::__private::Rillow)) owns the
//! [`Receiver`]. Both halves share one allocation made by [`pair`], which
//! holds a slot for one item, the waker of the poll in progress and the id of
//! the thread polling the body, if any. There is no queue: while the stream
//! polls its body, it marks the channel with the id of its thread, and a send
//! made during that poll, on that thread, moves its item into the slot. When
//! the body returns, the stream clears the mark, takes the item out and hands
//! it to its consumer. One item moves per poll of the body, without a lock
//! and without allocating.
//!
//! A send returns `Pending` once it has handed its item over, and completes
//! when polled again: the stream polls its body again only after handing the
//! item on. A send that a combinator polls with a waker of its own (and may
//! poll again sooner) wakes itself, and completes once it finds the slot
//! empty. A send that finds the slot full (another send of the same poll came
//! first) keeps its item for a later poll.
//!
//! A send only ever writes into its own channel's slot, so an item never
//! reaches another stream, whatever the body does with its sender; a sender
//! used inside the body of a stream that its own stream's body polls still
//! reaches its own stream, which is being polled further out. A send polled
//! where its stream is not being polled, or on another thread than the one
//! polling it (the sender moved to another task or thread, or used after the
//! stream has gone), cannot be served: it completes at once and drops its
//! item.

use std::cell::{Cell, UnsafeCell};
use std::fmt;
use std::future::Future;
use std::marker::PhantomData;
use std::mem::MaybeUninit;
use std::pin::Pin;
use std::ptr::{self, NonNull};
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::Arc;
use std::task::{Context, Poll, Waker};

/// Identifies a thread for as long as the process runs: ids are never
/// reused, not even after their thread has ended. Ids are even, so that a
/// channel's mark can carry [`FULL`] besides the id.
type ThreadId = usize;

/// The mark of a channel whose stream is not polling its body.
const NOT_POLLING: usize = 0;

/// Set in the mark of a channel while its slot holds an item.
const FULL: usize = 1;

/// The id of a thread that has not polled a stream yet. Odd, and never a
/// channel's mark (see `name_this_thread`), so a send on such a thread never
/// finds its stream polling.
const UNNAMED: ThreadId = usize::MAX;

thread_local! {
    /// This thread's id, `UNNAMED` until the thread first polls a stream.
    static THIS_THREAD: Cell<ThreadId> = const { Cell::new(UNNAMED) };
}

/// This thread's id, as far as it has one: `UNNAMED` or the id that
/// [`this_thread`] gave it.
#[inline]
fn this_thread_if_named() -> ThreadId {
    THIS_THREAD.with(Cell::get)
}

/// This thread's id, given to it on its first call.
#[inline]
fn this_thread() -> ThreadId {
    let id = this_thread_if_named();
    if id == UNNAMED {
        name_this_thread()
    } else {
        id
    }
}

#[cold]
#[inline(never)]
fn name_this_thread() -> ThreadId {
    static NEXT: AtomicUsize = AtomicUsize::new(2);
    // Only uniqueness matters, so no ordering with other memory is needed.
    // Even ids below `usize::MAX - 1`: neither an id nor an id with `FULL`
    // is `UNNAMED`.
    let id = NEXT
        .fetch_update(Ordering::Relaxed, Ordering::Relaxed, |id| {
            id.checked_add(2).filter(|&next| next < usize::MAX - 1)
        })
        .expect("rillow: thread ids exhausted");
    THIS_THREAD.with(|this| this.set(id));
    id
}

/// What the two halves of one channel share.
///
/// Only the thread that polls the stream's body, during that poll, touches
/// `waker` and `item` or writes `mark`: the stream itself (which has the
/// `&mut` of the poll) and the sends of that poll on that thread, which find
/// their own thread's id in `mark`. Between polls the slot is empty, so the
/// channel holds no item that another thread could drop or reach.
struct Shared<T> {
    /// `NOT_POLLING`, or the id of the thread whose poll of the stream's body
    /// is running, with `FULL` once a send of the poll has put its item into
    /// the slot. Set by the stream at the start of a poll, given `FULL` by
    /// the send that fills the slot, cleared by the stream at the end; read
    /// by sends on any thread.
    mark: AtomicUsize,
    /// The waker of the poll in progress (or of an earlier one, between
    /// polls). It outlives the poll (it belongs to the caller of
    /// `poll_next`); read only during the poll.
    waker: Cell<*const Waker>,
    /// The item sent during the poll in progress, initialized while the mark
    /// has `FULL`. Never dropped by `Shared`: the stream takes (or drops) it
    /// before its poll ends, so the slot is empty when the channel goes.
    item: UnsafeCell<MaybeUninit<T>>,
}

impl<T> Shared<T> {
    /// The mark, read by a send on this thread; compared with the id of this
    /// thread (`this_thread_if_named`), it tells whether this channel's
    /// stream polls its body on this thread, further up its stack, and
    /// whether the slot is full.
    ///
    /// A thread only ever finds its own id here (with or without `FULL`)
    /// while it is polling: the stream writes the id of its own thread before
    /// the poll and `NOT_POLLING` after it, in between only sends on that
    /// thread write (adding `FULL`), and by the coherence of the one atomic
    /// location, a thread whose last write here was `NOT_POLLING` never reads
    /// back its own id until it writes it again. `UNNAMED`, which threads
    /// without an id compare with, is never written.
    #[inline]
    fn mark(&self) -> usize {
        self.mark.load(Ordering::Relaxed)
    }

    /// Moves the item that `item` points to into the empty slot.
    ///
    /// # Safety
    ///
    /// Called by a send that found `mark` (its own thread's id, without
    /// `FULL`) in [`Shared::mark`], during the same poll of the body, and
    /// `item` points to an initialized `T` that the caller gives up: it is
    /// neither read nor dropped afterwards.
    #[inline]
    unsafe fn put(&self, item: *const T, mark: usize) {
        // SAFETY: only the polling thread accesses the item, as the caller
        // ensures, and no reference to it outlives this call; the slot is
        // empty, so overwriting it loses nothing. Copying from `item` is the
        // one move of the item, as the caller allows.
        unsafe { ptr::copy_nonoverlapping(item, (*self.item.get()).as_mut_ptr(), 1) };
        self.mark.store(mark | FULL, Ordering::Relaxed);
    }

    /// Whether a send polled with `waker` is polled again by the next poll of
    /// the body without being woken: when the body passes the stream's
    /// context on to it, the usual case.
    ///
    /// # Safety
    ///
    /// Called by a send during the poll of the body, on the polling thread.
    #[inline]
    unsafe fn polls_again(&self, waker: &Waker) -> bool {
        // SAFETY: the poll of the body is running (the caller ensures it), so
        // the waker that the stream stored for it, which outlives the poll,
        // is alive.
        ptr::eq(waker, self.waker.get()) || waker.will_wake(unsafe { &*self.waker.get() })
    }
}

/// A pointer to the channel that a send holds: a copy of the sender's, so
/// that the send reaches the channel without going through the sender.
struct SharedRef<T>(*const Shared<T>);

// SAFETY: a `SharedRef` is only dereferenced as the `Sender` it was copied
// from is (see the `Send` and `Sync` impls of `Sender`): it holds no item.
unsafe impl<T> Send for SharedRef<T> {}
// SAFETY: as above.
unsafe impl<T> Sync for SharedRef<T> {}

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
#[must_use]
pub unsafe fn pair<T>() -> (Sender<T>, Receiver<T>) {
    let shared = Arc::new(Shared {
        mark: AtomicUsize::new(NOT_POLLING),
        waker: Cell::new(ptr::null()),
        item: UnsafeCell::new(MaybeUninit::uninit()),
    });
    (
        Sender {
            // SAFETY: `into_raw` gives a pointer that is never null.
            shared: unsafe {
                NonNull::new_unchecked(Arc::into_raw(Arc::clone(&shared)).cast_mut())
            },
            _items: PhantomData,
        },
        Receiver { shared },
    )
}

/// The sending half, owned by a stream's body.
///
/// A sender holds no items, so it is `Send` and `Sync` whatever `T` is; a
/// [`SendFuture`] holds its item until the item is handed over.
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
    /// A reference of the channel's `Arc` (`Arc::into_raw`), released by
    /// `drop`: a pointer to the channel itself, which the sends copy.
    shared: NonNull<Shared<T>>,
    /// Invariant in `T`: the slot it writes into holds exactly `T`.
    _items: PhantomData<fn(T) -> T>,
}

impl<T> Drop for Sender<T> {
    // Out of line: a body owns its sender, and the inlined release (an atomic
    // decrement and a call to free) would weigh enough for the body's poll
    // not to be inlined into the stream's poll.
    #[inline(never)]
    fn drop(&mut self) {
        // SAFETY: the pointer came from `Arc::into_raw` in `pair`, and this
        // is its last use.
        drop(unsafe { Arc::from_raw(self.shared.as_ptr().cast_const()) });
    }
}

// SAFETY: a sender holds no item. The slot it shares with the stream holds
// one only during a poll of the stream's body, and only the thread of that
// poll, during it, touches the slot: a send checks that it is polled there
// (`Shared::mark`) before it does. Everything else the sender touches
// is atomic.
unsafe impl<T> Send for Sender<T> {}
// SAFETY: as above: `send` takes `&self`, and does the same check.
unsafe impl<T> Sync for Sender<T> {}

impl<T> Sender<T> {
    /// Sends `item` to the stream. The returned future, awaited in the body,
    /// hands the item to the stream and completes once the stream has handed
    /// it to its consumer and polls the body again. (Polled a second time
    /// within the same poll of the body, with the stream's waker, it
    /// completes at once; its item still reaches the stream, before any
    /// item sent after it.)
    ///
    /// Only a send polled while its own stream polls the body, on the thread
    /// of that poll (possibly inside the bodies of streams that the body
    /// polls), can be served. Anywhere else (the sender moved to another task or thread,
    /// or the stream gone) the send completes at once and drops its item.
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
    #[inline]
    pub fn send(&self, item: T) -> SendFuture<'_, T> {
        SendFuture {
            shared: SharedRef(self.shared.as_ptr().cast_const()),
            state: SendState::Holding,
            item: MaybeUninit::new(item),
            _sender: PhantomData,
        }
    }
}

impl<T> fmt::Debug for Sender<T> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Sender")
            .field("channel", &self.shared)
            .finish()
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
    /// The channel of the sender that `_sender` borrows, alive as long as it.
    shared: SharedRef<T>,
    /// What the send has done with its item.
    state: SendState,
    /// The item, initialized exactly while the state is `Holding`.
    item: MaybeUninit<T>,
    _sender: PhantomData<&'a Sender<T>>,
}

/// What a send has done with its item.
#[derive(Clone, Copy, PartialEq, Eq, Debug)]
enum SendState {
    /// The send holds the item.
    Holding,
    /// Done: the item was handed over to a stream that polls the send again
    /// only for its next item, after taking this one (the next poll of the
    /// send completes it), or it was dropped because no stream could take
    /// it, or the send has completed.
    Done,
    /// Handed over by a send polled with a waker of its own, which may poll
    /// it again within the same poll of the body: complete once the slot is
    /// empty.
    UntilTaken,
}

// The item is never pinned: it is moved into the slot by value.
impl<T> Unpin for SendFuture<'_, T> {}

impl<'a, T> SendFuture<'a, T> {
    /// The channel, alive as long as the borrow of the sender.
    #[inline]
    fn shared(&self) -> &'a Shared<T> {
        // SAFETY: the pointer was copied from the sender that this send
        // borrows for `'a`, and the sender keeps the channel alive.
        unsafe { &*self.shared.0 }
    }

    /// A send polled again after handing its item over to a stream whose
    /// body may poll it again before the item is taken.
    #[cold]
    #[inline(never)]
    fn poll_until_taken(&mut self, cx: &Context<'_>) -> Poll<()> {
        let shared = self.shared();
        if shared.mark() == this_thread_if_named() | FULL {
            // Still a poll of the body, and the item (this send's, or a later
            // send's) is still there.
            cx.waker().wake_by_ref();
            return Poll::Pending;
        }
        self.state = SendState::Done;
        Poll::Ready(())
    }

    /// Gives up the item: the state leaves `Holding` first, so that the item
    /// is neither dropped nor moved again.
    #[inline]
    fn give_up(&mut self, state: SendState) -> *const T {
        debug_assert!(self.state == SendState::Holding && state != SendState::Holding);
        self.state = state;
        self.item.as_ptr()
    }

    /// The first poll of a send that is not the usual case (see `poll`):
    /// no stream polling the channel here, a waker of another future, or a
    /// full slot.
    #[cold]
    #[inline(never)]
    fn poll_holding(&mut self, cx: &Context<'_>) -> Poll<()> {
        let shared = self.shared();
        let mark = shared.mark();
        if mark & !FULL != this_thread_if_named() {
            // The stream is not polling its body on this thread: nothing can
            // take the item.
            let item = self.give_up(SendState::Done);
            // SAFETY: the item was held (initialized) and is given up.
            drop(unsafe { ptr::read(item) });
            return Poll::Ready(());
        }
        // SAFETY: the body is being polled on this thread, further up its
        // stack, which the mark shows.
        let polls_again = unsafe { shared.polls_again(cx.waker()) };
        if mark & FULL != 0 {
            // Another send of this poll came first: this one tries again in
            // the next poll.
            if !polls_again {
                cx.waker().wake_by_ref();
            }
            return Poll::Pending;
        }
        if polls_again {
            let item = self.give_up(SendState::Done);
            // SAFETY: the mark is this thread's id without `FULL`; the item
            // was held (initialized) and is given up.
            unsafe { shared.put(item, mark) };
        } else {
            let item = self.give_up(SendState::UntilTaken);
            // SAFETY: as above.
            unsafe { shared.put(item, mark) };
            // Polled through a combinator that polls it again only when
            // woken: woken now, it is polled again (within this poll of the
            // body, where it waits on, or in a later one, where it completes)
            // without the stream having to keep its waker.
            cx.waker().wake_by_ref();
        }
        Poll::Pending
    }
}

impl<T> Future for SendFuture<'_, T> {
    type Output = ();

    #[inline]
    fn poll(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<()> {
        let this = self.get_mut();
        match this.state {
            // Handed over and polled again: the stream has taken the item
            // (or this is a poll after completion). Tested first: this is
            // the poll that resumes the body after every item.
            SendState::Done => Poll::Ready(()),
            SendState::Holding => {
                let shared = this.shared();
                let mark = shared.mark();
                if mark == this_thread_if_named() && ptr::eq(cx.waker(), shared.waker.get()) {
                    // The usual case: the body's own poll of the send, with
                    // the stream's waker, and the slot empty. The stream
                    // polls the body again for its next item, and that poll
                    // completes the send.
                    let item = this.give_up(SendState::Done);
                    // SAFETY: the mark is this thread's id without `FULL`;
                    // the item was held (initialized) and is given up.
                    unsafe { shared.put(item, mark) };
                    return Poll::Pending;
                }
                this.poll_holding(cx)
            }
            SendState::UntilTaken => this.poll_until_taken(cx),
        }
    }
}

impl<T> Drop for SendFuture<'_, T> {
    #[inline]
    fn drop(&mut self) {
        if self.state == SendState::Holding {
            // SAFETY: the item is initialized while held, and this is its
            // last use.
            unsafe { self.item.as_mut_ptr().drop_in_place() };
        }
    }
}

impl<T> fmt::Debug for SendFuture<'_, T> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("SendFuture")
            .field("handed_over", &(self.state != SendState::Holding))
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
    /// Invariant in `T`, like the sender.
    shared: Arc<Shared<T>>,
}

// SAFETY: the channel holds an item only during a poll of the stream's body,
// which needs `&mut` of the stream that owns the receiver, and the stream
// empties the slot before the poll returns or unwinds (see `Channel`).
// Between polls the receiver holds nothing but atomics and a stale waker
// pointer that is only read during a poll.
unsafe impl<T> Send for Receiver<T> {}
// SAFETY: as above; nothing is reachable through `&Receiver`.
unsafe impl<T> Sync for Receiver<T> {}

impl<T> Receiver<T> {
    /// The channel, for the polls of the stream.
    #[inline]
    pub(crate) fn channel(&self) -> Channel<'_, T> {
        Channel(&self.shared)
    }
}

/// The channel of a [`Receiver`], as its stream's poll uses it: a plain
/// reference, which the poll keeps at hand while it polls the body.
pub(crate) struct Channel<'a, T>(&'a Shared<T>);

impl<T> Clone for Channel<'_, T> {
    fn clone(&self) -> Self {
        *self
    }
}

impl<T> Copy for Channel<'_, T> {}

impl<T> Channel<'_, T> {
    /// Starts a poll of the stream's body on this thread, with `waker`: the
    /// sends of the poll, on this thread, find their channel polled from
    /// now on.
    ///
    /// # Safety
    ///
    /// Called by the stream that owns the receiver, which then polls its
    /// body and ends the poll on this thread with [`Channel::end_poll`] or,
    /// if the poll of the body unwinds, [`Channel::end_poll_unwinding`],
    /// before it returns. `waker` outlives the poll.
    #[inline]
    pub(crate) unsafe fn start_poll(self, waker: &Waker) {
        let shared = self.0;
        shared.waker.set(waker);
        shared.mark.store(this_thread(), Ordering::Relaxed);
    }

    /// Ends the poll of the body: the channel is no longer polled. Whether
    /// an item was sent during the poll: if so, the caller takes it with
    /// [`Channel::take`].
    ///
    /// # Safety
    ///
    /// Called once after [`Channel::start_poll`], on the same thread, once
    /// the poll of the body has returned.
    #[inline]
    pub(crate) unsafe fn end_poll(self) -> bool {
        let full = self.0.mark() & FULL != 0;
        self.0.mark.store(NOT_POLLING, Ordering::Relaxed);
        full
    }

    /// The item sent during the poll that has just ended.
    ///
    /// # Safety
    ///
    /// Called right after [`Channel::end_poll`] returned `true`.
    #[inline]
    pub(crate) unsafe fn take(self) -> T {
        // SAFETY: the poll of the body ran on this thread and is over (the
        // stream polls itself with `&mut`, so no other poll runs), and the
        // slot was full: the item is initialized, and read this once.
        unsafe { ptr::read((*self.0.item.get()).as_ptr()) }
    }

    /// Ends a poll of the body that unwound: the channel is no longer
    /// polled, and the item sent during the poll, if any, is dropped here, on
    /// the thread that polled it.
    ///
    /// # Safety
    ///
    /// As for [`Channel::end_poll`], once the poll of the body has unwound.
    #[cold]
    pub(crate) unsafe fn end_poll_unwinding(self) {
        // SAFETY: as the caller ensures.
        if unsafe { self.end_poll() } {
            // SAFETY: as the caller ensures; the slot is full.
            drop(unsafe { self.take() });
        }
    }
}

impl<T> fmt::Debug for Receiver<T> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Receiver")
            .field("channel", &Arc::as_ptr(&self.shared))
            .finish()
    }
}
