//! A minimal syn-based macro with our interface shape: parses the body as
//! statements, visits it mutably and prints it back inside a block.

use proc_macro::TokenStream;
use quote::quote;
use syn::parse::{Parse, ParseStream};
use syn::visit_mut::{self, VisitMut};

/// Parsed input: the runtime path group, then statements.
struct Input {
    stmts: Vec<syn::Stmt>,
}

impl Parse for Input {
    fn parse(input: ParseStream) -> syn::Result<Self> {
        let _path: proc_macro2::TokenTree = input.parse()?;
        Ok(Input { stmts: syn::Block::parse_within(input)? })
    }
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

/// Parses, visits and reprints the body.
fn expand(input: TokenStream) -> TokenStream {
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

/// Plain form.
#[proc_macro]
pub fn stream_inner(input: TokenStream) -> TokenStream {
    expand(input)
}

/// Fallible form.
#[proc_macro]
pub fn try_stream_inner(input: TokenStream) -> TokenStream {
    expand(input)
}
