//! Heap allocations of `stream!` and `try_stream!`: none per item, at most
//! one per stream. A counting global allocator counts, per thread, what a
//! stream's creation, draining and drop allocate.

use std::alloc::{GlobalAlloc, Layout, System};
use std::cell::Cell;
use std::convert::Infallible;
use std::pin::pin;

use futures::executor::block_on;
use futures::stream::{Stream, StreamExt};
use rillow::{stream, try_stream};

mod common;
use common::PendingOnce;

/// The system allocator, counting the allocations of each thread.
struct Counting;

thread_local! {
    static ALLOCATIONS: Cell<usize> = const { Cell::new(0) };
}

// SAFETY: every call is passed on to `System` unchanged; the counter is a
// thread-local `Cell` without a destructor, which neither allocates nor can
// be accessed after its thread's storage is gone.
unsafe impl GlobalAlloc for Counting {
    unsafe fn alloc(&self, layout: Layout) -> *mut u8 {
        ALLOCATIONS.with(|n| n.set(n.get() + 1));
        // SAFETY: the caller's contract is `System`'s.
        unsafe { System.alloc(layout) }
    }

    unsafe fn alloc_zeroed(&self, layout: Layout) -> *mut u8 {
        ALLOCATIONS.with(|n| n.set(n.get() + 1));
        // SAFETY: as above.
        unsafe { System.alloc_zeroed(layout) }
    }

    unsafe fn realloc(&self, ptr: *mut u8, layout: Layout, new_size: usize) -> *mut u8 {
        ALLOCATIONS.with(|n| n.set(n.get() + 1));
        // SAFETY: as above.
        unsafe { System.realloc(ptr, layout, new_size) }
    }

    unsafe fn dealloc(&self, ptr: *mut u8, layout: Layout) {
        // SAFETY: as above.
        unsafe { System.dealloc(ptr, layout) }
    }
}

#[global_allocator]
static ALLOCATOR: Counting = Counting;

/// A 1 KiB item that can only be moved.
struct Kib([u8; 1024]);

/// Drains `s` (pinned on the stack, so pinning allocates nothing) and sums
/// what `value` makes of its items.
fn drain<S: Stream>(s: S, value: impl Fn(S::Item) -> u64) -> u64 {
    block_on(async {
        let mut s = pin!(s);
        let mut sum = 0;
        while let Some(item) = s.next().await {
            sum += value(item);
        }
        sum
    })
}

fn ok<T>(r: Result<T, Infallible>) -> T {
    match r {
        Ok(v) => v,
        Err(e) => match e {},
    }
}

fn count(n: u64) -> u64 {
    drain(stream! { for i in 0..n { yield i; } }, |x| x)
}

fn counter_try(n: u64) -> impl Stream<Item = Result<u64, Infallible>> {
    try_stream! {
        for i in 0..n {
            yield i;
        }
    }
}

fn count_try(n: u64) -> u64 {
    drain(counter_try(n), ok)
}

fn pipeline(n: u64) -> u64 {
    let inner = stream! { for i in 0..n { yield i; } };
    drain(stream! { for await x in inner { yield x * 2; } }, |x| x)
}

fn pipeline_try(n: u64) -> u64 {
    let inner = counter_try(n);
    let outer = try_stream! {
        for await x in inner {
            yield x? * 2;
        }
    };
    drain(outer, ok)
}

fn kib(n: u64) -> u64 {
    let s = stream! {
        for i in 0..n {
            yield Kib([i as u8; 1024]);
        }
    };
    drain(s, |k| u64::from(k.0[1023]))
}

fn wake(n: u64) -> u64 {
    let s = try_stream! {
        for i in 0..n {
            PendingOnce(false).await;
            yield i;
        }
    };
    drain(s, ok)
}

/// A new `stream!` inside the body for every item: the allocations may grow
/// with the number of streams, not with the number of items.
fn stream_per_item(n: u64) -> u64 {
    let s = stream! {
        for i in 0..n {
            for await x in stream! { yield i; yield i; } {
                yield x;
            }
        }
    };
    drain(s, |x| x)
}

/// What `run(n)` allocates on this thread.
fn allocations(run: fn(u64) -> u64, n: u64) -> usize {
    let before = ALLOCATIONS.with(Cell::get);
    std::hint::black_box(run(std::hint::black_box(n)));
    ALLOCATIONS.with(Cell::get) - before
}

#[test]
fn no_allocation_per_item_and_at_most_one_per_stream() {
    // (name, run, streams made by run(n))
    let cases: [(&str, fn(u64) -> u64, fn(u64) -> usize); 7] = [
        ("stream! counting", count, |_| 1),
        ("try_stream! counting", count_try, |_| 1),
        ("for await pipeline", pipeline, |_| 2),
        ("try_stream! pipeline", pipeline_try, |_| 2),
        ("1 KiB items", kib, |_| 1),
        ("pending once before each item", wake, |_| 1),
        ("a stream per item", stream_per_item, |n| 1 + n as usize),
    ];
    // The executor's thread-local state is made on the first use.
    count(1);
    for (name, run, streams) in cases {
        assert_eq!(run(10), run(10), "{name}: not deterministic");
        let few = allocations(run, 10);
        let many = allocations(run, 10_000);
        assert!(
            few <= streams(10),
            "{name}: {few} allocations for {} streams",
            streams(10)
        );
        assert!(
            many <= streams(10_000),
            "{name}: {many} allocations for {} streams",
            streams(10_000)
        );
        if streams(10) == streams(10_000) {
            assert_eq!(few, many, "{name}: allocations grow with the items");
        }
    }
}

#[test]
fn the_counting_allocator_counts() {
    // Without this, a broken counter would pass the test above.
    let boxed = allocations(|n| Box::new(n).as_ref() + 1, 3);
    assert_eq!(boxed, 1);
    let per_item = allocations(
        |n| drain(futures::stream::iter(0..n).map(Box::new), |b| *b),
        100,
    );
    assert!(per_item >= 100);
}
