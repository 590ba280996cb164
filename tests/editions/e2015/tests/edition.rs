//! Stream bodies in a 2015 crate: `async`, `await`, `dyn` and `try` are
//! identifiers there, a path that starts with `::` starts at the crate root,
//! and the drop orders are those of 2015, as in the same code written by hand
//! in this crate; the macros' own `async` block and paths still work.
#![forbid(unsafe_code)]
#![deny(warnings)]

extern crate futures;
extern crate rillow;

#[path = "../../shared.rs"]
mod shared;
#[path = "../../stream_fn.rs"]
mod stream_fn;

use shared::items;

#[test]
fn drop_orders_follow_2015() {
    shared::check_all(2015);
}

#[test]
fn keywords_of_later_editions_are_identifiers() {
    let s = rillow::stream! {
        let async = 1;
        let await = 2;
        let dyn = 3;
        let try = 4;
        yield async + await + dyn + try;
        yield async::twice(try);
    };
    assert_eq!(items(s), [10, 8]);
}

/// A module named with what is a keyword from 2018 on.
mod async {
    pub fn twice(n: i32) -> i32 {
        n * 2
    }
}

#[test]
fn paths_from_the_root_start_at_the_crate_root() {
    let s = rillow::try_stream! {
        for await n in futures::stream::iter(vec![1, -2, 3]) {
            let checked: Result<i32, String> =
                if n > 0 { Ok(::async::twice(n)) } else { Err(format!("{n}")) };
            yield checked?;
        }
    };
    let items: Vec<Result<i32, String>> = items(s);
    assert_eq!(items, [Ok(2), Err("-2".to_owned())]);
}

#[test]
fn stream_fn_captures_and_drops_in_2015() {
    stream_fn::check_all();
}
