//! `yield`, `?` and `for await` inside the tokens of other macros (`vec!`,
//! `format!`, `write!`, `assert!`, `futures::select!`, a user's
//! `macro_rules!`) and inside the fragments a `macro_rules!` macro passes to
//! the stream macros, each beside the same code written by hand: an `async`
//! block that sends on a channel, where `?` is the block's own (an inner
//! `async` block returning `Result`) and `for await` is a `while let` over
//! `next()`.

// Generated code must not make a user's crate warn.
#![deny(warnings)]

mod common;

use std::fmt::Write as _;
use std::num::ParseIntError;

use common::{my_max, stream_of};
use futures::executor::block_on;
use futures::future::{self, FutureExt};
use futures::stream::{self, Stream, StreamExt};
use rillow::{stream, try_stream};

/// Collects every item of a stream.
fn collect<S: Stream>(s: S) -> Vec<S::Item> {
    block_on(s.collect())
}

fn p(text: &str) -> Result<i32, ParseIntError> {
    text.parse()
}

// ---- `?` in macro arguments -------------------------------------------------

/// `?` in the arguments of std and user macros, in the fallible form.
fn try_in_macros(
    a: &'static str,
    b: &'static str,
) -> impl Stream<Item = Result<String, ParseIntError>> {
    try_stream! {
        yield format!("{}", p(a)?);
        let v = vec![p(b)?, 3];
        yield format!("{v:?}");
        let mut text = String::new();
        write!(text, "{}-{}", p(a)?, p(b)?).unwrap();
        yield text;
        assert!(p(a)? < 100, "{}", p(b)?);
        yield format!("{named}", named = p(b)? * 2);
        yield my_max!(p(a)?, p(b)?).to_string();
    }
}

/// The same statements by hand: `?` is an inner `async` block's.
fn try_in_macros_by_hand(
    a: &'static str,
    b: &'static str,
) -> impl Stream<Item = Result<String, ParseIntError>> {
    stream_of(move |tx| async move {
        let body = async {
            tx.send(Ok(format!("{}", p(a)?))).await;
            let v = vec![p(b)?, 3];
            tx.send(Ok(format!("{v:?}"))).await;
            let mut text = String::new();
            write!(text, "{}-{}", p(a)?, p(b)?).unwrap();
            tx.send(Ok(text)).await;
            assert!(p(a)? < 100, "{}", p(b)?);
            tx.send(Ok(format!("{named}", named = p(b)? * 2))).await;
            tx.send(Ok(my_max!(p(a)?, p(b)?).to_string())).await;
            Ok(())
        };
        if let Err(e) = body.await {
            tx.send(Err(e)).await;
        }
    })
}

#[test]
fn question_mark_inside_macro_arguments() {
    for (a, b) in [("7", "2"), ("x", "2"), ("7", "y")] {
        let by_hand = collect(try_in_macros_by_hand(a, b));
        assert_eq!(collect(try_in_macros(a, b)), by_hand, "inputs {a:?} {b:?}");
        assert_eq!(by_hand.last().unwrap().is_err(), a == "x" || b == "y");
    }
    assert_eq!(
        collect(try_in_macros("7", "2")),
        ["7", "[2, 3]", "7-2", "4", "7"].map(|s| Ok(s.to_owned()))
    );
}

#[test]
#[allow(clippy::useless_vec)]
fn question_mark_inside_macro_arguments_in_the_plain_form() {
    let run = |text: &'static str| -> Vec<Result<i32, ParseIntError>> {
        collect(stream! {
            let v = vec![p(text)?];
            yield Ok(v[0]);
            println!("{}", p(text)?);
        })
    };
    let by_hand = |text: &'static str| -> Vec<Result<i32, ParseIntError>> {
        collect(stream_of(move |tx| async move {
            let body = async {
                let v = vec![p(text)?];
                tx.send(Ok(v[0])).await;
                println!("{}", p(text)?);
                Ok(())
            };
            if let Err(e) = body.await {
                tx.send(Err(e)).await;
            }
        }))
    };
    for text in ["5", "z"] {
        assert_eq!(run(text), by_hand(text));
    }
}

// ---- `for await` in macro arguments ------------------------------------------

fn numbers() -> impl Stream<Item = i32> + Unpin {
    stream::iter(vec![1, 2, 3])
}

#[test]
#[allow(clippy::useless_vec)]
fn for_await_inside_macro_arguments() {
    let s = stream! {
        let v = vec![{ let mut n = 0; for await x in numbers() { n += x; } n }];
        yield v[0];
        assert_eq!({ let mut c = 0; for await _ in numbers() { c += 1; } c }, 3);
        yield my_max!({ let mut m = 0; for await x in numbers() { m = x; } m }, 2) * 10;
    };
    let by_hand = stream_of(|tx| async move {
        let v = vec![{
            let mut n = 0;
            let mut s = numbers();
            while let Some(x) = s.next().await {
                n += x;
            }
            n
        }];
        tx.send(v[0]).await;
        assert_eq!(
            {
                let mut c = 0;
                let mut s = numbers();
                while s.next().await.is_some() {
                    c += 1;
                }
                c
            },
            3
        );
        tx.send(
            my_max!(
                {
                    let mut m = 0;
                    let mut s = numbers();
                    while let Some(x) = s.next().await {
                        m = x;
                    }
                    m
                },
                2
            ) * 10,
        )
        .await;
    });
    let expected = collect(by_hand);
    assert_eq!(expected, [6, 30]);
    assert_eq!(collect(s), expected);
}

#[test]
fn for_await_and_question_mark_in_a_select_handler() {
    let run = |text: &'static str| -> Vec<Result<i32, ParseIntError>> {
        collect(try_stream! {
            let mut ready = future::ready(p(text)).fuse();
            futures::select! {
                n = ready => for await x in numbers() {
                    yield x * n.clone()?;
                },
            }
            yield 0;
        })
    };
    let by_hand = |text: &'static str| -> Vec<Result<i32, ParseIntError>> {
        collect(stream_of(move |tx| async move {
            let body = async {
                let mut ready = future::ready(p(text)).fuse();
                futures::select! {
                    n = ready => {
                        let mut s = numbers();
                        while let Some(x) = s.next().await {
                            tx.send(Ok(x * n.clone()?)).await;
                        }
                    },
                }
                tx.send(Ok(0)).await;
                Ok(())
            };
            if let Err(e) = body.await {
                tx.send(Err(e)).await;
            }
        }))
    };
    for text in ["10", "q"] {
        assert_eq!(run(text), by_hand(text), "input {text:?}");
    }
    assert_eq!(run("10"), [Ok(10), Ok(20), Ok(30), Ok(0)]);
}

// ---- what stays as written ---------------------------------------------------

#[test]
#[allow(clippy::useless_vec)]
fn closures_in_macro_arguments_keep_their_question_marks() {
    // The `?` is the closure's: the stream neither sends nor ends at it.
    let s = try_stream! {
        let parse = vec![|t: &str| -> Result<i32, ParseIntError> { Ok(p(t)? + 1) }];
        yield format!("{:?}", parse[0]("x").is_err());
        let doubled: Vec<Result<i32, ParseIntError>> = vec!["1", "y"].into_iter().map(|t| Ok(p(t)? * 2)).collect();
        yield format!("{:?}", doubled[0]);
    };
    let items: Vec<Result<String, ParseIntError>> = collect(s);
    assert_eq!(items, [Ok("true".to_owned()), Ok("Ok(2)".to_owned())]);
}

#[test]
fn stringify_quotes_its_tokens_as_written() {
    // The same invocations outside any stream.
    let by_hand = [
        stringify!(yield 1),
        ::core::stringify!(yield),
        std::stringify!(x.f()?.g(yield 2)),
        stringify!(for await x in s {
            yield x;
        }),
    ];
    let s = stream! {
        yield stringify!(yield 1);
        yield ::core::stringify!(yield);
        yield std::stringify!(x.f()?.g(yield 2));
        yield stringify!(for await x in s { yield x; });
    };
    assert_eq!(by_hand[0], "yield 1");
    assert_eq!(collect(s), by_hand);
    // Inside another macro's tokens, beside a `yield` that is lowered.
    let nested = stream! {
        let text = format!("{} {:?}", stringify!(yield 3, p()?), yield "sent");
        yield &*Box::leak(text.into_boxed_str());
    };
    let text = format!("{} {:?}", stringify!(yield 3, p()?), ());
    assert_eq!(text, "yield 3, p()? ()");
    assert_eq!(collect(nested), ["sent", text.as_str()]);
}

// ---- fragments from macro_rules! ---------------------------------------------

/// A `$b:block`, a `$e:expr` and a `$s:stmt` in the body and in other
/// macros' tokens.
macro_rules! fragments {
    ($b:block, $e:expr, $s:stmt) => {
        try_stream! {
            let from_block: i32 = $b;
            yield from_block;
            yield $e;
            yield vec![$e][0] + 1;
            yield i32::try_from(format!("{}", $e).len()).unwrap();
            $s
            yield 0;
        }
    };
}

/// The same by hand.
macro_rules! fragments_by_hand {
    ($b:block, $e:expr, $s:stmt) => {
        stream_of(move |tx| async move {
            let body = async {
                let from_block: i32 = $b;
                tx.send(Ok(from_block)).await;
                tx.send(Ok($e)).await;
                tx.send(Ok(vec![$e][0] + 1)).await;
                tx.send(Ok(i32::try_from(format!("{}", $e).len()).unwrap())).await;
                $s
                tx.send(Ok(0)).await;
                Ok(())
            };
            if let Err(e) = body.await {
                tx.send(Err(e)).await;
            }
        })
    };
}

#[test]
#[allow(clippy::useless_vec)]
fn question_mark_inside_block_expression_and_statement_fragments() {
    let cases: [[&'static str; 3]; 4] = [
        ["1", "20", "3"],
        ["x", "20", "3"],
        ["1", "y", "3"],
        ["1", "20", "z"],
    ];
    for [a, b, c] in cases {
        let items: Vec<Result<i32, ParseIntError>> =
            collect(fragments!({ p(a)? * 2 }, p(b)?, let _checked = p(c)?));
        let by_hand: Vec<Result<i32, ParseIntError>> =
            collect(fragments_by_hand!({ p(a)? * 2 }, p(b)?, let _checked = p(c)?));
        assert_eq!(items, by_hand, "inputs {a:?} {b:?} {c:?}");
    }
    let items: Vec<Result<i32, ParseIntError>> =
        collect(fragments!({ p("1")? * 2 }, p("20")?, let _checked = p("3")?));
    assert_eq!(items, [Ok(2), Ok(20), Ok(21), Ok(2), Ok(0)]);
}
