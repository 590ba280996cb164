// Entry points of the Rust parser.
//
// The parser is strict: it accepts what rustc's parser accepts on stable (any
// edition), plus `yield` expressions with or without a value, and rejects the
// rest with a ParseError worded like rustc's. Every node prints back to exactly
// the tokens it was parsed from (Tree::print).
//
// Nesting is bounded: past kMaxDepth levels of nested expressions, blocks,
// types, patterns or items parsing stops with an ordinary error, so no input
// can overflow the stack of the compiler that runs us. Chains that are flat
// in the source (binary and prefix operators, casts, postfix operators,
// `else if`) are parsed without recursing and count no levels, whatever
// their length: their trees are deep (`a + b + c` is `(a + b) + c`), and
// every walk over a tree is iterative (Tree::print, VisitorMut).
#pragma once

#include <optional>
#include <string_view>

#include "syntax/error.hpp"
#include "syntax/token.hpp"
#include "syntax/tree.hpp"

namespace rillow {

constexpr int kMaxDepth = 1000;

// Where the tokens a parse is given end, for the errors there: the span they
// point at, and how their message names that end ("`)`" for the contents of
// a parenthesized group, "end of macro arguments"), as in "expected `;`,
// found `)`". Unnamed, the message reads "unexpected end of input, expected
// `;`". `name` must outlive the parse (a literal, or delimiter_name's).
struct InputEnd {
  Span span = Span::call_site();
  std::string_view name = {};
};

// A parsed node, or the first error the parser raised.
struct ParseOutcome {
  NodeId node = kNoNode;
  std::optional<ParseError> error;
  bool ok() const { return !error.has_value(); }
};

// A node parsed from the front of a stream, and the tokens that follow it,
// unparsed.
struct Partial {
  NodeId node = kNoNode;
  TokenStream rest;
};
struct PartialOutcome {
  Partial value;
  std::optional<ParseError> error;
  bool ok() const { return !error.has_value(); }
};

// A sequence of statements, as in a block body without its braces; the whole
// stream must be consumed. The result is a StmtList node.
ParseOutcome parse_stmts(Tree& tree, const TokenStream& ts);
// parse_stmts, moving `ts` into the tree instead of copying it when the tree
// holds no tokens yet.
ParseOutcome parse_stmts_owned(Tree& tree, TokenStream&& ts);
// Exactly one expression; the whole stream must be consumed.
ParseOutcome parse_expr(Tree& tree, const TokenStream& ts);
// `yield` followed by one expression when the next tokens can begin one; the
// rest of the stream is handed back unparsed. The node is an ExprYield.
// `end` says where `ts` ends, when the parse fails there.
PartialOutcome parse_yield_partial(Tree& tree, const TokenStream& ts, InputEnd end = {});
// A node parsed from tokens the tree holds already, where they are.
struct InPlaceOutcome {
  NodeId node = kNoNode;
  // Where the node ends; after an error, where the parse was when it failed.
  TokenIndex stop;
  std::optional<ParseError> error;
  bool ok() const { return !error.has_value(); }
};
// One expression from the front of tree.tokens()[begin, end), which must be
// a balanced range; the tokens after it are left. A failed parse leaves no
// nodes behind.
InPlaceOutcome parse_expr_front_in_place(Tree& tree, TokenIndex begin, TokenIndex end);
// Statements over the whole of tree.tokens()[begin, end), as parse_stmts.
InPlaceOutcome parse_stmts_in_place(Tree& tree, TokenIndex begin, TokenIndex end);
// Also available for tools and tests:
ParseOutcome parse_type(Tree& tree, const TokenStream& ts);
ParseOutcome parse_pat(Tree& tree, const TokenStream& ts);
// Items (as in a module body, inner attributes first), whole stream.
ParseOutcome parse_items(Tree& tree, const TokenStream& ts);

}  // namespace rillow
