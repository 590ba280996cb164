//! `stream_fn!` in each edition's crate: the stream holds every lifetime of
//! the arguments and of `self` (before 2024 through the `Captures` bounds,
//! from 2024 on as every `impl Trait` does), and drops the arguments with
//! itself, as the same stream written by hand does. Written without `async`
//! blocks and functions of its own, so that a 2015 crate compiles it too:
//! there `async fn` is only ever read by the macro.

use std::cell::RefCell;
use std::pin::Pin;
use std::rc::Rc;

use futures::executor::block_on;
use futures::stream::{Stream, StreamExt};

/// Collects every item of a stream.
fn collect<S: Stream>(s: S) -> Vec<S::Item> {
    block_on(s.collect())
}

type Log = Rc<RefCell<Vec<&'static str>>>;

/// Logs its name when dropped.
struct Noisy(&'static str, Log);

impl Drop for Noisy {
    fn drop(&mut self) {
        self.1.borrow_mut().push(self.0);
    }
}

rillow::stream_fn! {
    (item = &'a str)
    async fn split<'a>(text: &'a str, sep: &str, tail: std::str::Split<'_, char>) {
        for w in text.split(sep) {
            yield w;
        }
        for _ in tail {
            yield "+";
        }
    }
}

fn split_by_hand<'a, 'b, 'c>(
    text: &'a str,
    sep: &'b str,
    tail: std::str::Split<'c, char>,
) -> impl Stream<Item = &'a str> + rillow::__private::Captures<'b> + rillow::__private::Captures<'c>
{
    rillow::stream! {
        for w in text.split(sep) {
            yield w;
        }
        for _ in tail {
            yield "+";
        }
    }
}

struct Words(Vec<String>);

impl Words {
    rillow::stream_fn! {
        (item = usize)
        async fn lengths(&self, extra: &mut usize) {
            for w in &self.0 {
                *extra += 1;
                yield w.len();
            }
        }
    }

    // One elided lifetime: the one the macro names is its own, not one the
    // user could have left out (clippy's `elidable_lifetime_names`).
    rillow::stream_fn! {
        (item = &str)
        async fn each(&self) {
            for w in &self.0 {
                yield w.as_str();
            }
        }
    }
}

trait Lengths {
    fn all(&self) -> Pin<Box<dyn Stream<Item = usize> + '_>>;
    fn first(&self) -> Option<usize>;
}

impl Lengths for Words {
    rillow::stream_fn! {
        (item = usize, boxed_local)
        async fn all(&self) {
            for w in &self.0 {
                yield w.len();
            }
        }
    }

    fn first(&self) -> Option<usize> {
        block_on(self.all().next())
    }
}

rillow::try_stream_fn! {
    (ok = u8, error = String, boxed_local)
    async fn digits(text: String, log: Noisy, (a, b): (Noisy, Noisy)) {
        for c in text.chars() {
            if !c.is_ascii_digit() {
                Err(format!("{c} is no digit"))?;
            }
            yield c as u8 - b'0';
        }
        drop((a, b));
        log.1.borrow_mut().push("end");
    }
}

/// Runs every case.
pub fn check_all() {
    let text = String::from("a-b");
    let sep = String::from("-");
    let tail = String::from("c,d");
    let by_macro = collect(split(&text, &sep, tail.split(',')));
    let by_hand = collect(split_by_hand(&text, &sep, tail.split(',')));
    assert_eq!(by_macro, by_hand);
    assert_eq!(by_macro, ["a", "b", "+", "+"]);

    let words = Words(vec!["one".to_owned(), "three".to_owned()]);
    let mut count = 0;
    assert_eq!(collect(words.lengths(&mut count)), [3, 5]);
    assert_eq!(count, 2);
    assert_eq!(collect(words.all()), [3, 5]);
    assert_eq!(words.first(), Some(3));
    assert_eq!(collect(words.each()), ["one", "three"]);

    let log = Log::default();
    let noisy = |name| Noisy(name, log.clone());
    let mut s = digits("12x".to_owned(), noisy("log"), (noisy("a"), noisy("b")));
    assert_eq!(block_on(s.next()), Some(Ok(1)));
    log.borrow_mut().push("dropping");
    drop(s);
    assert_eq!(*log.borrow(), ["dropping", "b", "a", "log"]);
    log.borrow_mut().clear();
    let s = digits("1x".to_owned(), noisy("log"), (noisy("a"), noisy("b")));
    assert_eq!(collect(s), [Ok(1), Err("x is no digit".to_owned())]);
    assert_eq!(*log.borrow(), ["b", "a", "log"]);
}
