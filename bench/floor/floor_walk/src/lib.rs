//! Floor macro: what any macro that reads all of its tokens must at least pay.
//!
//! Same interface shape as `rillow_macros`: `stream_inner!((path) tokens...)`.
//! It walks the whole input once, iteratively, into a flat buffer (group
//! opens and closes plus leaf token handles), then rebuilds a token stream
//! from that buffer, every group made anew with its delimiter and span, and
//! returns it without the leading path group.

use proc_macro::{Delimiter, Group, Span, TokenStream, TokenTree};

/// Walks and rebuilds the input, returning the tokens after the leading group.
#[proc_macro]
pub fn stream_inner(input: TokenStream) -> TokenStream {
    rebuild(&flatten(input))
}

/// Same as `stream_inner`.
#[proc_macro]
pub fn try_stream_inner(input: TokenStream) -> TokenStream {
    rebuild(&flatten(input))
}

/// One entry of the flat buffer.
enum Entry {
    /// Start of a group: its delimiter and span.
    Open(Delimiter, Span),
    /// End of the innermost open group.
    Close,
    /// An identifier, punctuation or literal, kept as the compiler's handle.
    Leaf(TokenTree),
}

/// Flattens `input` into open/close/leaf entries, depth first, without recursion.
fn flatten(input: TokenStream) -> Vec<Entry> {
    let mut out = Vec::new();
    let mut stack = vec![input.into_iter()];
    while let Some(top) = stack.last_mut() {
        match top.next() {
            Some(TokenTree::Group(g)) => {
                out.push(Entry::Open(g.delimiter(), g.span()));
                stack.push(g.stream().into_iter());
            }
            Some(leaf) => out.push(Entry::Leaf(leaf)),
            None => {
                stack.pop();
                if !stack.is_empty() {
                    out.push(Entry::Close);
                }
            }
        }
    }
    out
}

/// Rebuilds a token stream from `entries`, dropping the first top-level tree.
fn rebuild(entries: &[Entry]) -> TokenStream {
    // Each level: the trees collected so far and the group that opened it.
    let mut levels: Vec<(Vec<TokenTree>, Delimiter, Span)> =
        vec![(Vec::new(), Delimiter::None, Span::call_site())];
    for entry in entries {
        match entry {
            Entry::Open(delim, span) => levels.push((Vec::new(), *delim, *span)),
            Entry::Close => {
                let (trees, delim, span) = levels.pop().expect("balanced");
                let mut group = Group::new(delim, trees.into_iter().collect());
                group.set_span(span);
                levels.last_mut().expect("balanced").0.push(TokenTree::Group(group));
            }
            Entry::Leaf(tree) => levels.last_mut().expect("balanced").0.push(tree.clone()),
        }
    }
    let (top, _, _) = levels.pop().expect("balanced");
    top.into_iter().skip(1).collect()
}
