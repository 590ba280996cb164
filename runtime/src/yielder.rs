//! The handoff between a stream's body and the stream that yields its items.
//!
//! The body owns the [`Sender`]; every `yield` sends one item and awaits the
//! send. The stream ([`Rillow`](crate::__private::Rillow)) owns the
//! [`Receiver`]. Both halves share one allocation made by [`pair`], which
//! holds a slot for one item, the waker of the poll in progress and the id of
//! the thread polling the body, if any. There is no queue: while the stream
//! polls its body, it marks the channel with the id of its thread, and a send
//! made during that poll, on that thread, moves its item straight into the
//! slot. When the body returns, the stream clears the mark, takes the item out
//! and hands it to its consumer. One item moves per poll of the body, without
//! a lock and without allocating, and the send future holds no item, so a
//! stream of large items is no larger than the rest of its body's state.
//!
//! A send whose item went into the slot returns `Pending` when first polled
//! and completes when polled again: the stream polls its body again only
//! after handing the item on. A send that a combinator polls with a waker of
//! its own (and may poll again sooner) wakes itself, and completes once it
//! finds the slot empty.
//!
//! A send only ever writes into its own channel's slot, so an item never
//! reaches another stream, whatever the body does with its sender; a sender
//! used inside the body of a stream that its own stream's body polls still
//! reaches its own stream, which is being polled further out. A send made
//! while the slot holds the item of another send of the same poll (which the
//! code that the macros generate never does) keeps its item, in a box of its
//! own, until a later poll finds the slot empty. A send made where its stream
//! is not being polled, or on another thread than the one polling it (the
//! sender moved to another task or thread, or used after the stream has
//! gone), cannot be served: it drops its item at once and completes when
//! polled.

use std::cell::{Cell, UnsafeCell};
use std::fmt;
use std::future::Future;
use std::marker::PhantomData;
use std::mem::MaybeUninit;
use std::pin::Pin;
use std::ptr::{self, NonNull};
use std::sync::atomic::{AtomicPtr, AtomicUsize, Ordering};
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

/// The mark of the head of a waiting send's box ([`Waiting`]): never a
/// channel's mark.
const WAITING: usize = usize::MAX - 2;

/// The mark of [`NO_CHANNEL`]: never a channel's mark.
const NONE: usize = usize::MAX - 4;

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
    // Even ids below `usize::MAX - 6`: neither an id nor an id with `FULL`
    // is `UNNAMED`, `WAITING` or `NONE`.
    let id = NEXT
        .fetch_update(Ordering::Relaxed, Ordering::Relaxed, |id| {
            id.checked_add(2).filter(|&next| next < usize::MAX - 6)
        })
        .expect("rillow: thread ids exhausted");
    THIS_THREAD.with(|this| this.set(id));
    id
}

/// What a send reaches through its pointer: the head of its channel, or of
/// the box of a waiting send's item, or [`NO_CHANNEL`]. Told apart by the
/// mark, which is a channel's only in a channel.
#[repr(C)]
struct Head {
    /// The waker of the poll in progress, null between polls and in the
    /// heads that are not a channel's. It belongs to the caller of
    /// `poll_next` and outlives the poll; a send compares its own waker with
    /// it (on any thread, hence atomic), and dereferences it only during the
    /// poll, on the polling thread.
    waker: AtomicPtr<Waker>,
    /// In a channel: `NOT_POLLING`, or the id of the thread whose poll of the
    /// stream's body is running, with `FULL` once a send of the poll has put
    /// its item into the slot. Set by the stream at the start of a poll,
    /// given `FULL` by the send that fills the slot, cleared by the stream at
    /// the end; read by sends on any thread. `WAITING` in the box of a
    /// waiting send, `NONE` in `NO_CHANNEL`.
    mark: AtomicUsize,
}

impl Head {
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

    /// Whether `waker` is the waker of the poll in progress: a send that the
    /// body polls with the stream's context, the usual case. Only compares
    /// the pointers; never true between polls, nor in a head that is not a
    /// channel's.
    #[inline]
    fn is_pollers(&self, waker: &Waker) -> bool {
        ptr::eq(waker, self.waker.load(Ordering::Relaxed))
    }
}

/// The head of a send made where no stream could take its item, which it has
/// dropped: it completes when polled.
static NO_CHANNEL: Head = Head {
    waker: AtomicPtr::new(ptr::null_mut()),
    mark: AtomicUsize::new(NONE),
};

/// What the two halves of one channel share.
///
/// Only the thread that polls the stream's body, during that poll, touches
/// `item` or writes the mark: the stream itself (which has the `&mut` of the
/// poll) and the sends of that poll on that thread, which find their own
/// thread's id in the mark. Between polls the slot is empty, so the channel
/// holds no item that another thread could drop or reach.
#[repr(C)]
struct Shared<T> {
    /// First, so that a pointer to the channel is one to its head.
    head: Head,
    /// The item sent during the poll in progress, initialized while the mark
    /// has `FULL`. Never dropped by `Shared`: the stream takes (or drops) it
    /// before its poll ends, so the slot is empty when the channel goes.
    item: UnsafeCell<MaybeUninit<T>>,
}

impl<T> Shared<T> {
    /// Moves `item` into the empty slot.
    ///
    /// # Safety
    ///
    /// Called by a send that found `mark` (its own thread's id, without
    /// `FULL`) in [`Head::mark`], during the same poll of the body.
    #[inline]
    unsafe fn put(&self, item: T, mark: usize) {
        // SAFETY: only the polling thread accesses the item, as the caller
        // ensures, and no reference to it outlives this call; the slot is
        // empty, so overwriting it loses nothing.
        unsafe { (*self.item.get()).as_mut_ptr().write(item) };
        self.head.mark.store(mark | FULL, Ordering::Relaxed);
    }

    /// Whether a send polled with `waker` is polled again by the next poll of
    /// the body without being woken: when the body passes the stream's
    /// context on to it, the usual case.
    ///
    /// # Safety
    ///
    /// Called by a send during the poll of the body, on the polling thread.
    unsafe fn polls_again(&self, waker: &Waker) -> bool {
        let pollers = self.head.waker.load(Ordering::Relaxed);
        // SAFETY: the poll of the body is running (the caller ensures it), so
        // the waker that the stream stored for it, which outlives the poll,
        // is alive.
        ptr::eq(waker, pollers) || waker.will_wake(unsafe { &*pollers })
    }
}

/// Creates a connected sender and receiver.
///
/// # Safety
///
/// Calling this function is always memory-safe; it is `unsafe` only to mark
/// it as an internal item of the runtime, for code written by hand against
/// the channel. The code that `stream!` and `try_stream!` generate calls the
/// safe `__private::yielder::channel` instead.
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
        head: Head {
            waker: AtomicPtr::new(ptr::null_mut()),
            mark: AtomicUsize::new(NOT_POLLING),
        },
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
/// [`SendFuture`] holds an item only while its stream cannot take it yet.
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
// poll, during it, touches the slot: a send checks that it is made there
// (`Head::mark`) before it does. Everything else the sender touches is
// atomic.
unsafe impl<T> Send for Sender<T> {}
// SAFETY: as above: `send` takes `&self`, and does the same check.
unsafe impl<T> Sync for Sender<T> {}

impl<T> Sender<T> {
    /// Sends `item` to the stream. Made while the stream polls its body on
    /// this thread (a `yield` of the body always is), the send moves the item
    /// into the stream's slot at once, and the returned future, awaited in
    /// the body, completes once the stream has handed the item to its
    /// consumer and polls the body again. (Polled a second time within the
    /// same poll of the body, with the stream's waker, it completes at once;
    /// its item still reaches the stream, before any item sent after it.)
    ///
    /// A send made while the item of another send of the same poll is in the
    /// slot keeps its item until a poll of the body finds the slot empty. A
    /// send made anywhere else (the sender moved to another task or thread,
    /// or the stream gone) drops its item at once, and completes when polled.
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
        let channel = self.shared.as_ptr().cast_const();
        // SAFETY: the sender keeps the channel alive.
        let shared = unsafe { &*channel };
        let mark = shared.head.mark();
        let head = if mark == this_thread_if_named() {
            // The usual case: a send of the body's poll, on the polling
            // thread, and the slot empty.
            // SAFETY: the mark is this thread's id without `FULL`.
            unsafe { shared.put(item, mark) };
            channel.cast::<Head>()
        } else {
            not_in_slot(channel, mark, item)
        };
        // In every case the state is `IN_SLOT` (the head tells the others
        // apart): the code that follows a send in the body needs no test
        // of its own for the usual case.
        SendFuture {
            head: HeadRef(head, PhantomData),
            state: SendState::InSlot,
            _sender: PhantomData,
        }
    }
}

/// The head of a send whose item could not go into the slot of `channel`
/// when it was made: the channel's mark was `mark`.
#[cold]
#[inline(never)]
fn not_in_slot<T>(channel: *const Shared<T>, mark: usize, item: T) -> *const Head {
    if mark == this_thread_if_named() | FULL {
        // The body is being polled here, and another send of this poll came
        // first: this one waits for a later poll.
        let waiting = Box::new(Waiting {
            head: Head {
                waker: AtomicPtr::new(ptr::null_mut()),
                mark: AtomicUsize::new(WAITING),
            },
            channel,
            item,
        });
        Box::into_raw(waiting).cast_const().cast::<Head>()
    } else {
        // The stream is not polling its body on this thread: nothing can take
        // the item.
        drop(item);
        &NO_CHANNEL
    }
}

impl<T> fmt::Debug for Sender<T> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Sender")
            .field("channel", &self.shared)
            .finish()
    }
}

/// The item of a send made while the slot held another send's item, with the
/// channel it is for.
#[repr(C)]
struct Waiting<T> {
    /// First, so that a pointer to the box is one to its head; `waker` null,
    /// `mark` `WAITING`.
    head: Head,
    /// The channel of the send's sender, alive as long as the send's borrow
    /// of the sender.
    channel: *const Shared<T>,
    item: T,
}

/// What a send holds: a pointer to the head of its channel, of its box
/// ([`Waiting`]), which it owns, or of [`NO_CHANNEL`].
struct HeadRef<T>(*const Head, PhantomData<Box<Waiting<T>>>);

// SAFETY: a `HeadRef` owns the box of a waiting send's item as a `Box<T>`
// would, and otherwise points to a channel only as the `Sender` it was
// copied from does (see the `Send` and `Sync` impls of `Sender`).
unsafe impl<T: Send> Send for HeadRef<T> {}
// SAFETY: as above; `&HeadRef` gives no access to an item.
unsafe impl<T: Sync> Sync for HeadRef<T> {}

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
    /// The head of the channel of the sender that `_sender` borrows (alive
    /// as long as the borrow), of the send's own box of its item (which
    /// points to that channel), or of `NO_CHANNEL`.
    head: HeadRef<T>,
    /// What the send has done with its item.
    state: SendState,
    _sender: PhantomData<&'a Sender<T>>,
}

/// What a send has done with its item.
#[derive(Clone, Copy, PartialEq, Eq, Debug)]
enum SendState {
    /// Not polled yet. The item went into the slot when the send was made,
    /// if the head is the channel's; it is in the send's box if the head is
    /// that of a box; it was dropped if the head is `NO_CHANNEL`.
    InSlot,
    /// Done: the item was handed over to a stream that polls the send again
    /// only for its next item, after taking this one (the next poll of the
    /// send completes it), or it was dropped because no stream could take
    /// it, or the send has completed. The head is not a box's.
    Done,
    /// Handed over by a send polled with a waker of its own, which may poll
    /// it again within the same poll of the body: complete once the slot is
    /// empty. The head is the channel's.
    UntilTaken,
}

impl<T> SendFuture<'_, T> {
    /// The head that the send points to.
    #[inline]
    fn head(&self) -> &Head {
        // SAFETY: the head is the channel's (kept alive by the sender that
        // this send borrows), the send's own box's, or the static one.
        unsafe { &*self.head.0 }
    }

    /// The channel of a send whose head is the channel's.
    fn channel(&self) -> &Shared<T> {
        debug_assert!(!matches!(self.head().mark(), WAITING | NONE));
        // SAFETY: the channel begins with its head, and the sender that this
        // send borrows keeps it alive.
        unsafe { &*self.head.0.cast::<Shared<T>>() }
    }

    /// Every poll but the usual two (the first, by the body with the
    /// stream's waker, and the one after it).
    #[cold]
    #[inline(never)]
    fn poll_slow(&mut self, cx: &Context<'_>) -> Poll<()> {
        if self.state == SendState::Done {
            return Poll::Ready(());
        }
        match self.head().mark() {
            WAITING => return self.poll_waiting(cx),
            // Its item was dropped when it was made.
            NONE => {
                self.state = SendState::Done;
                return Poll::Ready(());
            }
            _ => {}
        }
        if self.channel().head.mark() == this_thread_if_named() | FULL {
            // Still a poll of the body, and the item (this send's, or a
            // later send's) is still there. Polled through a combinator that
            // polls it again only when woken: woken now, it is polled again
            // (within this poll of the body, where it waits on, or in a later
            // one, where it completes) without the stream having to keep its
            // waker.
            self.state = SendState::UntilTaken;
            cx.waker().wake_by_ref();
            return Poll::Pending;
        }
        // Taken.
        self.state = SendState::Done;
        Poll::Ready(())
    }

    /// A poll of a send whose item waits in its box.
    fn poll_waiting(&mut self, cx: &Context<'_>) -> Poll<()> {
        // SAFETY: the head is that of the send's own box.
        let channel = unsafe { &*(*self.head.0.cast::<Waiting<T>>()).channel };
        let mark = channel.head.mark();
        if mark & !FULL != this_thread_if_named() {
            // The stream is not polling its body on this thread: nothing can
            // take the item.
            drop(self.take_box());
            self.state = SendState::Done;
            return Poll::Ready(());
        }
        // SAFETY: the body is being polled on this thread, further up its
        // stack, which the mark shows.
        let polls_again = unsafe { channel.polls_again(cx.waker()) };
        if mark & FULL != 0 {
            // The slot is still full: try again in the next poll.
            if !polls_again {
                cx.waker().wake_by_ref();
            }
            return Poll::Pending;
        }
        let item = self.take_box();
        // SAFETY: the mark is this thread's id without `FULL`.
        unsafe { channel.put(item, mark) };
        if polls_again {
            self.state = SendState::Done;
        } else {
            self.state = SendState::UntilTaken;
            cx.waker().wake_by_ref();
        }
        Poll::Pending
    }

    /// Takes the item out of the send's box and frees it; the head is the
    /// channel's from now on.
    fn take_box(&mut self) -> T {
        // SAFETY: the head is that of the send's own box, made by
        // `Box::into_raw` in `not_in_slot`; the send no longer points to it
        // once this returns.
        let waiting = unsafe { Box::from_raw(self.head.0.cast::<Waiting<T>>().cast_mut()) };
        self.head.0 = waiting.channel.cast::<Head>();
        waiting.item
    }
}

impl<T> Future for SendFuture<'_, T> {
    type Output = ();

    #[inline]
    fn poll(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<()> {
        let this = self.get_mut();
        match this.state {
            // Handed over and polled again: the stream has taken the item (or
            // this is a poll after completion). Tested first: this is the
            // poll that resumes the body after every item.
            SendState::Done => Poll::Ready(()),
            // The body's own first poll of the send, with the stream's waker
            // (which only a channel's head holds): the stream polls the body
            // again for its next item, and that poll completes the send.
            SendState::InSlot if this.head().is_pollers(cx.waker()) => {
                this.state = SendState::Done;
                Poll::Pending
            }
            _ => {
                let poll = this.poll_slow(cx);
                // Said again where the body's code can see it: a send that
                // completed is done, and its drop has nothing to do.
                if poll.is_ready() {
                    this.state = SendState::Done;
                }
                poll
            }
        }
    }
}

impl<T> Drop for SendFuture<'_, T> {
    #[inline]
    fn drop(&mut self) {
        // Only a send not done yet may hold a box.
        if self.state != SendState::Done {
            self.drop_not_done();
        }
    }
}

impl<T> SendFuture<'_, T> {
    /// Drops the item of a waiting send.
    #[cold]
    #[inline(never)]
    fn drop_not_done(&mut self) {
        if self.head().mark() == WAITING {
            drop(self.take_box());
        }
    }
}

impl<T> fmt::Debug for SendFuture<'_, T> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("SendFuture")
            .field("handed_over", &(self.head().mark() != WAITING))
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
// Between polls the receiver holds nothing but atomics.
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
        let head = &self.0.head;
        let waker: *const Waker = waker;
        head.waker.store(waker.cast_mut(), Ordering::Relaxed);
        head.mark.store(this_thread(), Ordering::Relaxed);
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
        let head = &self.0.head;
        let full = head.mark() & FULL != 0;
        head.mark.store(NOT_POLLING, Ordering::Relaxed);
        head.waker.store(ptr::null_mut(), Ordering::Relaxed);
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
