//! A minimal syn-based stand-in for our macros, with our interface shape,
//! `stream_inner!((path) body...)`: what a user's build compiles and runs
//! when the macros are written on syn instead.
//!
//! - `stream_inner!` and `try_stream_inner!` parse the body as statements,
//!   walk it with `visit_mut`, replacing each `yield value` outside closures
//!   and `async` blocks with a send on the runtime's channel, and quote the
//!   statements back inside the runtime's envelope, so that a program using
//!   `stream!` compiles and runs through it (bench/build-cost.sh builds a
//!   small tokio program this way). Neither `?` nor `for await` is lowered:
//!   the stand-in is for build cost, not for every body.
//! - `walk_inner!` parses the body as statements, walks every expression with
//!   `visit_mut` and prints the statements back inside a block: handed a body
//!   that is already expanded, the cost of a syn-based macro's parse, walk
//!   and print (bench/rustc-expansion.sh compares ours with it).

use proc_macro::TokenStream;
use quote::quote;
use syn::parse::{Parse, ParseStream};
use syn::visit_mut::{self, VisitMut};

/// Parsed input: the runtime path group, then statements.
struct Input {
    path: proc_macro2::TokenStream,
    stmts: Vec<syn::Stmt>,
}

impl Parse for Input {
    fn parse(input: ParseStream) -> syn::Result<Self> {
        let path = match input.parse::<proc_macro2::TokenTree>()? {
            proc_macro2::TokenTree::Group(g) => g.stream(),
            other => return Err(syn::Error::new(other.span(), "expected the runtime path")),
        };
        Ok(Input {
            path,
            stmts: syn::Block::parse_within(input)?,
        })
    }
}

/// Replaces each `yield` of the body with a send on the channel, `Ok`-wrapped
/// in the fallible form, leaving closures and `async` blocks alone.
struct Lower {
    is_try: bool,
}

impl VisitMut for Lower {
    fn visit_expr_mut(&mut self, e: &mut syn::Expr) {
        match e {
            syn::Expr::Closure(_) | syn::Expr::Async(_) => return,
            syn::Expr::Yield(y) => {
                let value = match y.expr.take() {
                    Some(mut value) => {
                        self.visit_expr_mut(&mut value);
                        quote!(#value)
                    }
                    None => quote!(()),
                };
                let value = if self.is_try {
                    quote!(::core::result::Result::Ok(#value))
                } else {
                    value
                };
                *e = syn::parse_quote!(__yield_tx.send(#value).await);
                return;
            }
            _ => {}
        }
        visit_mut::visit_expr_mut(self, e);
    }

    fn visit_item_mut(&mut self, _: &mut syn::Item) {}
}

/// Parses, lowers and wraps the body in the runtime's envelope.
fn expand(input: TokenStream, is_try: bool) -> TokenStream {
    let mut parsed = match syn::parse::<Input>(input) {
        Ok(p) => p,
        Err(e) => return e.to_compile_error().into(),
    };
    let mut lower = Lower { is_try };
    for stmt in &mut parsed.stmts {
        lower.visit_stmt_mut(stmt);
    }
    let path = &parsed.path;
    let stmts = &parsed.stmts;
    quote!({
        let (mut __yield_tx, __yield_rx) = unsafe { #path::__private::yielder::pair() };
        #path::__private::Rillow::new(__yield_rx, async move { #(#stmts)* })
    })
    .into()
}

/// A visitor that counts expressions, as a rewriter would visit them.
struct Walk {
    exprs: usize,
}

impl VisitMut for Walk {
    fn visit_expr_mut(&mut self, e: &mut syn::Expr) {
        self.exprs += 1;
        visit_mut::visit_expr_mut(self, e);
    }
}

/// Plain form.
#[proc_macro]
pub fn stream_inner(input: TokenStream) -> TokenStream {
    expand(input, false)
}

/// Fallible form.
#[proc_macro]
pub fn try_stream_inner(input: TokenStream) -> TokenStream {
    expand(input, true)
}

/// The runtime names these too; the programs measured here use none of
/// them, so they are the identity (the 2015 edition's async block) or an
/// error (the function forms).
#[proc_macro]
pub fn async_block_2015(input: TokenStream) -> TokenStream {
    input
}

/// Not in the stand-in.
#[proc_macro]
pub fn stream_fn_inner(_: TokenStream) -> TokenStream {
    quote!(::core::compile_error! { "stream_fn! is not in the stand-in" }).into()
}

/// Not in the stand-in.
#[proc_macro]
pub fn try_stream_fn_inner(_: TokenStream) -> TokenStream {
    quote!(::core::compile_error! { "try_stream_fn! is not in the stand-in" }).into()
}

/// Parses, visits and reprints the body (the runtime path group dropped).
#[proc_macro]
pub fn walk_inner(input: TokenStream) -> TokenStream {
    let mut parsed = match syn::parse::<Input>(input) {
        Ok(p) => p,
        Err(e) => return e.to_compile_error().into(),
    };
    let mut walk = Walk { exprs: 0 };
    for stmt in &mut parsed.stmts {
        walk.visit_stmt_mut(stmt);
    }
    let stmts = &parsed.stmts;
    quote!({ #(#stmts)* }).into()
}
