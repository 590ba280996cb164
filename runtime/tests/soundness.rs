//! Whatever a body does with its sender, and however a stream is polled,
//! dropped or moved, every item reaches its own stream or is dropped, each
//! exactly once. The items here count their drops; every test states what
//! the consumer sees. scripts/test.sh also runs these tests under valgrind.

use std::cell::Cell;
use std::future::Future;
use std::panic::{catch_unwind, AssertUnwindSafe};
use std::pin::{pin, Pin};
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::Arc;
use std::task::{Context, Poll};
use std::thread;

use futures::channel::oneshot;
use futures::executor::block_on;
use futures::stream::{FusedStream, FuturesUnordered, Stream, StreamExt};
use futures::task::{noop_waker_ref, ArcWake};
use rillow::__private::yielder::{pair, Sender};
use rillow::__private::{next, Rillow};

mod common;
use common::{poll_once, stream_of, PendingOnce};

/// Counts the drops of the items made by one `Drops`.
#[derive(Clone, Default)]
struct Drops(Arc<AtomicUsize>);

impl Drops {
    /// A new item with value `value`, whose drop this counts.
    fn item(&self, value: i32) -> Item {
        Item {
            value,
            drops: Arc::clone(&self.0),
            panics: false,
        }
    }

    /// Like `item`, but the drop panics (after counting) with the message
    /// `item {value} dropped`, unless the thread is unwinding already.
    fn panicking(&self, value: i32) -> Item {
        Item {
            value,
            drops: Arc::clone(&self.0),
            panics: true,
        }
    }

    fn count(&self) -> usize {
        self.0.load(Ordering::SeqCst)
    }
}

/// An item that counts its drops.
#[derive(Debug)]
struct Item {
    value: i32,
    drops: Arc<AtomicUsize>,
    panics: bool,
}

impl Drop for Item {
    fn drop(&mut self) {
        self.drops.fetch_add(1, Ordering::SeqCst);
        assert!(
            !self.panics || thread::panicking(),
            "item {} dropped",
            self.value
        );
    }
}

/// Drains `stream` on this thread, keeping the values (the items are
/// dropped as they arrive).
fn values<S: Stream<Item = Item>>(stream: S) -> Vec<i32> {
    block_on(stream.map(|item| item.value).collect())
}

/// A waker that records how often it was woken.
#[derive(Default)]
struct WakeCount(AtomicUsize);

impl ArcWake for WakeCount {
    fn wake_by_ref(arc_self: &Arc<Self>) {
        arc_self.0.fetch_add(1, Ordering::SeqCst);
    }
}

#[test]
fn sends_from_another_thread_are_dropped_while_the_body_goes_on_sending() {
    let own = Drops::default();
    let foreign = Drops::default();
    // The body shares its sender with a thread that sends while the stream
    // runs. Only the body's own sends, made while the stream polls it,
    // arrive.
    let (tx, rx) = unsafe { pair::<Item>() };
    let tx = Arc::new(tx);
    let (done_tx, mut done_rx) = oneshot::channel::<()>();
    let worker = {
        let (tx, foreign) = (Arc::clone(&tx), foreign.clone());
        thread::spawn(move || {
            for i in 0..200 {
                block_on(tx.send(foreign.item(1000 + i)));
            }
            done_tx.send(()).unwrap();
        })
    };
    let own_items = own.clone();
    let s = Rillow::new(rx, async move {
        let mut i = 0;
        loop {
            tx.send(own_items.item(i)).await;
            i += 1;
            PendingOnce(false).await;
            if i >= 50 && done_rx.try_recv().unwrap().is_some() {
                break;
            }
        }
    });
    let got = values(s);
    worker.join().unwrap();
    assert!(got.len() >= 50);
    assert_eq!(got, (0..got.len() as i32).collect::<Vec<_>>());
    assert_eq!(own.count(), got.len());
    assert_eq!(foreign.count(), 200);
}

#[test]
fn a_sender_moved_to_another_thread_never_reaches_its_stream() {
    let (own, foreign) = (Drops::default(), Drops::default());
    let (give, take) = oneshot::channel::<Sender<Item>>();
    let (sent_tx, sent_rx) = oneshot::channel::<()>();
    let items = own.clone();
    let s = stream_of(move |tx: Sender<Item>| async move {
        tx.send(items.item(1)).await;
        give.send(tx).unwrap();
        // Alive, and polled whenever woken, until the other thread has sent.
        let _ = sent_rx.await;
    });
    let foreign_items = foreign.clone();
    let worker = thread::spawn(move || {
        let tx = block_on(take).unwrap();
        for i in 0..20 {
            block_on(tx.send(foreign_items.item(100 + i)));
        }
        sent_tx.send(()).unwrap();
    });
    assert_eq!(values(s), [1]);
    worker.join().unwrap();
    assert_eq!(own.count(), 1);
    assert_eq!(foreign.count(), 20);
}

#[test]
fn a_send_outside_any_poll_completes_at_once_and_leaves_the_stream_alone() {
    let drops = Drops::default();
    let (give, take) = oneshot::channel::<Sender<Item>>();
    let items = drops.clone();
    let mut s = Box::pin(stream_of(move |tx: Sender<Item>| async move {
        tx.send(items.item(1)).await;
        give.send(tx).unwrap();
        futures::future::pending::<()>().await;
    }));
    let wakes = Arc::new(WakeCount::default());
    let waker = futures::task::waker(Arc::clone(&wakes));
    let mut cx = Context::from_waker(&waker);
    assert_eq!(
        s.as_mut().poll_next(&mut cx).map(|i| i.map(|i| i.value)),
        Poll::Ready(Some(1))
    );
    assert!(s.as_mut().poll_next(&mut cx).is_pending());
    let tx = block_on(take).unwrap();
    // From this thread, between two polls of the stream (a sibling future
    // of the stream's consumer would be here too).
    let mut send = tx.send(drops.item(2));
    assert_eq!(
        drops.count(),
        2,
        "the item was not dropped when the send was made"
    );
    assert_eq!(
        Pin::new(&mut send).poll(&mut Context::from_waker(noop_waker_ref())),
        Poll::Ready(())
    );
    assert_eq!(drops.count(), 2, "the item was dropped again");
    assert_eq!(wakes.0.load(Ordering::SeqCst), 0, "the stream was woken");
    assert!(s.as_mut().poll_next(&mut cx).is_pending());
    drop(s);
    assert_eq!(drops.count(), 2);
    // After the stream is gone, the same.
    block_on(tx.send(drops.item(3)));
    assert_eq!(drops.count(), 3);
}

#[test]
fn a_send_made_where_no_stream_polls_delivers_nothing_even_awaited_in_the_body() {
    let drops = Drops::default();
    // SAFETY: pair has no preconditions.
    let (tx, rx) = unsafe { pair::<Item>() };
    let tx = Arc::new(tx);
    // Made before the stream exists: its item is dropped at once, and the
    // send completes when the body awaits it during a poll of the stream.
    let early = tx.send(drops.item(1));
    assert_eq!(drops.count(), 1);
    let (body_tx, items) = (Arc::clone(&tx), drops.clone());
    let s = Rillow::new(rx, async move {
        early.await;
        body_tx.send(items.item(2)).await;
    });
    assert_eq!(values(s), [2]);
    assert_eq!(drops.count(), 2);
}

#[test]
fn a_sender_inside_a_nested_streams_body_reaches_its_own_stream() {
    // The same item type for both streams: only the channel tells them apart.
    let outer = stream_of(|tx: Sender<i32>| async move {
        let outer_tx = &tx;
        let inner = stream_of(|inner_tx: Sender<i32>| async move {
            inner_tx.send(10).await;
            // Polled inside the inner stream's poll, inside the outer one's.
            outer_tx.send(1).await;
            inner_tx.send(20).await;
            outer_tx.send(2).await;
        });
        let mut inner = pin!(inner);
        while let Some(x) = next(&mut inner).await {
            tx.send(100 + x).await;
        }
        tx.send(3).await;
    });
    assert_eq!(block_on(outer.collect::<Vec<_>>()), [110, 1, 120, 2, 3]);
}

#[test]
fn inner_streams_merged_with_their_own_wakers_send_into_the_outer_stream() {
    // The same item type everywhere. `select_all` polls each inner stream
    // with a waker of its own, so the outer stream's sends in the inner
    // bodies are not polled with the outer stream's waker, and one of them
    // may find the outer slot filled by the other inner body.
    let outer = stream_of(|tx: Sender<i32>| async move {
        let outer_tx = &tx;
        let inner = |base: i32| {
            Box::pin(stream_of(move |inner_tx: Sender<i32>| async move {
                inner_tx.send(base).await;
                outer_tx.send(-base).await;
                inner_tx.send(base + 1).await;
            }))
        };
        let mut merged = futures::stream::select_all([inner(10), inner(20), inner(30)]);
        while let Some(x) = merged.next().await {
            tx.send(x).await;
        }
        tx.send(0).await;
    });
    let got = block_on(outer.collect::<Vec<_>>());
    let mut sorted = got.clone();
    sorted.sort_unstable();
    assert_eq!(
        sorted,
        [-30, -20, -10, 0, 10, 11, 20, 21, 30, 31],
        "{got:?}"
    );
    assert_eq!(got.last(), Some(&0), "{got:?}");
    let at = |x: i32| got.iter().position(|&y| y == x).unwrap();
    for base in [10, 20, 30] {
        // Each inner body goes on only once its send to the outer stream
        // has been taken.
        assert!(at(base) < at(-base) && at(-base) < at(base + 1), "{got:?}");
    }
}

#[test]
fn a_sender_moved_into_another_streams_body_delivers_nothing_there() {
    let drops = Drops::default();
    let (a_items, b_items) = (drops.clone(), drops.clone());
    let (give, take) = oneshot::channel::<Sender<Item>>();
    let mut a = Box::pin(stream_of(move |tx: Sender<Item>| async move {
        tx.send(a_items.item(1)).await;
        give.send(tx).unwrap();
        futures::future::pending::<()>().await;
    }));
    assert_eq!(
        poll_once(a.as_mut()).map(|i| i.map(|i| i.value)),
        Poll::Ready(Some(1))
    );
    assert!(poll_once(a.as_mut()).is_pending());
    let a_tx = block_on(take).unwrap();
    // Stream b, of the same item type, polled while a is not: a's sender in
    // b's body finds only b's slot.
    let b = stream_of(move |tx: Sender<Item>| async move {
        tx.send(b_items.item(10)).await;
        a_tx.send(b_items.item(-1)).await;
        tx.send(b_items.item(20)).await;
        a_tx.send(b_items.item(-2)).await;
    });
    assert_eq!(values(b), [10, 20]);
    assert!(poll_once(a.as_mut()).is_pending());
    // Items 1, 10 and 20 reached their consumers; -1 and -2 were dropped.
    assert_eq!(drops.count(), 5);
}

#[test]
fn interleaved_streams_of_one_item_type_with_each_others_senders() {
    // Each body holds both senders and uses the other stream's while it is
    // polled itself: those items belong to a stream that is not polling its
    // body, so they are dropped.
    let drops = Drops::default();
    let (a_tx, a_rx) = unsafe { pair::<Item>() };
    let (b_tx, b_rx) = unsafe { pair::<Item>() };
    let (a_tx, b_tx) = (Arc::new(a_tx), Arc::new(b_tx));
    let body = |own: Arc<Sender<Item>>, other: Arc<Sender<Item>>, base: i32| {
        let items = drops.clone();
        async move {
            for i in 0..5 {
                own.send(items.item(base + i)).await;
                other.send(items.item(-1)).await;
            }
        }
    };
    let mut a = pin!(Rillow::new(
        a_rx,
        body(Arc::clone(&a_tx), Arc::clone(&b_tx), 0)
    ));
    let mut b = pin!(Rillow::new(b_rx, body(b_tx, a_tx, 10)));
    let (mut from_a, mut from_b) = (Vec::new(), Vec::new());
    let (mut a_done, mut b_done) = (false, false);
    while !(a_done && b_done) {
        for (s, got, done) in [
            (a.as_mut(), &mut from_a, &mut a_done),
            (b.as_mut(), &mut from_b, &mut b_done),
        ] {
            match poll_once(s) {
                Poll::Ready(Some(item)) => got.push(item.value),
                Poll::Ready(None) => *done = true,
                Poll::Pending => {}
            }
        }
    }
    assert_eq!(from_a, [0, 1, 2, 3, 4]);
    assert_eq!(from_b, [10, 11, 12, 13, 14]);
    assert_eq!(drops.count(), 20);
}

#[test]
fn a_panic_drops_the_item_of_that_poll_once_and_ends_the_stream() {
    let drops = Drops::default();
    let resumed = Arc::new(AtomicUsize::new(0));
    let (items, r) = (drops.clone(), Arc::clone(&resumed));
    let mut s = Box::pin(stream_of(move |tx: Sender<Item>| async move {
        let _local = items.item(-1);
        tx.send(items.item(1)).await;
        // The send hands its item over, then the other branch panics in the
        // same poll of the body.
        futures::join!(tx.send(items.item(2)), async {
            panic!("body failed");
        });
        r.fetch_add(1, Ordering::SeqCst);
    }));
    assert_eq!(
        poll_once(s.as_mut()).map(|i| i.map(|i| i.value)),
        Poll::Ready(Some(1))
    );
    assert_eq!(drops.count(), 1);
    let caught = catch_unwind(AssertUnwindSafe(|| poll_once(s.as_mut())));
    let message = caught.expect_err("the body's panic reaches the poller");
    assert_eq!(message.downcast_ref::<&str>(), Some(&"body failed"));
    // Item 2 (in the poll's slot) and the local were dropped by the
    // unwinding, once each.
    assert_eq!(drops.count(), 3);
    for _ in 0..3 {
        assert!(matches!(poll_once(s.as_mut()), Poll::Ready(None)));
    }
    assert!(s.is_terminated());
    drop(s);
    assert_eq!(drops.count(), 3);
    assert_eq!(
        resumed.load(Ordering::SeqCst),
        0,
        "the body ran on after its panic"
    );
}

/// A waker whose wake panics with "woken".
struct PanicWake;

impl ArcWake for PanicWake {
    fn wake_by_ref(_: &Arc<Self>) {
        panic!("woken");
    }
}

/// Polls `future` once with a waker of its own, made from `wake`: not the
/// waker of the stream whose body polls it.
fn poll_with<F: Future + Unpin, W: ArcWake + 'static>(future: &mut F, wake: W) -> Poll<F::Output> {
    let waker = futures::task::waker(Arc::new(wake));
    Pin::new(future).poll(&mut Context::from_waker(&waker))
}

/// A hand-written body that finishes at once, holding `Item` until dropped.
struct Finished(#[allow(dead_code)] Item);

impl Future for Finished {
    type Output = ();
    fn poll(self: Pin<&mut Self>, _: &mut Context<'_>) -> Poll<()> {
        Poll::Ready(())
    }
}

/// The streams of a table of cases, boxed to one type.
type Boxed = Pin<Box<dyn FusedStream<Item = Item>>>;

#[test]
fn a_panic_anywhere_in_a_poll_drops_every_item_once_and_ends_the_stream() {
    // (case, the stream, its values before the poll that panics, the panic
    // message, the drops counted once the panic has unwound)
    type Case = (
        &'static str,
        fn(&Drops) -> Boxed,
        &'static [i32],
        &'static str,
        usize,
    );
    let cases: [Case; 4] = [
        (
            "a waker panics as a send hands its item over",
            |drops| {
                let items = drops.clone();
                Box::pin(stream_of(move |tx: Sender<Item>| async move {
                    let _local = items.item(-1);
                    tx.send(items.item(1)).await;
                    let mut send = tx.send(items.item(2));
                    futures::future::poll_fn(|_| poll_with(&mut send, PanicWake)).await;
                    tx.send(items.item(3)).await;
                }))
            },
            &[1],
            "woken",
            3,
        ),
        (
            "a waker panics as a send finds the slot full",
            |drops| {
                let items = drops.clone();
                Box::pin(stream_of(move |tx: Sender<Item>| async move {
                    let _local = items.item(-1);
                    let mut first = tx.send(items.item(1));
                    let mut second = tx.send(items.item(2));
                    futures::future::poll_fn(|cx| {
                        assert!(Pin::new(&mut first).poll(cx).is_pending());
                        poll_with(&mut second, PanicWake)
                    })
                    .await;
                }))
            },
            &[],
            "woken",
            3,
        ),
        (
            "an item's drop panics as a send that no stream can serve drops it",
            |drops| {
                let items = drops.clone();
                // SAFETY: pair has no preconditions.
                let (other_tx, other_rx) = unsafe { pair::<Item>() };
                drop(other_rx);
                Box::pin(stream_of(move |tx: Sender<Item>| async move {
                    let _local = items.item(-1);
                    tx.send(items.item(1)).await;
                    other_tx.send(items.panicking(2)).await;
                    tx.send(items.item(3)).await;
                }))
            },
            &[1],
            "item 2 dropped",
            3,
        ),
        (
            "the body's drop panics as the body finishes",
            |drops| {
                let items = drops.clone();
                Box::pin(stream_of(move |_: Sender<Item>| {
                    Finished(items.panicking(-1))
                }))
            },
            &[],
            "item -1 dropped",
            1,
        ),
    ];
    for (case, make, before, message, dropped) in cases {
        let drops = Drops::default();
        let mut s = make(&drops);
        for &value in before {
            let got = poll_once(s.as_mut()).map(|i| i.map(|i| i.value));
            assert_eq!(got, Poll::Ready(Some(value)), "{case}");
        }
        let caught = catch_unwind(AssertUnwindSafe(|| poll_once(s.as_mut()))).expect_err(case);
        let text = caught
            .downcast_ref::<&str>()
            .copied()
            .or_else(|| caught.downcast_ref::<String>().map(String::as_str));
        assert_eq!(text, Some(message), "{case}");
        assert_eq!(drops.count(), dropped, "{case}");
        for _ in 0..2 {
            assert!(matches!(poll_once(s.as_mut()), Poll::Ready(None)), "{case}");
        }
        assert!(s.is_terminated(), "{case}");
        drop(s);
        assert_eq!(drops.count(), dropped, "{case}: dropped again");
    }
}

#[test]
fn a_stream_dropped_mid_way_drops_its_body_and_a_waiting_item_once() {
    let drops = Drops::default();
    let items = drops.clone();
    let mut s = Box::pin(stream_of(move |tx: Sender<Item>| async move {
        let _local = items.item(-1);
        // Both sends are polled in the first poll: the first hands its item
        // over, the second keeps its own until a later poll.
        futures::join!(tx.send(items.item(1)), tx.send(items.item(2)));
    }));
    assert_eq!(
        poll_once(s.as_mut()).map(|i| i.map(|i| i.value)),
        Poll::Ready(Some(1))
    );
    assert_eq!(drops.count(), 1);
    drop(s);
    // The waiting item 2 and the local, once each.
    assert_eq!(drops.count(), 3);
}

#[test]
fn a_send_dropped_after_handing_its_item_over_still_delivers_it_once() {
    let drops = Drops::default();
    let items = drops.clone();
    let s = stream_of(move |tx: Sender<Item>| async move {
        let mut send = tx.send(items.item(1));
        assert!(futures::poll!(&mut send).is_pending());
        drop(send);
        tx.send(items.item(2)).await;
    });
    assert_eq!(values(s), [1, 2]);
    assert_eq!(drops.count(), 2);
}

#[test]
fn sends_polled_through_a_combinator_with_its_own_wakers_all_arrive() {
    // FuturesUnordered polls each send with a waker of its own and only polls
    // again the ones that were woken.
    let s = stream_of(|tx: Sender<u32>| async move {
        let mut sends: FuturesUnordered<_> = (0..20).map(|i| tx.send(i)).collect();
        while sends.next().await.is_some() {}
        tx.send(100).await;
    });
    let mut got = block_on(s.collect::<Vec<_>>());
    assert_eq!(got.pop(), Some(100));
    got.sort_unstable();
    assert_eq!(got, (0..20).collect::<Vec<_>>());
}

#[test]
#[allow(clippy::too_many_lines)] // one table of cases
fn a_send_polled_again_dropped_or_forgotten_delivers_its_item_once() {
    // (case, the stream, the values it yields); every item is dropped once.
    type Case = (&'static str, fn(&Drops) -> Boxed, &'static [i32]);
    let cases: [Case; 7] = [
        (
            "polled again after it completed",
            |drops| {
                let items = drops.clone();
                Box::pin(stream_of(move |tx: Sender<Item>| async move {
                    let mut send = tx.send(items.item(1));
                    (&mut send).await;
                    // The consumer has had (and dropped) the item.
                    assert_eq!(items.count(), 1, "completed before its item was taken");
                    assert!(futures::poll!(&mut send).is_ready());
                    tx.send(items.item(2)).await;
                }))
            },
            &[1, 2],
        ),
        (
            // It completes at once, before its item is taken; the next send
            // then waits for the slot.
            "polled twice in one poll of the body",
            |drops| {
                let items = drops.clone();
                Box::pin(stream_of(move |tx: Sender<Item>| async move {
                    let mut send = tx.send(items.item(1));
                    futures::future::poll_fn(|cx| {
                        assert!(Pin::new(&mut send).poll(cx).is_pending());
                        Pin::new(&mut send).poll(cx)
                    })
                    .await;
                    tx.send(items.item(2)).await;
                }))
            },
            &[1, 2],
        ),
        (
            "handed over with a waker of its own, then awaited",
            |drops| {
                let items = drops.clone();
                Box::pin(stream_of(move |tx: Sender<Item>| async move {
                    let mut send = tx.send(items.item(1));
                    assert!(poll_with(&mut send, WakeCount::default()).is_pending());
                    (&mut send).await;
                    assert_eq!(items.count(), 1, "completed before its item was taken");
                    assert!(futures::poll!(&mut send).is_ready());
                    tx.send(items.item(2)).await;
                }))
            },
            &[1, 2],
        ),
        (
            "handed over with a waker of its own, then dropped",
            |drops| {
                let items = drops.clone();
                Box::pin(stream_of(move |tx: Sender<Item>| async move {
                    let mut send = tx.send(items.item(1));
                    assert!(poll_with(&mut send, WakeCount::default()).is_pending());
                    drop(send);
                    tx.send(items.item(2)).await;
                }))
            },
            &[1, 2],
        ),
        (
            "handed over, then forgotten",
            |drops| {
                let items = drops.clone();
                Box::pin(stream_of(move |tx: Sender<Item>| async move {
                    let mut send = tx.send(items.item(1));
                    assert!(futures::poll!(&mut send).is_pending());
                    std::mem::forget(send);
                    tx.send(items.item(2)).await;
                }))
            },
            &[1, 2],
        ),
        (
            "handed over with a waker of its own, then forgotten",
            |drops| {
                let items = drops.clone();
                Box::pin(stream_of(move |tx: Sender<Item>| async move {
                    let mut send = tx.send(items.item(1));
                    assert!(poll_with(&mut send, WakeCount::default()).is_pending());
                    std::mem::forget(send);
                    tx.send(items.item(2)).await;
                }))
            },
            &[1, 2],
        ),
        (
            "the body ends in the poll whose send handed its item over",
            |drops| {
                let items = drops.clone();
                Box::pin(stream_of(move |tx: Sender<Item>| async move {
                    let send = tx.send(items.item(1));
                    futures::future::select(send, futures::future::ready(())).await;
                }))
            },
            &[1],
        ),
    ];
    for (case, make, expected) in cases {
        let drops = Drops::default();
        let mut s = make(&drops);
        let got = values(&mut s);
        assert_eq!(got, expected, "{case}");
        assert!(s.is_terminated(), "{case}");
        assert_eq!(drops.count(), expected.len(), "{case}");
    }
}

#[test]
fn a_stream_moves_between_threads_between_polls() {
    // Cell<i32> is Send but not Sync: the stream needs neither of the item.
    fn assert_send<T: Send>(t: T) -> T {
        t
    }
    let mut s = Box::pin(assert_send(stream_of(|tx: Sender<Cell<i32>>| async move {
        for i in 0..6 {
            PendingOnce(false).await;
            tx.send(Cell::new(i)).await;
        }
    })));
    let mut got = Vec::new();
    for _ in 0..3 {
        let (s_back, items) = thread::spawn(move || {
            let items: Vec<i32> = block_on(async {
                let mut items = Vec::new();
                for _ in 0..2 {
                    items.push(s.next().await.unwrap().get());
                }
                items
            });
            (s, items)
        })
        .join()
        .unwrap();
        s = s_back;
        got.extend(items);
    }
    assert_eq!(got, [0, 1, 2, 3, 4, 5]);
    assert!(block_on(s.next()).is_none());
}

/// The values of the next `n` items of `stream`, awaited on this thread.
fn take<S: Stream<Item = Item> + Unpin>(stream: &mut S, n: usize) -> Vec<i32> {
    (0..n)
        .map(|_| block_on(stream.next()).unwrap().value)
        .collect()
}

#[test]
fn a_stream_hops_threads_while_the_thread_it_left_keeps_sending() {
    // This thread polls the stream, so the channel's mark has held its id,
    // then sends through an escaped sender while another thread polls the
    // stream, twice over. The stream moves only by spawning and joining, so
    // that valgrind's thread checkers see each move.
    let (own, foreign) = (Drops::default(), Drops::default());
    let (tx, rx) = unsafe { pair::<Item>() };
    let tx = Arc::new(tx);
    let (body_tx, items) = (Arc::clone(&tx), own.clone());
    let mut s = Box::pin(Rillow::new(rx, async move {
        for i in 0..30 {
            body_tx.send(items.item(i)).await;
            PendingOnce(false).await;
        }
    }));
    let mut sent = 0;
    let mut got = take(&mut s, 10);
    for _ in 0..2 {
        let (back, items) = thread::scope(|scope| {
            let polling = scope.spawn(move || {
                let items = take(&mut s, 10);
                (s, items)
            });
            while !polling.is_finished() {
                block_on(tx.send(foreign.item(-1)));
                sent += 1;
            }
            polling.join().unwrap()
        });
        s = back;
        got.extend(items);
        assert_eq!(foreign.count(), sent);
    }
    assert!(block_on(s.next()).is_none());
    assert_eq!(got, (0..30).collect::<Vec<_>>());
    assert_eq!(own.count(), 30);
}

#[test]
fn a_sender_used_on_a_thread_spawned_inside_a_poll_reaches_nothing() {
    // The body blocks its poll on a scoped thread that uses the body's sender
    // there, also inside a stream polled on that thread: the thread has no
    // poll of the body's stream, so those items are dropped.
    let drops = Drops::default();
    let items = drops.clone();
    let s = stream_of(move |tx: Sender<Item>| async move {
        tx.send(items.item(1)).await;
        let inner_values = thread::scope(|scope| {
            scope
                .spawn(|| {
                    let (tx, items) = (&tx, &items);
                    block_on(tx.send(items.item(-1)));
                    let inner = stream_of(|inner_tx: Sender<Item>| async move {
                        inner_tx.send(items.item(10)).await;
                        tx.send(items.item(-2)).await;
                        inner_tx.send(items.item(20)).await;
                    });
                    values(inner)
                })
                .join()
                .unwrap()
        });
        assert_eq!(inner_values, [10, 20]);
        tx.send(items.item(2)).await;
    });
    assert_eq!(values(s), [1, 2]);
    assert_eq!(drops.count(), 6);
}

/// Whether `T` is `Send` or `Sync`, decided where `T` is a named type: an
/// inherent method whose bound holds is preferred to the trait method of
/// the same name.
struct Probe<T>(std::marker::PhantomData<T>);

trait Fallback {
    fn is_send(&self) -> bool {
        false
    }
    fn is_sync(&self) -> bool {
        false
    }
}

impl<T> Fallback for Probe<T> {}

impl<T: Send> Probe<T> {
    fn is_send(&self) -> bool {
        true
    }
}

impl<T: Sync> Probe<T> {
    fn is_sync(&self) -> bool {
        true
    }
}

/// `(Send, Sync)` of `T`.
macro_rules! traits_of {
    ($t:ty) => {
        (
            Probe::<$t>(std::marker::PhantomData).is_send(),
            Probe::<$t>(std::marker::PhantomData).is_sync(),
        )
    };
}

/// A hand-written body that is `Send` and `Sync`.
struct PlainBody;

impl Future for PlainBody {
    type Output = ();
    fn poll(self: Pin<&mut Self>, _: &mut Context<'_>) -> Poll<()> {
        Poll::Ready(())
    }
}

/// A hand-written body that is neither `Send` nor `Sync`.
struct RcBody(#[allow(dead_code)] std::rc::Rc<()>);

impl Future for RcBody {
    type Output = ();
    fn poll(self: Pin<&mut Self>, _: &mut Context<'_>) -> Poll<()> {
        Poll::Ready(())
    }
}

/// A hand-written body that is `Send` but not `Sync`.
struct CellBody(#[allow(dead_code)] Cell<u8>);

impl Future for CellBody {
    type Output = ();
    fn poll(self: Pin<&mut Self>, _: &mut Context<'_>) -> Poll<()> {
        Poll::Ready(())
    }
}

#[test]
fn a_stream_is_send_and_sync_exactly_when_its_body_is() {
    use std::rc::Rc;
    // The probe itself.
    assert_eq!(traits_of!(Rc<i32>), (false, false));
    assert_eq!(traits_of!(Cell<i32>), (true, false));
    // The item type does not matter: the stream holds no items between
    // polls (a body that holds one across an await is itself not `Send`).
    assert_eq!(traits_of!(Rillow<Cell<i32>, PlainBody>), (true, true));
    assert_eq!(traits_of!(Rillow<Rc<i32>, PlainBody>), (true, true));
    assert_eq!(traits_of!(Rillow<i32, CellBody>), (true, false));
    assert_eq!(traits_of!(Rillow<i32, RcBody>), (false, false));
    // Senders hold no items either; a send holds its item until handed over.
    assert_eq!(traits_of!(Sender<Rc<i32>>), (true, true));
    assert_eq!(
        traits_of!(rillow::__private::yielder::Receiver<Rc<i32>>),
        (true, true)
    );
    type Send<'a, T> = rillow::__private::yielder::SendFuture<'a, T>;
    assert_eq!(traits_of!(Send<'static, Cell<i32>>), (true, false));
    assert_eq!(traits_of!(Send<'static, Rc<i32>>), (false, false));
    assert_eq!(traits_of!(Send<'static, i32>), (true, true));
}
