//! The two macros of the crate, wrappers that hand the body and the path of
//! this crate to the proc macros of `rillow-macros`.
//!
//! rustc's help for a stream whose type it cannot infer quotes the place of
//! the inner macro call below (the `async block@…` in the suggested type), so
//! the compile-fail expectations quote its line: keep these two definitions
//! where they are.

/// A stream of `Result`s: `yield value` produces `Ok(value)`, and `expr?`
/// on an `Err(e)` produces `Err(From::from(e))` and ends the stream.
///
/// Everything else is as in [`stream!`](crate::stream!). The stream's type is
/// [`Rillow`](crate::Rillow)`<Result<T, E>, _>`.
///
/// # Examples
///
/// ```
/// use futures::executor::block_on;
/// use futures::StreamExt;
/// use std::num::ParseIntError;
///
/// let numbers: rillow::Rillow<Result<i32, ParseIntError>, _> = rillow::try_stream! {
///     for text in ["1", "2", "x", "4"] {
///         let n: i32 = text.parse()?;
///         yield n;
///     }
/// };
/// let items: Vec<_> = block_on(numbers.collect());
/// assert_eq!(items.len(), 3);
/// assert_eq!(items[0], Ok(1));
/// assert_eq!(items[1], Ok(2));
/// assert!(items[2].is_err());
/// ```
///
/// # The error type
///
/// `?` converts each error with `Into` into the stream's error type `E`, so
/// `E` may be any type that every error of the body converts into, and
/// nothing in the body decides which one it is: the code around the stream
/// has to. Without that, rustc stops with "type annotations needed for
/// `Rillow<Result<i32, _>, …>`" and suggests a type of the form
/// `Rillow<Result<_, _>, {async block@…}>`: that is
/// [`rillow::Rillow`](crate::Rillow), with the item and error types to fill
/// in and `_` to write for the `async` block. Two ways to say it:
///
/// - In a `let`, name the stream type, with `_` for the body's type (an
///   `async` block, which has no name):
///
///   ```
///   # use std::num::ParseIntError;
///   let parsed: rillow::Rillow<Result<i32, ParseIntError>, _> = rillow::try_stream! {
///       let n: i32 = "7".parse()?;
///       yield n;
///   };
///   # assert_eq!(futures::executor::block_on(futures::StreamExt::collect::<Vec<_>>(parsed)), [Ok(7)]);
///   ```
///
/// - As a function's result, give the item type in the return type:
///
///   ```
///   use futures::Stream;
///   use std::num::ParseIntError;
///
///   fn parse_all(lines: Vec<String>) -> impl Stream<Item = Result<i32, ParseIntError>> {
///       rillow::try_stream! {
///           for line in lines {
///               yield line.trim().parse::<i32>()?;
///           }
///       }
///   }
///   # let items = futures::executor::block_on(futures::StreamExt::collect::<Vec<_>>(
///   #     parse_all(vec![" 1".to_string(), "b".to_string()])));
///   # assert_eq!(items[0], Ok(1));
///   # assert!(items[1].is_err());
///   ```
///
/// An error type with `From` conversions gathers the errors of several
/// sources, as `?` does in a function:
///
/// ```
/// use futures::executor::block_on;
/// use futures::{Stream, StreamExt};
/// use std::num::ParseIntError;
///
/// #[derive(Debug, PartialEq)]
/// enum PageError {
///     Fetch(String),
///     Parse(ParseIntError),
/// }
///
/// impl From<ParseIntError> for PageError {
///     fn from(e: ParseIntError) -> Self {
///         PageError::Parse(e)
///     }
/// }
///
/// /// One page of a listing, as a server would send it.
/// async fn fetch(page: u32) -> Result<Vec<&'static str>, String> {
///     match page {
///         0 => Ok(vec!["1", "2"]),
///         1 => Ok(vec!["3"]),
///         2 => Ok(vec![]),
///         _ => Err(format!("no page {page}")),
///     }
/// }
///
/// /// Every entry of every page, until the first empty page.
/// fn entries() -> impl Stream<Item = Result<u64, PageError>> {
///     rillow::try_stream! {
///         let mut page = 0;
///         loop {
///             let entries = fetch(page).await.map_err(PageError::Fetch)?;
///             if entries.is_empty() {
///                 return;
///             }
///             for entry in entries {
///                 yield entry.parse::<u64>()?;
///             }
///             page += 1;
///         }
///     }
/// }
///
/// assert_eq!(block_on(entries().collect::<Vec<_>>()), [Ok(1), Ok(2), Ok(3)]);
/// ```
#[macro_export]
macro_rules! try_stream {
    ($($tt:tt)*) => {
        $crate::__private::try_stream_inner!(($crate) $($tt)*)
    };
}

/// A stream of the values that `yield` produces in the body.
///
/// The body is a sequence of statements, run as an `async move` block the
/// first time the stream is polled. `yield value` hands `value` to the
/// consumer and suspends the body until the next item is asked for; `yield;`
/// yields `()`. `for await pattern in stream { … }` iterates over another
/// stream. `return;` ends the stream, and `expr?` sends `Err(From::from(e))` and
/// ends it (so the items must be `Result`s). Closures, `async` blocks and
/// nested functions inside the body are left as they are: a `yield` there is
/// not the stream's. The [crate documentation](crate) shows each of these.
///
/// The stream's type is [`Rillow`](crate::Rillow)`<T, _>`, where `T` is the
/// item type.
///
/// # Examples
///
/// ```
/// use futures::executor::block_on;
/// use futures::StreamExt;
///
/// let squares = rillow::stream! {
///     let mut i = 1u32;
///     while i <= 4 {
///         yield i * i;
///         i += 1;
///     }
/// };
/// assert_eq!(block_on(squares.collect::<Vec<_>>()), [1, 4, 9, 16]);
/// ```
#[macro_export]
macro_rules! stream {
    ($($tt:tt)*) => {
        $crate::__private::stream_inner!(($crate) $($tt)*)
    };
}

/// The `async move` block of a body, as the proc macros write it, followed
/// by two empty `async` blocks whose `async` decides which `async` the body's
/// block gets. The body's `async` and braces have the context of the body's
/// first token, and so has the last `async`, the probe; the second `async`
/// has the context of the generated code, whose edition is this crate's.
/// rustc reads an `async` block's captures from the edition of the block's
/// span, from its `async` to its closing brace: with the body's `async`, the
/// block captures as one written in the body's crate does. In a 2015 crate
/// `async` is no keyword but an identifier, and an identifier begins a type,
/// which a keyword does not: there the probe matches the first rule, which
/// takes the generated code's `async` and gives the braces its context too.
#[doc(hidden)]
#[macro_export]
macro_rules! __rillow_async_body {
    ($body_async:tt $move:tt $block:tt, $async:tt {}, $async_is_an_identifier:ty {}) => {
        $crate::__private::async_block_2015!($async $move $block)
    };
    ($body_async:tt $move:tt $block:tt, $async:tt {}, $probe:tt {}) => {
        $body_async $move $block
    };
}

/// Functions whose body is a stream body: `async fn` with `yield`, made a
/// function that returns the stream.
///
/// `stream_fn! { (item = T) async fn f(args) { body } }` makes `fn f(args)
/// -> impl Stream<Item = T>`, whose stream runs `body` as [`stream!`] does:
/// every `yield value` produces an item. The arguments are moved into the
/// stream, patterns included, and dropped with it, as the future of an `async
/// fn` holds them; the stream holds what the arguments borrow, `self`
/// included. One invocation holds one function, with its attributes and
/// visibility, in a module, an `impl` block or a trait `impl`.
///
/// ```
/// use futures::executor::block_on;
/// use futures::StreamExt;
///
/// rillow::stream_fn! {
///     (item = u32)
///     /// The numbers below `n`.
///     pub async fn numbers(n: u32) {
///         for i in 0..n {
///             yield i;
///         }
///     }
/// }
///
/// rillow::try_stream_fn! {
///     (ok = u32, error = std::num::ParseIntError)
///     async fn parse_all<'a>(lines: &'a [&'a str]) {
///         for line in lines {
///             yield line.parse::<u32>()?;
///         }
///     }
/// }
///
/// assert_eq!(block_on(numbers(3).collect::<Vec<_>>()), [0, 1, 2]);
/// let lines = ["1", "x"];
/// let parsed = block_on(parse_all(&lines).collect::<Vec<_>>());
/// assert_eq!(parsed[0], Ok(1));
/// assert!(parsed[1].is_err());
/// ```
///
/// The options, in parentheses before the function and separated by commas:
///
/// - `item = T` (required): the item type.
/// - `boxed`: the function returns `Pin<Box<dyn Stream<Item = T> + Send +
///   'a>>`, where every lifetime of the arguments outlives `'a`: a type that
///   can be named, for trait objects and recursion.
/// - `boxed_local`: the same without `Send`.
/// - `crate = "path"`: the path of this crate for the generated code, where
///   `$crate` would not do.
///
/// Methods (`self`, `&self`, `&mut self`), generics, `where` clauses, `impl
/// Trait` arguments and the function's attributes keep their meaning, and a
/// trait method declared as `fn f(&self) -> impl Stream<Item = T> + '_` is
/// implemented by the same method in this form. Before the 2024 edition, a
/// lifetime hidden in a path (`Ref<u32>` for `Ref<'_, u32>`) is not captured:
/// write it as `'_`. In rustdoc the return type shows a `Captures<'a>` bound
/// for each lifetime the stream holds. `async fn` needs the 2018 edition or a
/// later one.
///
/// This is a macro around the function rather than an attribute on it:
/// rustc refuses `yield` in any function it parses itself on a stable
/// compiler, with or without an attribute, before the attribute runs.
#[macro_export]
macro_rules! stream_fn {
    ($($tt:tt)*) => {
        $crate::__private::stream_fn_inner! { ($crate) $($tt)* }
    };
}

/// Functions whose body is a `try_stream!` body: [`stream_fn!`] with items
/// `Result<T, E>`, given as `(ok = T, error = E)`.
///
/// `yield value` produces `Ok(value)`, and `expr?` produces the error and
/// ends the stream. The other options are those of [`stream_fn!`].
///
/// ```
/// use futures::executor::block_on;
/// use futures::StreamExt;
///
/// rillow::try_stream_fn! {
///     (ok = i32, error = String)
///     async fn halves(numbers: Vec<i32>) {
///         for n in numbers {
///             if n % 2 != 0 {
///                 Err(format!("{n} is odd"))?;
///             }
///             yield n / 2;
///         }
///     }
/// }
///
/// let items = block_on(halves(vec![4, 6, 7, 8]).collect::<Vec<_>>());
/// assert_eq!(items, [Ok(2), Ok(3), Err("7 is odd".to_owned())]);
/// ```
#[macro_export]
macro_rules! try_stream_fn {
    ($($tt:tt)*) => {
        $crate::__private::try_stream_fn_inner! { ($crate) $($tt)* }
    };
}
