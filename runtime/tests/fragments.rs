//! Bodies built by `macro_rules!`. Its fragments reach the macros as the
//! compiler passes them to a proc macro (in invisible groups, but for `ident`
//! and `tt`), and every stream here yields what the same body written by hand
//! yields.

// Generated code must not make a user's crate warn.
#![deny(warnings)]

use futures::executor::block_on;
use futures::stream::{self, Stream, StreamExt};
use rillow::{stream, try_stream};

/// Collects every item of a stream.
fn collect<S: Stream>(s: S) -> Vec<S::Item> {
    block_on(s.collect())
}

trait Shape {
    fn area(&self) -> i32;
}

struct Square(i32);

impl Shape for Square {
    fn area(&self) -> i32 {
        self.0 * self.0
    }
}

#[derive(Debug, Clone, Copy, PartialEq)]
struct S {
    a: i32,
}

impl S {
    fn get(&self) -> Result<i32, String> {
        if self.a > 0 {
            Ok(self.a)
        } else {
            Err(format!("bad {}", self.a))
        }
    }
}

struct Wrapper<T> {
    a: T,
}

#[derive(Clone, Copy)]
enum E {
    A,
    B,
}

/// A body that uses a fragment of every kind, each where the compiler takes
/// one.
macro_rules! every_kind {
    (
        $i:item, $b:block, $s:stmt, $p:pat, $pp:pat_param, $e:expr, $e21:expr_2021, $t:ty,
        $id:ident, $path:path, $tt:tt, $m:meta, $lt:lifetime, $v:vis, $l:literal
    ) => {
        stream! {
            $i
            $v fn from_block() -> i32 $b
            #[$m]
            let $id = 1;
            $s
            yield $id + helper() + from_block();
            yield $e * 2;
            yield -$e21;
            let typed: $t = $l;
            yield typed.abs();
            let mut hits = 0;
            for n in [1, 2, 3] {
                match n {
                    $p => hits += 10,
                    $pp => hits += 1,
                }
            }
            yield hits;
            let wrapped = $path { a: $tt };
            yield wrapped.a;
            let mut count = 0;
            $lt: loop {
                count += 1;
                if count == 3 {
                    break $lt;
                }
            }
            yield count;
        }
    };
}

#[test]
fn every_fragment_kind_in_one_body() {
    let built = every_kind!(
        fn helper() -> i32 { 10 },
        { 100 },
        let _spare = 5,
        1 | 2,
        _,
        1 + 2,
        4 - 6,
        i32,
        one,
        Wrapper<i32>,
        (7),
        allow(unused_variables),
        'outer,
        pub(crate),
        -8
    );
    let by_hand = stream! {
        fn helper() -> i32 { 10 }
        pub(crate) fn from_block() -> i32 { 100 }
        #[allow(unused_variables)]
        let one = 1;
        let _spare = 5;
        yield one + helper() + from_block();
        yield (1 + 2) * 2;
        yield -(4 - 6);
        let typed: i32 = -8;
        yield typed.abs();
        let mut hits = 0;
        for n in [1, 2, 3] {
            match n {
                1 | 2 => hits += 10,
                _ => hits += 1,
            }
        }
        yield hits;
        let wrapped = Wrapper::<i32> { a: 7 };
        yield wrapped.a;
        let mut count = 0;
        'outer: loop {
            count += 1;
            if count == 3 {
                break 'outer;
            }
        }
        yield count;
    };
    let expected = collect(by_hand);
    assert_eq!(expected, [111, 6, 2, 8, 21, 7, 3]);
    assert_eq!(collect(built), expected);
}

/// An expression fragment in the operand positions of operators.
macro_rules! around {
    ($e:expr) => {
        stream! {
            yield $e * 2;
            yield 2 * $e;
            yield 10 - $e;
            yield -$e;
            yield $e.pow(2);
            yield i64::from($e as i32);
            yield [$e][0] << 1;
            let add = |x: i64| x + $e * 3;
            yield add(1);
            let mut acc = 1;
            acc *= $e;
            yield acc;
        }
    };
}

#[test]
fn operators_around_an_expression_fragment() {
    let x = 5i64;
    let by_hand = stream! {
        yield (1 + 2i64) * 2;
        yield 2 * (1 + 2i64);
        yield 10 - (1 + 2i64);
        yield -(1 + 2i64);
        yield (1 + 2i64).pow(2);
        yield i64::from((1 + 2i64) as i32);
        yield [1 + 2i64][0] << 1;
        let add = |x: i64| x + (1 + 2i64) * 3;
        yield add(1);
        let mut acc = 1;
        acc *= 1 + 2i64;
        yield acc;
    };
    let expected = collect(by_hand);
    assert_eq!(expected, [6, 6, 7, -3, 9, 3, 6, 10, 3]);
    assert_eq!(collect(around!(1 + 2i64)), expected);
    // The same positions around other kinds of expressions: a difference, a
    // negation, and an `if` (block-like, so it needs no parentheses).
    let d = x - 7;
    assert_eq!(
        collect(around!(x - 7)),
        [d * 2, 2 * d, 10 - d, -d, d.pow(2), d, d << 1, 1 + d * 3, d]
    );
    assert_eq!(
        collect(around!(-x)),
        [
            -x * 2,
            2 * -x,
            10 - -x,
            x,
            x.pow(2),
            -x,
            -x << 1,
            1 + -x * 3,
            -x
        ]
    );
    assert_eq!(
        collect(around!(if x > 0 { 1i64 } else { 2 })),
        [2, 2, 9, -1, 1, 1, 2, 4, 1]
    );
}

/// Literal, cast and type fragments next to `.`, `*` and `<`.
macro_rules! casts {
    ($l:literal, $e:expr, $t:ty) => {
        stream! {
            let x = 3;
            yield $l.abs();
            yield i64::from($e as u8) * 2;
            yield i64::from(x as $t < 5);
            yield i64::from($e < 5);
        }
    };
}

#[test]
fn literal_cast_and_type_fragments() {
    let y = 7i32;
    let built = casts!(-3i64, y as i64, i64);
    let by_hand = stream! {
        let x = 3;
        yield (-3i64).abs();
        yield i64::from(y as i64 as u8) * 2;
        yield i64::from((x as i64) < 5);
        yield i64::from((y as i64) < 5);
    };
    let expected = collect(by_hand);
    assert_eq!(expected, [3, 14, 1, 0]);
    assert_eq!(collect(built), expected);
}

/// A `?` whose operand is a fragment starting with a struct literal.
macro_rules! get {
    ($e:expr) => {
        try_stream! {
            yield $e?;
            yield 0;
        }
    };
}

#[test]
fn question_mark_on_a_fragment_holding_a_struct_literal() {
    let good: Vec<Result<i32, String>> = collect(get!(S { a: 2 }.get()));
    let by_hand: Vec<Result<i32, String>> = collect(try_stream! {
        yield S { a: 2 }.get()?;
        yield 0;
    });
    assert_eq!(good, by_hand);
    assert_eq!(good, [Ok(2), Ok(0)]);
    let bad: Vec<Result<i32, String>> = collect(get!(S { a: -1 }.get()));
    assert_eq!(bad, [Err("bad -1".to_owned())]);
}

/// Expression fragments whose tokens end in a closure or a jump, before an
/// operator and before the block of a `match`: the closure's body and the
/// jump's value end with the fragment. (The `?` in the jump's value is
/// lowered, so the compiler gets that fragment's group back rebuilt.)
macro_rules! run_on {
    ($f:expr, $l:lifetime, $j:expr) => {
        try_stream! {
            let f = $f as &dyn Fn() -> i32;
            yield f();
            let v = $l: {
                match $j {}
            };
            yield v;
        }
    };
}

mod limits {
    pub const FIVE: i32 = 5;
}

#[test]
fn fragments_ending_in_a_closure_or_a_jump() {
    let built: Vec<Result<i32, std::num::ParseIntError>> =
        collect(run_on!(&|| 7, 'b, break 'b "3".parse::<i32>()? + limits::FIVE));
    let by_hand: Vec<Result<i32, std::num::ParseIntError>> = collect(try_stream! {
        let f = (&|| 7) as &dyn Fn() -> i32;
        yield f();
        let v = 'b: {
            // The compiler refuses the scrutinee without parentheses, and its
            // lint does not know it needs them.
            #[allow(unused_parens)]
            match (break 'b "3".parse::<i32>()? + limits::FIVE) {}
        };
        yield v;
    });
    assert_eq!(by_hand, [Ok(7), Ok(8)]);
    assert_eq!(built, by_hand);
}

/// Fragments holding struct literals in the heads of `if`, `match`, `while`
/// and `for`.
macro_rules! heads {
    ($cond:expr, $scrutinee:expr, $range:expr) => {
        stream! {
            if $cond {
                yield 1;
            }
            match $scrutinee {
                S { a } => yield a,
            }
            let mut n = 0;
            while $cond && n < 2 {
                n += 1;
                yield 10 + n;
            }
            for i in $range {
                yield 100 + i;
            }
        }
    };
}

#[test]
fn struct_literals_in_the_heads_of_if_match_while_and_for() {
    let built = heads!(S { a: 1 } == S { a: 1 }, S { a: 5 }, S { a: 1 }.a..3);
    let by_hand = stream! {
        if (S { a: 1 } == S { a: 1 }) {
            yield 1;
        }
        match (S { a: 5 }) {
            S { a } => yield a,
        }
        let mut n = 0;
        while (S { a: 1 } == S { a: 1 }) && n < 2 {
            n += 1;
            yield 10 + n;
        }
        // The compiler refuses the head without parentheses, and its lint
        // does not know it needs them.
        #[allow(unused_parens)]
        for i in (S { a: 1 }.a..3) {
            yield 100 + i;
        }
    };
    let expected = collect(by_hand);
    assert_eq!(expected, [1, 5, 11, 12, 101, 102]);
    assert_eq!(collect(built), expected);
}

/// `for await` over a pattern fragment, which may be a top-level or-pattern.
macro_rules! drain {
    ($p:pat, $s:expr, $value:expr) => {
        stream! {
            for await $p in $s {
                yield $value;
            }
        }
    };
}

#[test]
fn for_await_over_an_or_pattern_fragment() {
    let items = || stream::iter(vec![Ok(1), Err(2), Ok(3)]);
    let built = drain!(Ok(x) | Err(x), items(), x * 10);
    let by_hand = stream! {
        for await Ok(x) | Err(x) in items() {
            yield x * 10;
        }
    };
    let expected: Vec<i32> = collect(by_hand);
    assert_eq!(expected, [10, 20, 30]);
    assert_eq!(collect(built), expected);
}

/// Statement fragments transcribed one after another, without `;`.
macro_rules! seq {
    ($($s:stmt),* ; $e:expr) => {
        stream! {
            $($s)*
            yield $e;
        }
    };
}

/// A `let` fragment at the very end of a body.
macro_rules! ends_with {
    ($s:stmt) => {
        stream! {
            yield 1;
            $s
        }
    };
}

#[test]
fn statement_fragments_in_a_row() {
    fn unit() {}
    let built = seq!(let x = 1, let mut y = x * 10, y += 1, unit(), fn z() -> i32 { 5 }; y + z());
    let by_hand = stream! {
        let x = 1;
        let mut y = x * 10;
        y += 1;
        unit();
        fn z() -> i32 { 5 }
        yield y + z();
    };
    let expected = collect(by_hand);
    assert_eq!(expected, [16]);
    assert_eq!(collect(built), expected);
    assert_eq!(collect(ends_with!(let _unused = 2)), [1]);
}

/// Type, pattern and path fragments where the compiler reads them as one.
macro_rules! shapes {
    ($t:ty, $p:pat, $q:pat, $r:pat, $path:path) => {
        stream! {
            let boxed: Box<dyn Shape + Send> = Box::new(Square(3));
            let r: &$t = &*boxed;
            yield r.area();
            for v in [Some(1), Some(2), None] {
                match &v {
                    &$p => yield 1,
                    _ => yield 0,
                }
            }
            for n in [1, 2, 5] {
                match n {
                    m @ $q => yield m * 100,
                    _ => yield -1,
                }
            }
            let kind = |$r: E| 7;
            let wrapped = $path { a: 4 };
            let $path { a } = wrapped;
            yield a + kind(E::A) + kind(E::B);
        }
    };
}

#[test]
fn type_pattern_and_path_fragments() {
    let built = shapes!(
        dyn Shape + Send,
        Some(1) | None,
        1 | 2,
        E::A | E::B,
        Wrapper<i32>
    );
    let by_hand = stream! {
        let boxed: Box<dyn Shape + Send> = Box::new(Square(3));
        let r: &(dyn Shape + Send) = &*boxed;
        yield r.area();
        for v in [Some(1), Some(2), None] {
            match &v {
                &(Some(1) | None) => yield 1,
                _ => yield 0,
            }
        }
        for n in [1, 2, 5] {
            match n {
                m @ (1 | 2) => yield m * 100,
                _ => yield -1,
            }
        }
        let kind = |(E::A | E::B): E| 7;
        let wrapped = Wrapper::<i32> { a: 4 };
        let Wrapper::<i32> { a } = wrapped;
        yield a + kind(E::A) + kind(E::B);
    };
    let expected = collect(by_hand);
    assert_eq!(expected, [9, 1, 0, 1, 100, 200, -1, 18]);
    assert_eq!(collect(built), expected);
}

/// Lifetime, visibility, meta and literal fragments in items and loops of
/// the body.
macro_rules! items {
    ($lt:lifetime, $st:lifetime, $v:vis, $m:meta, $abi:literal, $e:expr) => {
        stream! {
            #[$m]
            $v fn first<$lt>(x: &$lt str, _y: &$lt str) -> &$lt str { x }
            $v extern $abi fn twice(x: i32) -> i32 { x * 2 }
            let s: &$st str = "static";
            yield first(s, "other").len();
            let mut v = Vec::new();
            $lt: for i in 0..10 {
                for j in 0..10 {
                    if j == 2 {
                        continue $lt;
                    }
                    if i == 3 {
                        break $lt;
                    }
                    v.push(i * 10 + j);
                }
            }
            yield v.len();
            let label_value = $lt: {
                if v.len() == 6 {
                    break $lt $e;
                }
                0
            };
            yield usize::try_from(twice(label_value)).unwrap();
        }
    };
}

#[test]
fn lifetime_visibility_meta_and_literal_fragments() {
    let built = items!('a, 'static, pub(crate), allow(dead_code), "C", 3 + 4);
    let by_hand = stream! {
        #[allow(dead_code)]
        pub(crate) fn first<'a>(x: &'a str, _y: &'a str) -> &'a str { x }
        pub(crate) extern "C" fn twice(x: i32) -> i32 { x * 2 }
        let s: &'static str = "static";
        yield first(s, "other").len();
        let mut v = Vec::new();
        'a: for i in 0..10 {
            for j in 0..10 {
                if j == 2 {
                    continue 'a;
                }
                if i == 3 {
                    break 'a;
                }
                v.push(i * 10 + j);
            }
        }
        yield v.len();
        let label_value = 'a: {
            if v.len() == 6 {
                break 'a 3 + 4;
            }
            0
        };
        yield usize::try_from(twice(label_value)).unwrap();
    };
    let expected = collect(by_hand);
    assert_eq!(expected, [6, 6, 14]);
    assert_eq!(collect(built), expected);
}

/// An expression fragment inside another macro's tokens, in an invocation
/// that also holds a `yield` (whose tokens the expansion rewrites) and in one
/// that does not.
macro_rules! in_macros {
    ($e:expr) => {
        stream! {
            let changed = vec![$e * 2, { yield 7; 0 }];
            let unchanged = vec![$e * 2];
            yield changed[0] + unchanged[0];
            yield format!("{}", -$e).len() as i32;
        }
    };
}

#[test]
#[allow(clippy::useless_vec)]
fn expression_fragments_inside_other_macros() {
    let built = in_macros!(1 + 2);
    let by_hand = stream! {
        let changed = vec![(1 + 2) * 2, { yield 7; 0 }];
        let unchanged = vec![(1 + 2) * 2];
        yield changed[0] + unchanged[0];
        yield format!("{}", -(1 + 2)).len() as i32;
    };
    let expected = collect(by_hand);
    assert_eq!(expected, [7, 12, 2]);
    assert_eq!(collect(built), expected);
}
