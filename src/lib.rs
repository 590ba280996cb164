//! The compiler boundary of the `stream!` and `try_stream!` macros.
//!
//! This crate is only the bridge: it flattens the invocation's tokens into the
//! record buffer described in `engine/bridge.h`, hands it to the C++ expansion
//! engine in one call, and rebuilds the compiler's tokens from the records the
//! engine returns. Tokens that come back unchanged reuse the compiler's own
//! handles, so their spans, hygiene and text are exactly what the user wrote.
//!
//! Users do not call these macros directly; the runtime crate `rillow` wraps
//! them as `rillow::stream!` and `rillow::try_stream!`, passing its own path
//! as the leading group.

use std::os::raw::c_int;

use proc_macro::{Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree};

/// The plain form: every `yield value` sends `value`.
#[proc_macro]
pub fn stream_inner(input: TokenStream) -> TokenStream {
    expand(false, input)
}

/// The fallible form: every `yield value` sends `Ok(value)`.
#[proc_macro]
pub fn try_stream_inner(input: TokenStream) -> TokenStream {
    expand(true, input)
}

/// The function form: `(crate path) (options) async fn …`, the function
/// returning the stream of its body, as `stream_inner` makes it.
#[doc(hidden)]
#[proc_macro]
pub fn stream_fn_inner(input: TokenStream) -> TokenStream {
    expand_with(ffi::rillow_expand_fn, false, input)
}

/// The fallible function form, whose body is that of `try_stream_inner`.
#[doc(hidden)]
#[proc_macro]
pub fn try_stream_fn_inner(input: TokenStream) -> TokenStream {
    expand_with(ffi::rillow_expand_fn, true, input)
}

/// The `async move` block of a body in a 2015 crate, which `async_body!` of
/// the runtime passes on: `async move { … }`, given back with the block's
/// braces in the context of its `async` (the generated code's, whose edition
/// has the keyword), at their own place. The block then has one context from
/// its `async` to its closing brace, so that its span covers the body, as in
/// the other editions, where the expansion gives `async` and the braces the
/// context of the body's first token.
#[doc(hidden)]
#[proc_macro]
pub fn async_block_2015(input: TokenStream) -> TokenStream {
    let mut trees: Vec<TokenTree> = input.into_iter().collect();
    if let [TokenTree::Ident(keyword), _, TokenTree::Group(block)] = &mut trees[..] {
        let mut braces = Group::new(block.delimiter(), block.stream());
        braces.set_span(keyword.span().located_at(block.span()));
        *block = braces;
    }
    trees.into_iter().collect()
}

// The codes of the wire format, as `engine/bridge.h` defines them (the tests
// below compare the two).

/// Record kinds of the wire format.
const KIND_IDENT: u8 = 0;
const KIND_PUNCT: u8 = 1;
const KIND_LITERAL: u8 = 2;
const KIND_OPEN: u8 = 3;
const KIND_CLOSE: u8 = 4;

/// A Punct record's flag.
const SPACING_ALONE: u8 = 0;
const SPACING_JOINT: u8 = 1;

/// An Open or Close record's flag.
const DELIM_PARENTHESIS: u8 = 0;
const DELIM_BRACE: u8 = 1;
const DELIM_BRACKET: u8 = 2;
const DELIM_NONE: u8 = 3;

/// Output flags: the low bits are the spacing or delimiter code, the bits
/// from `EDGE_SHIFT` up the part of the token at a record's span that the
/// token is placed at.
const EDGE_SHIFT: u8 = 4;
const FLAG_MASK: u8 = (1 << EDGE_SHIFT) - 1;
/// The whole token.
const EDGE_WHOLE: u8 = 0;
/// The empty span just after the token.
const EDGE_END: u8 = 1;
/// The empty span just after the token when a line break follows it, else
/// the next input token.
const EDGE_END_AT_LINE_BREAK: u8 = 2;

/// Status codes of `rillow_expand`.
const STATUS_OK: i32 = 0;
const STATUS_ABORT: i32 = 1;
const STATUS_INTERNAL_ERROR: i32 = 2;

/// The engine's C interface (`engine/bridge.h`).
mod ffi {
    use std::os::raw::c_int;

    /// A buffer the engine allocated; released only by `rillow_buffer_free`.
    #[repr(C)]
    pub struct RillowBuffer {
        pub data: *mut u8,
        pub len: usize,
    }

    extern "C" {
        pub fn rillow_expand(
            is_try: c_int,
            input: *const u8,
            input_len: usize,
            out: *mut RillowBuffer,
        ) -> c_int;
        pub fn rillow_expand_fn(
            is_try: c_int,
            input: *const u8,
            input_len: usize,
            out: *mut RillowBuffer,
        ) -> c_int;
        pub fn rillow_buffer_free(buf: *mut RillowBuffer);
    }
}

/// An entry point of the engine (`rillow_expand`, `rillow_expand_fn`).
type EngineFn = unsafe extern "C" fn(c_int, *const u8, usize, *mut ffi::RillowBuffer) -> c_int;

/// Expands one invocation: encode, one engine call, decode.
fn expand(is_try: bool, input: TokenStream) -> TokenStream {
    expand_with(ffi::rillow_expand, is_try, input)
}

/// Expands one invocation through the engine's entry point `engine`.
fn expand_with(engine: EngineFn, is_try: bool, input: TokenStream) -> TokenStream {
    let encoded = encode(input);
    let (status, output) = run_engine(engine, is_try, &encoded.bytes);
    match status {
        STATUS_OK => match decode(output.bytes(), &encoded.originals) {
            Ok(tokens) => tokens,
            Err(e) => {
                drop(output);
                internal_error(&format!("malformed engine output: {}", e))
            }
        },
        STATUS_ABORT => {
            let message = String::from_utf8_lossy(output.bytes()).into_owned();
            drop(output);
            // The expansion fails with exactly the engine's message.
            panic!("{}", message)
        }
        STATUS_INTERNAL_ERROR => {
            let message = String::from_utf8_lossy(output.bytes()).into_owned();
            drop(output);
            internal_error(&message)
        }
        other => {
            drop(output);
            internal_error(&format!(
                "unknown status {} from the expansion engine",
                other
            ))
        }
    }
}

/// Fails the expansion for a fault inside this library rather than in the
/// user's code.
fn internal_error(message: &str) -> ! {
    panic!("rillow-macros internal error: {}", message)
}

/// The engine's output buffer, released when dropped (also during unwinding).
struct EngineBuffer(ffi::RillowBuffer);

impl EngineBuffer {
    /// The buffer's bytes.
    fn bytes(&self) -> &[u8] {
        if self.0.data.is_null() || self.0.len == 0 {
            &[]
        } else {
            // SAFETY: rillow_expand hands back `len` initialised bytes at
            // `data`, owned by this value until rillow_buffer_free runs in
            // drop; the slice borrows `self`, so it cannot outlive them.
            unsafe { std::slice::from_raw_parts(self.0.data, self.0.len) }
        }
    }
}

impl Drop for EngineBuffer {
    fn drop(&mut self) {
        // SAFETY: the buffer was filled in by rillow_expand and is freed
        // exactly once, here.
        unsafe { ffi::rillow_buffer_free(&mut self.0) }
    }
}

/// Calls the engine once; it never unwinds and always fills in the buffer.
fn run_engine(engine: EngineFn, is_try: bool, input: &[u8]) -> (i32, EngineBuffer) {
    let mut out = EngineBuffer(ffi::RillowBuffer {
        data: std::ptr::null_mut(),
        len: 0,
    });
    // SAFETY: `input` is valid for reads of `input.len()` bytes for the whole
    // call, and `out.0` is a valid, writable RillowBuffer. Both entry points
    // catch every exception, so nothing unwinds across the boundary.
    let status =
        unsafe { engine(is_try as _, input.as_ptr(), input.len(), &mut out.0) };
    (status as i32, out)
}

/// A compiler token that an input record came from, kept so that unchanged
/// tokens in the output can reuse it.
enum Original {
    Ident(Ident),
    Punct(Punct),
    Literal(Literal),
    /// A group, with the origin (1-based record number) of its Close record.
    Open(Group, u32),
    /// The span of a group's closing delimiter.
    Close(Span),
}

impl Original {
    /// The span that record ids refer to: the token's span, the whole group's
    /// span for an Open, the closing delimiter's for a Close.
    fn span(&self) -> Span {
        match self {
            Original::Ident(t) => t.span(),
            Original::Punct(t) => t.span(),
            Original::Literal(t) => t.span(),
            Original::Open(g, _) => g.span(),
            Original::Close(span) => *span,
        }
    }

    /// The record kind this token was encoded as.
    fn kind(&self) -> u8 {
        match self {
            Original::Ident(_) => KIND_IDENT,
            Original::Punct(_) => KIND_PUNCT,
            Original::Literal(_) => KIND_LITERAL,
            Original::Open(..) => KIND_OPEN,
            Original::Close(_) => KIND_CLOSE,
        }
    }
}

/// The encoded input: the wire bytes and, per record, its original token.
struct Encoded {
    bytes: Vec<u8>,
    originals: Vec<Original>,
}

impl Encoded {
    /// Appends one record and remembers its token.
    fn push(&mut self, kind: u8, flag: u8, text: &[u8], original: Original) {
        if self.originals.len() >= u32::MAX as usize - 1 {
            internal_error("the macro input has too many tokens");
        }
        let len = u32::try_from(text.len())
            .unwrap_or_else(|_| internal_error("a token of the macro input is too long"));
        self.bytes.push(kind);
        self.bytes.push(flag);
        self.bytes.extend_from_slice(&len.to_le_bytes());
        self.bytes.extend_from_slice(text);
        self.originals.push(original);
    }
}

/// The wire code of a delimiter.
fn delimiter_code(delimiter: Delimiter) -> u8 {
    match delimiter {
        Delimiter::Parenthesis => DELIM_PARENTHESIS,
        Delimiter::Brace => DELIM_BRACE,
        Delimiter::Bracket => DELIM_BRACKET,
        Delimiter::None => DELIM_NONE,
    }
}

/// The delimiter of a wire code.
fn delimiter_from_code(code: u8) -> Option<Delimiter> {
    match code {
        DELIM_PARENTHESIS => Some(Delimiter::Parenthesis),
        DELIM_BRACE => Some(Delimiter::Brace),
        DELIM_BRACKET => Some(Delimiter::Bracket),
        DELIM_NONE => Some(Delimiter::None),
        _ => None,
    }
}

/// Flattens the input into records in one pass. Iterative: the stack holds
/// the iterators of the enclosing groups, so nesting depth costs heap, not
/// the compiler's stack.
fn encode(input: TokenStream) -> Encoded {
    let mut out = Encoded {
        bytes: Vec::new(),
        originals: Vec::new(),
    };
    // Per enclosing group: the iterator to resume and the index of its Open.
    let mut stack: Vec<(proc_macro::token_stream::IntoIter, usize)> = Vec::new();
    let mut iter = input.into_iter();
    loop {
        let tree = match iter.next() {
            Some(tree) => tree,
            None => match stack.pop() {
                None => break,
                Some((parent, open)) => {
                    let close_origin = out.originals.len() as u32 + 1;
                    let (delimiter, close_span) = match &mut out.originals[open] {
                        Original::Open(group, close) => {
                            *close = close_origin;
                            (group.delimiter(), group.span_close())
                        }
                        _ => unreachable!("the stack only holds Open records"),
                    };
                    out.push(
                        KIND_CLOSE,
                        delimiter_code(delimiter),
                        &[],
                        Original::Close(close_span),
                    );
                    iter = parent;
                    continue;
                }
            },
        };
        match tree {
            TokenTree::Group(group) => {
                let inner = group.stream().into_iter();
                out.push(
                    KIND_OPEN,
                    delimiter_code(group.delimiter()),
                    &[],
                    Original::Open(group, 0),
                );
                let parent = std::mem::replace(&mut iter, inner);
                stack.push((parent, out.originals.len() - 1));
            }
            TokenTree::Ident(ident) => {
                let text = ident.to_string();
                out.push(KIND_IDENT, 0, text.as_bytes(), Original::Ident(ident));
            }
            TokenTree::Punct(punct) => {
                let mut utf8 = [0u8; 4];
                let text = punct.as_char().encode_utf8(&mut utf8);
                let spacing = match punct.spacing() {
                    Spacing::Joint => SPACING_JOINT,
                    _ => SPACING_ALONE,
                };
                out.push(KIND_PUNCT, spacing, text.as_bytes(), Original::Punct(punct));
            }
            TokenTree::Literal(literal) => {
                let text = literal.to_string();
                out.push(KIND_LITERAL, 0, text.as_bytes(), Original::Literal(literal));
            }
        }
    }
    out
}

/// Bounds-checked reader over the engine's output.
struct Reader<'a> {
    bytes: &'a [u8],
}

impl<'a> Reader<'a> {
    /// Takes the next `n` bytes.
    fn take(&mut self, n: usize) -> Result<&'a [u8], String> {
        if self.bytes.len() < n {
            return Err("truncated record".to_owned());
        }
        let (head, rest) = self.bytes.split_at(n);
        self.bytes = rest;
        Ok(head)
    }

    /// Takes one byte.
    fn u8(&mut self) -> Result<u8, String> {
        Ok(self.take(1)?[0])
    }

    /// Takes a little-endian u32.
    fn u32(&mut self) -> Result<u32, String> {
        let b = self.take(4)?;
        Ok(u32::from_le_bytes([b[0], b[1], b[2], b[3]]))
    }
}

/// A group being rebuilt during decoding.
struct Frame {
    delimiter: Delimiter,
    /// The span the group gets.
    span: Span,
    /// The Open record's origin, 0 for a group the engine made or moved.
    origin: u32,
    /// Position of the Open among the output records.
    open_pos: usize,
    trees: Vec<TokenTree>,
}

/// Rebuilds the compiler's tokens from the output records in one pass,
/// iteratively (a stack of frames instead of recursion).
fn decode(bytes: &[u8], originals: &[Original]) -> Result<TokenStream, String> {
    let span_of = |id: u32| -> Result<Span, String> {
        match id {
            0 => Ok(Span::call_site()),
            _ => originals
                .get(id as usize - 1)
                .map(Original::span)
                .ok_or_else(|| format!("unknown span id {}", id)),
        }
    };
    // The span with the hygiene and edition of span `ctxt` at the part
    // `edge` of span `at`.
    let span_at = |at: u32, ctxt: u32, edge: u8| -> Result<Span, String> {
        let span = span_of(ctxt)?;
        if at == ctxt && edge == EDGE_WHOLE {
            Ok(span)
        } else {
            let position = match (edge, at) {
                (EDGE_WHOLE, _) | (_, 0) => span_of(at)?,
                _ => {
                    let token = originals
                        .get(at as usize - 1)
                        .ok_or_else(|| format!("unknown span id {}", at))?;
                    edge_of(token, originals.get(at as usize), edge)?
                }
            };
            Ok(span.located_at(position))
        }
    };
    let mut reader = Reader { bytes };
    let mut root: Vec<TokenTree> = Vec::new();
    let mut stack: Vec<Frame> = Vec::new();
    // Start of the current run of records that are unmoved copies with
    // consecutive origins: a group whose records all lie in one run came back
    // verbatim.
    let mut run_start = 0usize;
    let mut prev_origin = 0u32;
    let mut pos = 0usize;
    while !reader.bytes.is_empty() {
        let kind = reader.u8()?;
        let flag = reader.u8()?;
        let (flag, edge) = (flag & FLAG_MASK, flag >> EDGE_SHIFT);
        let at = reader.u32()?;
        let ctxt = reader.u32()?;
        let origin = reader.u32()?;
        let len = reader.u32()? as usize;
        let text = reader.take(len)?;
        // An unmoved copy of its origin, or 0.
        let unmoved = if at == origin && edge == EDGE_WHOLE {
            origin
        } else {
            0
        };
        if !(unmoved != 0 && prev_origin != 0 && Some(unmoved) == prev_origin.checked_add(1)) {
            run_start = pos;
        }
        prev_origin = unmoved;
        let original = match origin {
            0 => None,
            _ => {
                let original = originals
                    .get(origin as usize - 1)
                    .ok_or_else(|| format!("unknown origin {}", origin))?;
                if original.kind() != kind || ctxt != origin {
                    return Err(format!(
                        "record {} does not match its origin {}",
                        pos, origin
                    ));
                }
                Some(original)
            }
        };
        let span = span_at(at, ctxt, edge)?;
        let tree = match kind {
            KIND_IDENT | KIND_PUNCT | KIND_LITERAL => {
                let mut tree = match original {
                    Some(Original::Ident(t)) => TokenTree::Ident(t.clone()),
                    Some(Original::Punct(t)) => TokenTree::Punct(t.clone()),
                    Some(Original::Literal(t)) => TokenTree::Literal(t.clone()),
                    Some(_) => unreachable!("kinds were compared above"),
                    None => new_leaf(kind, flag, text, span)?,
                };
                if original.is_some() && unmoved == 0 {
                    tree.set_span(span);
                }
                tree
            }
            KIND_OPEN => {
                let delimiter = delimiter_from_code(flag).ok_or("bad delimiter code")?;
                stack.push(Frame {
                    delimiter,
                    span,
                    origin: unmoved,
                    open_pos: pos,
                    trees: Vec::new(),
                });
                pos += 1;
                continue;
            }
            KIND_CLOSE => {
                let frame = stack.pop().ok_or("Close without Open")?;
                if delimiter_from_code(flag) != Some(frame.delimiter) {
                    return Err("Close with another delimiter than its Open".to_owned());
                }
                let verbatim = match originals.get((frame.origin as usize).wrapping_sub(1)) {
                    Some(Original::Open(group, close))
                        if unmoved != 0 && unmoved == *close && run_start <= frame.open_pos =>
                    {
                        Some(group)
                    }
                    _ => None,
                };
                match verbatim {
                    Some(group) => TokenTree::Group(group.clone()),
                    None => {
                        let mut group =
                            Group::new(frame.delimiter, frame.trees.into_iter().collect());
                        group.set_span(frame.span);
                        TokenTree::Group(group)
                    }
                }
            }
            _ => return Err(format!("unknown record kind {}", kind)),
        };
        match stack.last_mut() {
            Some(frame) => frame.trees.push(tree),
            None => root.push(tree),
        }
        pos += 1;
    }
    if !stack.is_empty() {
        return Err("unclosed group".to_owned());
    }
    Ok(root.into_iter().collect())
}

/// The part `edge` of the input token `token` (its opening delimiter for a
/// group); `next` is the next input token, if any. Compilers before 1.88
/// cannot make the empty span after a token nor tell lines apart: there the
/// token itself stands for the span after it, and for the one after it at a
/// line break the next token, where that span is when no line break follows.
///
/// A compiler may also answer the same line and column for every span:
/// rust-analyzer's proc-macro server has no source text to count lines in
/// and says line 1, column 1. A token that seems to end where it starts is
/// such a case (a token has at least one character): there the span after
/// the token is taken, where rustc points when a line break follows, which
/// is where a missing `;` mostly is.
// build.rs sets the cfg only for compilers that have these methods.
#[cfg_attr(rillow_span_end, allow(clippy::incompatible_msrv))]
fn edge_of(token: &Original, next: Option<&Original>, edge: u8) -> Result<Span, String> {
    let span = match token {
        Original::Open(group, _) => group.span_open(),
        _ => token.span(),
    };
    match edge {
        #[cfg(rillow_span_end)]
        EDGE_END => Ok(span.end()),
        #[cfg(rillow_span_end)]
        EDGE_END_AT_LINE_BREAK => {
            let end = span.end();
            let lines_known = end.line() != span.line() || end.column() != span.column();
            match next.map(Original::span) {
                Some(next) if lines_known && next.line() == end.line() => Ok(next),
                _ => Ok(end),
            }
        }
        #[cfg(not(rillow_span_end))]
        EDGE_END => Ok(span),
        #[cfg(not(rillow_span_end))]
        EDGE_END_AT_LINE_BREAK => Ok(next.map_or(span, Original::span)),
        _ => Err(format!("bad span edge {edge}")),
    }
}

/// Punctuation characters a `Punct` may hold (`RILLOW_PUNCT_CHARS`).
const PUNCT_CHARS: &[u8] = b"=<>!~+-*/%^&|@.,;:#$?'";

/// A token the engine made, from its text.
fn new_leaf(kind: u8, flag: u8, text: &[u8], span: Span) -> Result<TokenTree, String> {
    let text = std::str::from_utf8(text).map_err(|_| "token text is not UTF-8".to_owned())?;
    match kind {
        KIND_IDENT => new_ident(text, span).map(TokenTree::Ident),
        KIND_PUNCT => {
            // One ASCII byte, searched as a byte: `str::contains` with a
            // `char` would compile the whole substring searcher into this
            // crate.
            let ch = match text.as_bytes() {
                [byte] if PUNCT_CHARS.contains(byte) => *byte as char,
                _ => return Err(format!("bad punctuation `{}`", text)),
            };
            let spacing = match flag {
                SPACING_ALONE => Spacing::Alone,
                SPACING_JOINT => Spacing::Joint,
                _ => return Err("bad spacing".to_owned()),
            };
            let mut punct = Punct::new(ch, spacing);
            punct.set_span(span);
            Ok(TokenTree::Punct(punct))
        }
        _ => {
            let mut literal: Literal = text
                .parse()
                .map_err(|_| format!("bad literal `{}`", text))?;
            literal.set_span(span);
            Ok(TokenTree::Literal(literal))
        }
    }
}

/// Whether `s` is an ASCII identifier, which `Ident::new` takes as is.
fn is_ascii_ident(s: &str) -> bool {
    let mut bytes = s.bytes();
    matches!(bytes.next(), Some(b'a'..=b'z' | b'A'..=b'Z' | b'_'))
        && bytes.all(|b| b.is_ascii_alphanumeric() || b == b'_')
}

/// An identifier from its text (`name` or `r#name`). The common ASCII forms
/// go straight to the constructors; anything else (non-ASCII identifiers) is
/// lexed by the compiler, which reports bad text as an error instead of
/// panicking.
fn new_ident(text: &str, span: Span) -> Result<Ident, String> {
    if let Some(name) = text.strip_prefix("r#") {
        if is_ascii_ident(name) && !matches!(name, "_" | "crate" | "self" | "super" | "Self") {
            return Ok(Ident::new_raw(name, span));
        }
    } else if is_ascii_ident(text) {
        return Ok(Ident::new(text, span));
    }
    let stream: TokenStream = text
        .parse()
        .map_err(|_| format!("bad identifier `{}`", text))?;
    let mut trees = stream.into_iter();
    match (trees.next(), trees.next()) {
        (Some(TokenTree::Ident(mut ident)), None) => {
            ident.set_span(span);
            Ok(ident)
        }
        _ => Err(format!("bad identifier `{}`", text)),
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    /// This crate's wire codes by their names in `engine/bridge.h`.
    const CODES: &[(&str, i64)] = &[
        ("RILLOW_OK", STATUS_OK as i64),
        ("RILLOW_ABORT", STATUS_ABORT as i64),
        ("RILLOW_INTERNAL_ERROR", STATUS_INTERNAL_ERROR as i64),
        ("RILLOW_RECORD_IDENT", KIND_IDENT as i64),
        ("RILLOW_RECORD_PUNCT", KIND_PUNCT as i64),
        ("RILLOW_RECORD_LITERAL", KIND_LITERAL as i64),
        ("RILLOW_RECORD_OPEN", KIND_OPEN as i64),
        ("RILLOW_RECORD_CLOSE", KIND_CLOSE as i64),
        ("RILLOW_SPACING_ALONE", SPACING_ALONE as i64),
        ("RILLOW_SPACING_JOINT", SPACING_JOINT as i64),
        ("RILLOW_DELIM_PARENTHESIS", DELIM_PARENTHESIS as i64),
        ("RILLOW_DELIM_BRACE", DELIM_BRACE as i64),
        ("RILLOW_DELIM_BRACKET", DELIM_BRACKET as i64),
        ("RILLOW_DELIM_NONE", DELIM_NONE as i64),
        ("RILLOW_EDGE_SHIFT", EDGE_SHIFT as i64),
        ("RILLOW_EDGE_WHOLE", EDGE_WHOLE as i64),
        ("RILLOW_EDGE_END", EDGE_END as i64),
        ("RILLOW_EDGE_END_AT_LINE_BREAK", EDGE_END_AT_LINE_BREAK as i64),
    ];

    const BRIDGE_H: &str = include_str!("../engine/bridge.h");

    /// Every `RILLOW_NAME = number` of `header` (its enumerators), sorted.
    fn header_codes(header: &str) -> Vec<(String, i64)> {
        let mut codes = Vec::new();
        let mut rest = header;
        while let Some(at) = rest.find("RILLOW_") {
            rest = &rest[at..];
            let name_len = rest
                .find(|c: char| !(c.is_ascii_alphanumeric() || c == '_'))
                .unwrap_or(rest.len());
            let (name, after) = rest.split_at(name_len);
            rest = after;
            let Some(value) = after.trim_start().strip_prefix('=') else {
                continue;
            };
            let value = value.trim_start();
            let digits = value.find(|c: char| !c.is_ascii_digit()).unwrap_or(value.len());
            if let Ok(value) = value[..digits].parse() {
                codes.push((name.to_owned(), value));
            }
        }
        codes.sort();
        codes
    }

    #[test]
    fn codes_are_those_of_bridge_h() {
        let mut ours: Vec<(String, i64)> = CODES
            .iter()
            .map(|&(name, value)| (name.to_owned(), value))
            .collect();
        ours.sort();
        assert_eq!(ours, header_codes(BRIDGE_H));
    }

    #[test]
    fn punct_chars_are_those_of_bridge_h() {
        let define = "#define RILLOW_PUNCT_CHARS \"";
        let start = BRIDGE_H.find(define).expect("RILLOW_PUNCT_CHARS in bridge.h") + define.len();
        let end = start + BRIDGE_H[start..].find('"').expect("the end of the string");
        assert_eq!(std::str::from_utf8(PUNCT_CHARS), Ok(&BRIDGE_H[start..end]));
    }

    #[test]
    fn header_codes_reads_enumerators_only() {
        let header = "/* RILLOW_A is 1 */\nenum { RILLOW_B = 2, RILLOW_C=30 };\n#define RILLOW_D \"x\"\nenum { RILLOW_E = 4 };";
        assert_eq!(
            header_codes(header),
            [("RILLOW_B", 2), ("RILLOW_C", 30), ("RILLOW_E", 4)]
                .map(|(name, value)| (name.to_owned(), value))
        );
    }
}
