//! The runtime on its own: the channel and the stream type, driven through
//! the items that generated code names. Uses that generated code never makes
//! (a sender moved out of its body, streams misused) are in soundness.rs.

use std::future::Future;
use std::panic::{catch_unwind, AssertUnwindSafe};
use std::pin::Pin;
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::{Arc, Mutex};
use std::task::{Context, Poll};
use std::thread;

use futures::executor::block_on;
use futures::stream::{FusedStream, StreamExt};
use rillow::__private::next;
use rillow::__private::yielder::Sender;

mod common;
use common::{poll_once, stream_of};

/// Counts its drops.
struct DropCounter(Arc<AtomicUsize>);

impl Drop for DropCounter {
    fn drop(&mut self) {
        self.0.fetch_add(1, Ordering::SeqCst);
    }
}

/// A future that is pending until it has been polled `n` times, waking its
/// task each time.
struct Delay(usize);

impl Future for Delay {
    type Output = ();
    fn poll(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<()> {
        if self.0 == 0 {
            return Poll::Ready(());
        }
        self.0 -= 1;
        cx.waker().wake_by_ref();
        Poll::Pending
    }
}

#[test]
fn items_arrive_in_order_across_real_suspensions() {
    let s = stream_of(|tx| async move {
        for i in 0..100 {
            if i % 7 == 0 {
                Delay(2).await;
            }
            tx.send(i).await;
        }
    });
    assert_eq!(
        block_on(s.collect::<Vec<_>>()),
        (0..100).collect::<Vec<_>>()
    );
}

#[test]
fn a_send_completes_only_after_its_item_is_taken() {
    let progress = Arc::new(AtomicUsize::new(0));
    let p = Arc::clone(&progress);
    let mut s = Box::pin(stream_of(move |tx| async move {
        p.store(1, Ordering::SeqCst);
        tx.send('a').await;
        p.store(2, Ordering::SeqCst);
        tx.send('b').await;
        p.store(3, Ordering::SeqCst);
    }));
    assert_eq!(poll_once(s.as_mut()), Poll::Ready(Some('a')));
    assert_eq!(progress.load(Ordering::SeqCst), 1);
    assert_eq!(poll_once(s.as_mut()), Poll::Ready(Some('b')));
    assert_eq!(progress.load(Ordering::SeqCst), 2);
    assert_eq!(poll_once(s.as_mut()), Poll::Ready(None));
    assert_eq!(progress.load(Ordering::SeqCst), 3);
}

#[test]
fn polls_after_the_end_keep_returning_none() {
    let polls = Arc::new(AtomicUsize::new(0));
    let p = Arc::clone(&polls);
    let mut s = Box::pin(stream_of(move |tx| async move {
        p.fetch_add(1, Ordering::SeqCst);
        tx.send(1u8).await;
    }));
    assert!(!s.is_terminated());
    assert_eq!(poll_once(s.as_mut()), Poll::Ready(Some(1)));
    for _ in 0..3 {
        assert_eq!(poll_once(s.as_mut()), Poll::Ready(None));
        assert!(s.is_terminated());
    }
    // The body ran once and was never resumed after it finished.
    assert_eq!(polls.load(Ordering::SeqCst), 1);
}

#[test]
fn dropping_the_stream_mid_way_drops_the_body() {
    let drops = Arc::new(AtomicUsize::new(0));
    let after = Arc::new(AtomicUsize::new(0));
    let (d, a) = (Arc::clone(&drops), Arc::clone(&after));
    let mut s = Box::pin(stream_of(move |tx| async move {
        let _guard = DropCounter(d);
        tx.send(1).await;
        a.store(1, Ordering::SeqCst);
        tx.send(2).await;
    }));
    assert_eq!(poll_once(s.as_mut()), Poll::Ready(Some(1)));
    assert_eq!(drops.load(Ordering::SeqCst), 0);
    drop(s);
    assert_eq!(drops.load(Ordering::SeqCst), 1);
    assert_eq!(
        after.load(Ordering::SeqCst),
        0,
        "the body ran on after the stream was dropped"
    );
}

#[test]
fn the_body_is_dropped_as_soon_as_it_finishes() {
    let drops = Arc::new(AtomicUsize::new(0));
    let d = Arc::clone(&drops);
    let mut s = Box::pin(stream_of(move |tx| async move {
        let _guard = DropCounter(d);
        tx.send(()).await;
    }));
    assert_eq!(poll_once(s.as_mut()), Poll::Ready(Some(())));
    assert_eq!(drops.load(Ordering::SeqCst), 0);
    assert_eq!(poll_once(s.as_mut()), Poll::Ready(None));
    assert_eq!(drops.load(Ordering::SeqCst), 1);
}

#[test]
fn a_panicking_body_ends_the_stream() {
    let drops = Arc::new(AtomicUsize::new(0));
    let d = Arc::clone(&drops);
    let mut s = Box::pin(stream_of(move |tx| async move {
        let _guard = DropCounter(d);
        tx.send(1).await;
        panic!("body failed");
    }));
    assert_eq!(poll_once(s.as_mut()), Poll::Ready(Some(1)));
    let caught = catch_unwind(AssertUnwindSafe(|| poll_once(s.as_mut())));
    let message = caught.expect_err("the body's panic reaches the poller");
    assert_eq!(message.downcast_ref::<&str>(), Some(&"body failed"));
    // The unwinding already dropped the guard; the body is never resumed.
    assert_eq!(drops.load(Ordering::SeqCst), 1);
    assert_eq!(poll_once(s.as_mut()), Poll::Ready(None));
    assert_eq!(poll_once(s.as_mut()), Poll::Ready(None));
    assert!(s.is_terminated());
}

#[test]
fn a_send_inside_the_value_of_another_send() {
    let s = stream_of(|tx| async move {
        tx.send({
            tx.send(1).await;
            2
        })
        .await;
        tx.send(3).await;
    });
    assert_eq!(block_on(s.collect::<Vec<_>>()), [1, 2, 3]);
}

#[test]
fn concurrent_sends_in_one_body_keep_their_order() {
    let s = stream_of(|tx| async move {
        futures::join!(tx.send(1), tx.send(2), tx.send(3));
        tx.send(4).await;
    });
    assert_eq!(block_on(s.collect::<Vec<_>>()), [1, 2, 3, 4]);
}

#[test]
fn nested_streams_keep_their_items_apart() {
    let outer = stream_of(|tx| async move {
        let inner = stream_of(|tx| async move {
            for i in 0..3 {
                tx.send(i).await;
            }
        });
        let mut inner = Box::pin(inner);
        tx.send(100).await;
        while let Some(i) = next(&mut inner).await {
            tx.send(i * 10).await;
        }
        tx.send(200).await;
    });
    assert_eq!(block_on(outer.collect::<Vec<_>>()), [100, 0, 10, 20, 200]);
}

#[test]
fn interleaved_streams_keep_their_items_apart() {
    let mut a = Box::pin(stream_of(|tx| async move {
        for i in 0..5 {
            tx.send(i).await;
        }
    }));
    let mut b = Box::pin(stream_of(|tx| async move {
        for i in 0..5 {
            tx.send(-i).await;
        }
    }));
    let mut seen = Vec::new();
    loop {
        match (poll_once(a.as_mut()), poll_once(b.as_mut())) {
            (Poll::Ready(None), Poll::Ready(None)) => break,
            (x, y) => seen.push((x, y)),
        }
    }
    let expected: Vec<_> = (0..5)
        .map(|i| (Poll::Ready(Some(i)), Poll::Ready(Some(-i))))
        .collect();
    assert_eq!(seen, expected);
}

#[test]
fn a_sender_in_a_static_outlives_its_stream() {
    static ESCAPED: Mutex<Option<Sender<String>>> = Mutex::new(None);
    let mut s = Box::pin(stream_of(|tx: Sender<String>| async move {
        tx.send("first".to_owned()).await;
        *ESCAPED.lock().unwrap() = Some(tx);
    }));
    assert_eq!(block_on(s.next()), Some("first".to_owned()));
    assert_eq!(block_on(s.next()), None);
    drop(s);
    // The stream is gone: sends complete at once and drop their items.
    let tx = ESCAPED.lock().unwrap().take().unwrap();
    for _ in 0..3 {
        block_on(tx.send("lost".to_owned()));
    }
}

#[test]
fn streams_and_sends_are_send_when_their_parts_are() {
    fn assert_send<T: Send>(_: &T) {}
    let s = stream_of(|tx| async move {
        tx.send(vec![1u8]).await;
    });
    assert_send(&s);
    let moved = thread::spawn(move || block_on(s.collect::<Vec<_>>()))
        .join()
        .unwrap();
    assert_eq!(moved, [vec![1u8]]);
}
