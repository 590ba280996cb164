//! A crate that forbids every warning: the generated code may not `allow`
//! anything (a `forbid` refuses that, and `forbidden_lint_groups` warns about
//! each such `allow`), nor raise a lint of its own.

#![forbid(warnings)]

use futures::executor::block_on;
use futures::stream::{self, StreamExt};
use rillow::{stream, try_stream};

#[test]
fn every_lowering_under_forbid_warnings() {
    let s = stream! {
        yield 1;
        for await x in stream::iter([2, 3]) { if x > 0 { yield x; } }
        for x in [4] {
            yield x;
        }
    };
    assert_eq!(block_on(s.collect::<Vec<_>>()), [1, 2, 3, 4]);
    let s = try_stream! {
        yield "5".parse::<u8>()?;
        yield "x".parse::<u8>()?;
    };
    let items: Vec<Result<u8, std::num::ParseIntError>> = block_on(s.collect());
    assert_eq!(items.len(), 2);
    assert_eq!(items[0], Ok(5));
    assert!(items[1].is_err());
}
