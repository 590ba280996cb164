//! The stream type by its public name, `rillow::Rillow`: in `let`s with `_`
//! for the body, which is how a `try_stream!` gets its error type, and in
//! signatures generic over the body.

// Generated code must not make a user's crate warn.
#![deny(warnings)]

use std::future::Future;
use std::num::ParseIntError;

use futures::executor::block_on;
use futures::stream::{FusedStream, StreamExt};
use rillow::{stream, try_stream, Rillow};

#[test]
fn a_let_gives_try_stream_its_error_type() {
    // Without the type, nothing says what `?` converts the error into.
    let parsed: Rillow<Result<i32, ParseIntError>, _> = try_stream! {
        for await text in futures::stream::iter(["1", "2", "x", "3"]) {
            let n: i32 = text.parse()?;
            yield n * 10;
        }
    };
    let items = block_on(parsed.collect::<Vec<_>>());
    assert_eq!(items[..2], [Ok(10), Ok(20)]);
    assert_eq!(items.len(), 3);
    assert_eq!(items[2], Err("x".parse::<i32>().unwrap_err()));
}

#[test]
fn a_let_gives_try_stream_an_error_type_that_errors_convert_into() {
    #[derive(Debug, PartialEq)]
    enum Error {
        Parse(ParseIntError),
        Negative(i64),
    }
    impl From<ParseIntError> for Error {
        fn from(e: ParseIntError) -> Self {
            Error::Parse(e)
        }
    }
    fn non_negative(n: i64) -> Result<u64, Error> {
        u64::try_from(n).map_err(|_| Error::Negative(n))
    }
    let run = |texts: &'static [&'static str]| {
        let s: Rillow<Result<u64, Error>, _> = try_stream! {
            for text in texts {
                yield non_negative(text.parse()?)?;
            }
        };
        block_on(s.collect::<Vec<_>>())
    };
    assert_eq!(run(&["1", "-2", "3"]), [Ok(1), Err(Error::Negative(-2))]);
    assert_eq!(
        run(&["4", "y"]),
        [Ok(4), Err(Error::Parse("y".parse::<i64>().unwrap_err()))]
    );
}

#[test]
fn a_let_names_the_item_type_of_a_plain_stream() {
    // The items are `Box<dyn Display>`: without the type, the first `yield`
    // would make them `Box<i32>`.
    let s: Rillow<Box<dyn std::fmt::Display>, _> = stream! {
        yield Box::new(1);
        yield Box::new("two");
    };
    let texts: Vec<String> = block_on(s.map(|d| d.to_string()).collect());
    assert_eq!(texts, ["1", "two"]);
}

#[test]
fn the_public_name_and_the_generated_code_s_name_are_one_type() {
    let s: rillow::__private::Rillow<u8, _> = stream! {
        yield 1;
    };
    let s: Rillow<u8, _> = s;
    assert!(!s.is_terminated());
    assert_eq!(block_on(s.collect::<Vec<_>>()), [1]);
}

/// Sums a stream of the macros, whatever its body.
async fn sum<F: Future<Output = ()>>(s: Rillow<u32, F>) -> u32 {
    let mut s = std::pin::pin!(s);
    let mut total = 0;
    while let Some(x) = s.next().await {
        total += x;
    }
    // The stream knows it has ended.
    assert!(s.is_terminated());
    total
}

#[test]
fn a_signature_generic_over_the_body() {
    let s = stream! {
        for x in 1..=4 {
            yield x;
        }
    };
    assert_eq!(block_on(sum(s)), 10);
    let debug = format!("{:?}", stream! { yield 1u32; });
    assert!(debug.starts_with("Rillow"), "{debug}");
}
