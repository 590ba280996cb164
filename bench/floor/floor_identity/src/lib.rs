//! Floor macro: costs rustc only the proc-macro call itself.
//!
//! Same interface shape as `rillow_macros`: `stream_inner!((path) tokens...)`.
//! It drops the leading path group and hands the remaining top-level token
//! trees back untouched, never descending into a group, so nothing beyond the
//! call and a walk of the top level is paid.

use proc_macro::TokenStream;

/// Returns the tokens after the leading group unchanged.
#[proc_macro]
pub fn stream_inner(input: TokenStream) -> TokenStream {
    strip_path(input)
}

/// Same as `stream_inner`.
#[proc_macro]
pub fn try_stream_inner(input: TokenStream) -> TokenStream {
    strip_path(input)
}

/// The input without its first token tree.
fn strip_path(input: TokenStream) -> TokenStream {
    let mut trees = input.into_iter();
    trees.next();
    trees.collect()
}
