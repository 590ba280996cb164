//! A tour of `stream!` and `try_stream!`: run with
//! `cargo run -p rillow --example demo`.

use futures::executor::block_on;
use futures::stream::{self, Stream, StreamExt};
use rillow::{stream, try_stream};

/// The Fibonacci numbers below `limit`.
fn fibonacci(limit: u64) -> impl Stream<Item = u64> {
    stream! {
        let (mut a, mut b) = (0u64, 1u64);
        while a < limit {
            yield a;
            (a, b) = (b, a + b);
        }
    }
}

/// The even numbers of `upstream`, scaled by ten: `for await` consumes
/// another stream inside the body.
fn even_tens(upstream: impl Stream<Item = u64>) -> impl Stream<Item = u64> {
    stream! {
        for await x in upstream {
            if x % 2 == 0 {
                yield x * 10;
            }
        }
    }
}

/// Parses each line; the first bad line ends the stream with its error.
fn parse_all(lines: Vec<&'static str>) -> impl Stream<Item = Result<i32, std::num::ParseIntError>> {
    try_stream! {
        for await line in stream::iter(lines) {
            let n: i32 = line.trim().parse()?;
            yield n;
        }
    }
}

fn main() {
    block_on(async {
        let fib: Vec<u64> = fibonacci(100).collect().await;
        println!("fibonacci below 100: {:?}", fib);

        let tens: Vec<u64> = even_tens(fibonacci(100)).collect().await;
        println!("even ones, times ten: {:?}", tens);

        let mut parsed = Box::pin(parse_all(vec!["1", " 22", "333", "four", "5"]));
        while let Some(item) = parsed.next().await {
            match item {
                Ok(n) => println!("parsed {}", n),
                Err(e) => println!("stopped at a bad line: {}", e),
            }
        }
    });
}
