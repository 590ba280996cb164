//! The handoff between a stream's body and the stream that yields its items.
//!
//! The body owns the [`Sender`]; every `yield` sends one item and awaits the
//! send. The stream ([`Rillow`](crate::__private::Rillow)) owns the
//! [`Receiver`]. There is no shared queue: while the stream polls its body,
//! it publishes a [`Slot`] on its own stack through a thread-local pointer,
//! the way a scoped thread-local works, and a send made during that poll
//! moves its item into the slot. When the body returns, the stream takes the
//! item out and hands it to its consumer. One item moves per poll of the body,
//! without a lock and without allocating.
//!
//! A send returns `Pending` once it has handed its item over, and completes
//! when polled again: the stream polls its body again only after handing the
//! item on. A send that a combinator polls with a waker of its own (and may
//! poll again sooner) wakes itself, and completes once it finds the slot
//! empty. A send that finds the slot full (another send of the same poll came
//! first) keeps its item for a later poll.
//!
//! Every channel has an id, unique for the life of the process. A slot
//! carries the id of the stream that published it, and a send only ever
//! writes into a slot with its own channel's id, so an item never reaches
//! another stream, whatever the body does with its sender. Slots of streams
//! polled inside other streams' bodies form a chain (innermost first), so a
//! sender used inside a nested stream's body still reaches its own stream,
//! which is being polled further out. A send polled where its stream is not
//! being polled on the same thread (the sender moved to another task or
//! thread, or used after the stream has gone) cannot be served: it completes
//! at once and drops its item.

use std::cell::{Cell, UnsafeCell};
use std::fmt;
use std::future::Future;
use std::marker::PhantomData;
use std::mem::MaybeUninit;
use std::pin::Pin;
use std::ptr;
use std::task::{Context, Poll, Waker};

thread_local! {
    /// The innermost slot published on this thread, or null. Every pointer
    /// here and in the `prev` chain behind it points to a live `Slot` in the
    /// frame of a `publish` call that has not returned yet (see `publish`).
    static INNERMOST: Cell<*const Header> = const { Cell::new(ptr::null()) };
}

/// Identifies one channel: the sender and receiver of one [`pair`] call.
type ChannelId = u64;

/// A channel id never handed out before in this process.
fn fresh_id() -> ChannelId {
    #[cfg(target_has_atomic = "64")]
    {
        use std::sync::atomic::{AtomicU64, Ordering};
        static NEXT: AtomicU64 = AtomicU64::new(1);
        // Only uniqueness matters, so no ordering with other memory is needed.
        NEXT.fetch_update(Ordering::Relaxed, Ordering::Relaxed, |id| id.checked_add(1))
            .expect("rillow: stream ids exhausted")
    }
    #[cfg(not(target_has_atomic = "64"))]
    {
        use std::sync::{Mutex, PoisonError};
        static NEXT: Mutex<u64> = Mutex::new(1);
        let mut next = NEXT.lock().unwrap_or_else(PoisonError::into_inner);
        let id = *next;
        *next = id.checked_add(1).expect("rillow: stream ids exhausted");
        id
    }
}

/// The untyped part of a [`Slot`]: what a send needs to find its slot.
struct Header {
    /// The channel of the stream that published the slot.
    id: ChannelId,
    /// The waker of the poll. It outlives the slot's publication (it belongs
    /// to the caller of `poll_next`).
    waker: *const Waker,
    /// The slot published before this one on this thread, while this one is.
    prev: Cell<*const Header>,
}

/// Where the sends of one poll of a stream's body put their item.
///
/// A `Slot` lives on the stack of the stream's `poll_next` and is reachable
/// from sends only while [`Slot::publish`] runs. It is never shared between
/// threads: its raw pointers make it neither `Send` nor `Sync`.
#[repr(C)]
pub(crate) struct Slot<T> {
    // First, so that a pointer to the slot is a pointer to its header.
    header: Header,
    /// The item sent during the poll. Only the accessors below touch it, and
    /// none of them lets a reference to the content outlive its call, so no
    /// two accesses ever overlap (the slot stays on one thread).
    item: UnsafeCell<Option<T>>,
}

impl<T> Slot<T> {
    /// An empty slot for a poll, with the waker of the poll, of the stream
    /// that owns `rx`.
    #[inline]
    pub(crate) fn new(rx: &Receiver<T>, waker: &Waker) -> Self {
        Slot {
            header: Header {
                id: rx.id,
                waker,
                prev: Cell::new(ptr::null()),
            },
            item: UnsafeCell::new(None),
        }
    }

    /// Runs `f` (the poll of the body) with the slot published on this
    /// thread, for the sends of its channel to find.
    /// Always inlined (see `Rillow::poll_next`).
    #[allow(clippy::inline_always)]
    #[inline(always)]
    pub(crate) fn publish<R>(&self, f: impl FnOnce() -> R) -> R {
        /// Takes the slot back off the chain, also when `f` unwinds.
        struct Unpublish {
            this: *const Header,
            prev: *const Header,
        }
        impl Drop for Unpublish {
            #[inline]
            fn drop(&mut self) {
                INNERMOST.with(|innermost| {
                    if innermost.get() != self.this {
                        // Polls nest like calls, so the innermost slot is
                        // always the one of the poll that returns. Code that
                        // switches stacks inside a poll could break that; the
                        // chain would then keep slots of returned frames.
                        abort_misnested();
                    }
                    innermost.set(self.prev);
                });
            }
        }
        // Made from the whole slot, so that a send may reach the item too.
        let this = (self as *const Self).cast::<Header>();
        let prev = INNERMOST.with(|innermost| innermost.replace(this));
        self.header.prev.set(prev);
        let _unpublish = Unpublish { this, prev };
        f()
    }

    /// Whether an item was sent during this poll.
    #[inline]
    pub(crate) fn is_full(&self) -> bool {
        // SAFETY: see `item`: nothing else accesses the content now.
        unsafe { (*self.item.get()).is_some() }
    }

    /// Moves the item that `item` points to into the empty slot.
    ///
    /// # Safety
    ///
    /// `item` points to an initialized `T` that the caller gives up: it is
    /// neither read nor dropped afterwards.
    #[inline]
    unsafe fn put(&self, item: *const T) {
        debug_assert!(!self.is_full());
        // SAFETY: see the field `item`: nothing else accesses the content
        // now; it is `None`, so overwriting it drops nothing. Reading `item`
        // is the one move of the item, as the caller allows.
        unsafe { ptr::write(self.item.get(), Some(ptr::read(item))) };
    }

    /// Takes the item sent during the poll, if any.
    #[inline]
    pub(crate) fn take(&self) -> Option<T> {
        // SAFETY: see `item`: nothing else accesses the content now.
        unsafe { (*self.item.get()).take() }
    }

    /// Whether a send polled with `waker` is polled again by the next poll of
    /// the body without being woken: when the body passes the stream's
    /// context on to it, the usual case.
    #[inline]
    fn polls_again(&self, waker: &Waker) -> bool {
        ptr::eq(waker, self.header.waker) || self.will_wake_consumer(waker)
    }

    /// [`Slot::polls_again`] for a send polled with another waker.
    #[cold]
    #[inline(never)]
    fn will_wake_consumer(&self, waker: &Waker) -> bool {
        // SAFETY: the slot is published (a send only reaches it through the
        // chain), so the `poll_next` call that made it is running and the
        // waker of its context, which outlives that call, is alive.
        waker.will_wake(unsafe { &*self.header.waker })
    }
}

#[cold]
#[inline(never)]
fn abort_misnested() -> ! {
    use std::io::Write;
    // Nothing may unwind from here (this runs in a destructor), and a failed
    // write to stderr changes nothing.
    let _ = writeln!(
        std::io::stderr(),
        "rillow: a stream's poll returned while a stream polled inside it was still being \
         polled (was the stack switched inside a poll?); aborting"
    );
    std::process::abort()
}

/// The published slot of channel `id` on this thread, if any, as a
/// `Slot<T>`; it stays alive while the caller's poll runs.
#[inline]
fn find_slot<'a, T>(id: ChannelId) -> Option<&'a Slot<T>> {
    let innermost = INNERMOST.with(Cell::get);
    // SAFETY: every pointer in the chain points to the header of a published
    // slot, alive until its `publish` call returns, which is after the send
    // that looks for it has returned: `publish` calls nest, and the check in
    // `Unpublish` keeps the chain to live slots. Headers are only read here
    // and only changed through `Cell`s, so a shared reference is sound.
    let header = match unsafe { innermost.as_ref() } {
        Some(header) if header.id == id => innermost,
        Some(header) => find_outer_slot(header.prev.get(), id),
        None => return None,
    };
    // SAFETY: a slot with this id was published by the stream that owns the
    // `Receiver<T>` of the `pair` call that made this channel, with the same
    // `T` (both halves are invariant in it), and only by it: ids are never
    // reused. `Slot` is `repr(C)` with the header first, and the published
    // pointer was made from the whole slot, so it is a pointer to the slot.
    // Lifetime as above.
    unsafe { header.cast::<Slot<T>>().as_ref() }
}

/// [`find_slot`] past the innermost slot: a sender used inside the body of a
/// stream that its own stream's body polls.
#[cold]
#[inline(never)]
fn find_outer_slot(mut at: *const Header, id: ChannelId) -> *const Header {
    // SAFETY: as in `find_slot`.
    while let Some(header) = unsafe { at.as_ref() } {
        if header.id == id {
            return at;
        }
        at = header.prev.get();
    }
    ptr::null()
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
#[must_use]
pub unsafe fn pair<T>() -> (Sender<T>, Receiver<T>) {
    let id = fresh_id();
    (
        Sender {
            id,
            _items: PhantomData,
        },
        Receiver {
            id,
            _items: PhantomData,
        },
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
    id: ChannelId,
    /// Invariant in `T`: the slots it writes into hold exactly `T`.
    _items: PhantomData<fn(T) -> T>,
}

impl<T> Sender<T> {
    /// Sends `item` to the stream. The returned future, awaited in the body,
    /// hands the item to the stream and completes once the stream has handed
    /// it to its consumer and polls the body again.
    ///
    /// Only a send polled while its own stream polls the body (on the same
    /// thread, possibly inside the bodies of streams that the body polls) can
    /// be served. Anywhere else (the sender moved to another task or thread,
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
            id: self.id,
            state: SendState::Holding,
            item: MaybeUninit::new(item),
            _sender: PhantomData,
        }
    }
}

impl<T> fmt::Debug for Sender<T> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Sender").field("id", &self.id).finish()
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
    id: ChannelId,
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

impl<T> SendFuture<'_, T> {
    /// A send polled again after handing its item over to a stream whose
    /// body may poll it again before the item is taken.
    #[cold]
    #[inline(never)]
    fn poll_until_taken(&mut self, cx: &Context<'_>) -> Poll<()> {
        match find_slot::<T>(self.id) {
            // Still this poll of the body, and the item (this send's, or a
            // later send's) is still there.
            Some(slot) if slot.is_full() => {
                cx.waker().wake_by_ref();
                Poll::Pending
            }
            _ => {
                self.state = SendState::Done;
                Poll::Ready(())
            }
        }
    }

    /// Gives up the item: the state leaves `Holding` first, so that the item
    /// is neither dropped nor moved again.
    #[inline]
    fn give_up(&mut self, state: SendState) -> *const T {
        debug_assert!(self.state == SendState::Holding && state != SendState::Holding);
        self.state = state;
        self.item.as_ptr()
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
            SendState::Done => return Poll::Ready(()),
            SendState::UntilTaken => return this.poll_until_taken(cx),
            SendState::Holding => {}
        }
        let Some(slot) = find_slot::<T>(this.id) else {
            // The stream is not polling its body here: nothing can take the
            // item.
            let item = this.give_up(SendState::Done);
            // SAFETY: the item was held (initialized) and is given up.
            drop(unsafe { ptr::read(item) });
            return Poll::Ready(());
        };
        let polls_again = slot.polls_again(cx.waker());
        if slot.is_full() {
            // Another send of this poll came first: this one tries again in
            // the next poll.
            if !polls_again {
                cx.waker().wake_by_ref();
            }
            return Poll::Pending;
        }
        if polls_again {
            let item = this.give_up(SendState::Done);
            // SAFETY: the item was held (initialized) and is given up.
            unsafe { slot.put(item) };
        } else {
            let item = this.give_up(SendState::UntilTaken);
            // SAFETY: as above.
            unsafe { slot.put(item) };
            // Polled through a combinator that polls it again only when
            // woken: woken now, it is polled again (within this poll of the
            // body, where it waits on, or in a later one, where it completes)
            // without the stream having to keep its waker.
            cx.waker().wake_by_ref();
        }
        Poll::Pending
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
    id: ChannelId,
    /// Invariant in `T`, like the sender; holds no items.
    _items: PhantomData<fn(T) -> T>,
}

impl<T> fmt::Debug for Receiver<T> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Receiver").field("id", &self.id).finish()
    }
}
