// Patterns.
#include <string>
#include <vector>

#include "syntax/grammar.hpp"
#include "syntax/grammar_util.hpp"
#include "syntax/parser_impl.hpp"
#include "syntax/views.hpp"

namespace rillow {
namespace {

using namespace grammar;

// An identifier usable as a binding name.
RILLOW_NOINLINE bool at_binding_name(const Parser& p, size_t n = 0) {
  const Token* t = p.peek(n);
  return t && t->is_ident() && t->text != "_" && p.at_non_keyword_ident(n);
}

// `true` or `false`, literals that lex as identifiers.
RILLOW_NOINLINE bool at_bool(const Parser& p, size_t n = 0) {
  return p.at_ident("true", n) || p.at_ident("false", n);
}

// The range operators, longest first: 3, 3 or 2 tokens, or 0 if none.
RILLOW_NOINLINE size_t range_op_len(const Parser& p) {
  if (p.at_op("...") || p.at_op("..=")) return 3;
  if (p.at_op("..")) return 2;
  return 0;
}

// Whether a range end can start here (a literal, `-`, a path or a fragment).
RILLOW_NOINLINE bool can_begin_range_end(const Parser& p, size_t n = 0) {
  return p.at_literal(n) || at_bool(p, n) || p.at_punct('-', n) || at_path_start(p, n) ||
         p.at_open(Delimiter::None, n);
}

// `[-] literal` -> PatLit.
RILLOW_NOINLINE NodeId parse_lit_pat(Parser& p) {
  NodeId lit = p.start(NodeKind::PatLit);
  if (p.at_punct('-')) {
    p.bump(lit);
    if (!p.at_literal() && !at_bool(p)) p.error_expected("pattern");
  }
  p.bump(lit);
  return lit;
}

// A range end: a literal, a path or a captured fragment.
RILLOW_NOINLINE NodeId parse_range_end(Parser& p) {
  if (p.at_literal() || at_bool(p) || p.at_punct('-')) return parse_lit_pat(p);
  if (p.at_open(Delimiter::None)) {
    NodeId g = p.start(NodeKind::PatGroup);
    p.enter(g, Delimiter::None);
    p.add(g, parse_pat(p));
    p.leave(g);
    return g;
  }
  if (!at_path_start(p)) p.error_expected("pattern");
  return p.wrap(NodeKind::PatPath, parse_path(p, PathStyle::Expr));
}

// After a range start `lo`, parses `..= hi`, `... hi` or `.. [hi]`.
RILLOW_NOINLINE NodeId parse_range_rest(Parser& p, NodeId lo) {
  size_t op = range_op_len(p);
  NodeId range = lo == kNoNode ? p.start(NodeKind::PatRange) : p.wrap(NodeKind::PatRange, lo);
  bool inclusive = op == 3;
  p.bump_n(range, op);
  if (can_begin_range_end(p)) {
    p.add(range, parse_range_end(p));
  } else if (inclusive) {
    p.error_here("inclusive range with no end");
  }
  if (range_op_len(p)) p.error_expected("one of `=>`, `if`, or `|`");
  return range;
}

// A pattern that may be followed by a range operator.
RILLOW_NOINLINE NodeId maybe_range(Parser& p, NodeId lo) {
  if (range_op_len(p)) return parse_range_rest(p, lo);
  return lo;
}

// rustc parses `pat if cond` inside delimiters as a guard pattern, behind a
// gate that holds even in code removed by `cfg`.
RILLOW_NOINLINE void reject_guard(Parser& p, NodeId n) {
  if (!p.at_ident("if")) return;
  p.bump(n);
  // rustc points at the condition.
  if (p.peek()) p.defer_gate("guard patterns are experimental", p.peek()->span);
  p.add(n, parse_expr(p));
}

// `( pats )` / `[ pats ]` / `Path( pats )` elements into `n`; returns the
// number of elements and whether a comma followed the last one.
RILLOW_NOINLINE size_t parse_pat_list(Parser& p, NodeId n, Delimiter d, bool* trailing_comma) {
  p.enter(n, d);
  size_t count = 0;
  *trailing_comma = false;
  while (!p.at_end()) {
    p.add(n, parse_pat(p));
    reject_guard(p, n);
    ++count;
    *trailing_comma = false;
    if (!p.at_punct(',')) {
      p.recover_missing_comma([&] { parse_pat(p); });
      break;
    }
    p.bump(n);
    *trailing_comma = true;
  }
  const char* what =
      d == Delimiter::Bracket ? "one of `,`, `]`, or `|`" : "one of `)`, `,`, or `|`";
  p.leave(n, what);
  return count;
}

// `{ fields [..] }` of a struct pattern, into `n`.
RILLOW_NOINLINE void parse_struct_pat_fields(Parser& p, NodeId n) {
  // PatField level above each field's pattern.
  Parser::DepthGuard guard(p);
  p.enter(n, Delimiter::Brace);
  while (!p.at_end()) {
    std::vector<NodeId> attrs = parse_outer_attrs(p);
    if (p.at_op("..") && !p.at_op("..=") && !p.at_op("...")) {
      if (!attrs.empty()) p.error_expected("identifier");
      p.bump_n(n, 2);
      if (!p.at_end()) p.error_expected("`}`");
      break;
    }
    NodeId field = p.start(NodeKind::PatField);
    p.prepend_attrs(field, attrs);
    p.add(n, field);
    if (p.at_literal()) {
      // `0: x`, or `0` alone (resolution rejects a shorthand for a number)
      p.bump(field);
      if (at_colon(p)) {
        p.bump(field);
        p.add(field, parse_pat(p));
      }
    } else {
      // `box [ref] [mut] name` is shorthand for `name: box [ref] [mut] name`.
      bool boxed = p.at_ident("box");
      if (boxed) p.bump(field);
      if (p.at_ident("mut") && p.at_ident("ref", 1))
        p.error_here("mutable by-reference bindings are experimental");
      bool by_ref = false, mutable_ = false;
      if (p.at_ident("ref")) {
        p.bump(field);
        by_ref = true;
      }
      if (p.at_ident("mut")) {
        p.bump(field);
        mutable_ = true;
      }
      if (!at_binding_name(p)) p.error_expected("identifier");
      p.bump(field);
      if (at_colon(p)) {
        if (by_ref || mutable_ || boxed) p.error_expected("`,`");
        p.bump(field);
        p.add(field, parse_pat(p));
        reject_guard(p, field);
      }
    }
    if (!p.at_punct(',')) break;
    p.bump(n);
  }
  p.leave(n, "one of `,`, `:`, or `}`");
}

// Tokens after a plain identifier that make it a path, not a binding.
RILLOW_NOINLINE bool ident_continues_as_path(const Parser& p);

// Whether the pattern `pat` binds a name (a PatIdent anywhere in it, or a
// field written as its binding's name).
bool has_binding(const Tree& t, NodeId pat) {
  std::vector<NodeId> todo{pat};
  while (!todo.empty()) {
    NodeId n = todo.back();
    todo.pop_back();
    if (t.kind(n) == NodeKind::PatIdent) return true;
    bool any_node = false;
    for (size_t i = 0; t.nth_node(n, i) != kNoNode; ++i) {
      todo.push_back(t.nth_node(n, i));
      any_node = true;
    }
    if (t.kind(n) == NodeKind::PatField && !any_node) return true;
  }
  return false;
}

// `[ref] [mut] name [@ pat]` -> PatIdent.
RILLOW_NOINLINE NodeId parse_ident_pat(Parser& p) {
  NodeId id = p.start(NodeKind::PatIdent);
  if (p.at_ident("mut") && p.at_ident("ref", 1))
    p.error_here("mutable by-reference bindings are experimental");
  bool any = false;
  if (p.at_ident("ref")) {
    p.bump(id);
    any = true;
  }
  Span mut_span;  // the `mut`, if any
  bool is_mut = p.at_ident("mut");
  if (is_mut) {
    mut_span = p.peek()->span;
    p.bump(id);
    any = true;
    if (p.at_ident("mut")) p.error_here("`mut` on a binding may not be repeated");
  }
  bool binding = at_binding_name(p) && !(is_mut && ident_continues_as_path(p));
  if (!binding) {
    if (is_mut && (p.at_open(Delimiter::Parenthesis) || p.at_open(Delimiter::Bracket) ||
                   p.at_punct('&') || at_path_start(p))) {
      // rustc reads the pattern and points from the `mut` over it.
      NodeId pat = parse_pat_no_top_alt(p);
      p.error_at(has_binding(p.tree(), pat) ? "`mut` must be attached to each individual binding"
                                            : "`mut` must be followed by a named binding",
                 mut_span, p.tree().last_span(pat));
    }
    if (any && (p.at_open(Delimiter::Parenthesis) || p.at_open(Delimiter::Bracket) ||
                p.at_punct('&') || at_path_start(p)))
      p.error_here("`mut` must be attached to each individual binding");
    if (!at_binding_name(p)) {
      if (p.at_ident("_")) p.error_here("expected identifier, found reserved identifier `_`");
      p.error_expected("identifier");
    }
  }
  p.bump(id);
  if (p.at_punct('@')) {
    p.bump(id);
    p.add(id, parse_pat_no_top_alt(p));
  }
  return id;
}

// Tokens after a plain identifier that make it a path, not a binding.
RILLOW_NOINLINE bool ident_continues_as_path(const Parser& p) {
  return p.at_open(Delimiter::Parenthesis, 1) || p.at_open(Delimiter::Brace, 1) ||
         p.at_op("..", 1) || p.at_op("::", 1) || (p.at_punct('!', 1) && !p.at_op("!=", 1));
}

// A pattern without top-level `|`.
RILLOW_NOINLINE NodeId parse_single_pat(Parser& p);

// No pattern at the cursor: rustc's error there. A keyword is where an
// identifier was wanted (`let fn = 1`, `let` twice aside); anything else
// is not `what` (a pattern, a parameter name).
[[noreturn]] RILLOW_COLD void pat_error(const Parser& p, std::string_view what) {
  const Token* t = p.peek();
  if (t && t->is_ident() && is_reserved_keyword(t->text)) {
    if (t->text == "let") p.error_here("expected pattern, found `let`");
    // `in` is never read as a name (`for in x`).
    if (t->text == "in") p.error_expected("pattern");
    p.error_expected("identifier", Recovery::Recovered);
  }
  p.error_expected(what);
}

// What the tokens at the cursor start, for parse_single_pat.
enum class PatStart {
  FragmentPath,
  Group,
  Wild,
  RangeTo,
  Rest,
  Ref,
  Box,
  Paren,
  Slice,
  Lit,
  Ident,
  Path,
  None
};

// Classifies the start of a pattern; throws for the unstable forms.
RILLOW_NOINLINE PatStart classify_pat(Parser& p) {
  const Token* t = p.peek();
  if (!t) return PatStart::None;
  if (t->is_open(Delimiter::None)) {
    // A path fragment followed by `(` or `{`, or one with type-style generic
    // arguments (`S<u8>`), is the path of a pattern; anything else is a
    // pattern fragment.
    bool type_generics = false;
    bool path = at_path_group(p, 0, &type_generics);
    return (path && type_generics) || p.at_open(Delimiter::Parenthesis, 1) ||
                   p.at_open(Delimiter::Brace, 1)
               ? PatStart::FragmentPath
               : PatStart::Group;
  }
  if (t->is_ident("_")) return PatStart::Wild;
  if (p.at_op("...")) p.error_here("range-to patterns with `...` are not allowed");
  if (p.at_op("..=")) return PatStart::RangeTo;
  // `..hi` is a range; a lone `..` is a rest pattern.
  if (p.at_op("..")) return can_begin_range_end(p, 2) ? PatStart::RangeTo : PatStart::Rest;
  if (t->is_punct('&')) return PatStart::Ref;
  if (t->is_open(Delimiter::Parenthesis)) return PatStart::Paren;
  if (t->is_open(Delimiter::Bracket)) return PatStart::Slice;
  if (t->is_literal() || t->is_punct('-') || at_bool(p)) return PatStart::Lit;
  if (t->is_ident("box")) return PatStart::Box;
  if (t->is_punct('!') && !p.at_op("!=")) p.error_here("`!` patterns are experimental");
  if (t->is_ident("const") && p.at_open(Delimiter::Brace, 1))
    p.error_here("const blocks cannot be used as patterns");
  if (t->is_ident("ref") || t->is_ident("mut")) return PatStart::Ident;
  if (at_binding_name(p) && !ident_continues_as_path(p)) return PatStart::Ident;
  if (at_path_start(p)) return PatStart::Path;
  return PatStart::None;
}

// `Path(pats)` or `Path { fields }` after `path`, or a path pattern / range.
RILLOW_NOINLINE NodeId parse_path_pat_rest(Parser& p, NodeId path) {
  if (p.at_punct('!') && !p.at_op("!=") &&
      p.tree().child_of_kind(path, NodeKind::QSelf) == kNoNode) {
    NodeId n = p.start(NodeKind::PatMacro);
    p.add(n, parse_macro_call(p, path));
    return n;
  }
  bool qself = p.tree().child_of_kind(path, NodeKind::QSelf) != kNoNode;
  if (qself && (p.at_open(Delimiter::Parenthesis) || p.at_open(Delimiter::Brace)))
    p.error_here("usage of qualified paths in this context is experimental");
  if (p.at_open(Delimiter::Parenthesis)) {
    NodeId n = p.wrap(NodeKind::PatTupleStruct, path);
    bool comma = false;
    parse_pat_list(p, n, Delimiter::Parenthesis, &comma);
    return n;
  }
  if (p.at_open(Delimiter::Brace)) {
    NodeId n = p.wrap(NodeKind::PatStruct, path);
    parse_struct_pat_fields(p, n);
    return n;
  }
  return maybe_range(p, p.wrap(NodeKind::PatPath, path));
}

// `$p` -> PatGroup (possibly the start of a range).
RILLOW_NOINLINE NodeId parse_group_pat(Parser& p) {
  // A range may wrap the group one level up.
  Parser::DepthGuard guard(p);
  NodeId g = p.start(NodeKind::PatGroup);
  p.enter(g, Delimiter::None);
  p.add(g, parse_pat(p));
  p.leave(g);
  return maybe_range(p, g);
}

// `&p`, `&mut p`, and `box p` (PatBox).
RILLOW_NOINLINE NodeId parse_ref_pat(Parser& p) {
  bool boxed = p.at_ident("box");
  NodeId n = p.start(boxed ? NodeKind::PatBox : NodeKind::PatRef);
  p.bump(n);
  if (!boxed && p.at_ident("mut")) p.bump(n);
  NodeId inner = parse_single_pat(p);
  const Node& in = p.tree()[inner];
  if (in.kind == NodeKind::PatRange)
    p.error_over("the range pattern here has ambiguous interpretation", inner);
  p.add(n, inner);
  return n;
}

// `(a, b)`, `(a,)`, `()`, `(..)` -> PatTuple; `(p)` -> PatParen.
RILLOW_NOINLINE NodeId parse_paren_pat(Parser& p) {
  NodeId n = p.start(NodeKind::PatTuple);
  bool comma = false;
  size_t count = parse_pat_list(p, n, Delimiter::Parenthesis, &comma);
  if (count == 1 && !comma) {
    NodeId inner = p.tree().nth_node(n, 0);
    if (p.tree().kind(inner) != NodeKind::PatRest) p.tree()[n].kind = NodeKind::PatParen;
  }
  return n;
}

// `[a, b @ .., c]`.
RILLOW_NOINLINE NodeId parse_slice_pat(Parser& p) {
  NodeId n = p.start(NodeKind::PatSlice);
  bool comma = false;
  parse_pat_list(p, n, Delimiter::Bracket, &comma);
  return n;
}

// `_` and `..`.
RILLOW_NOINLINE NodeId parse_token_pat(Parser& p, NodeKind k, size_t count) {
  NodeId n = p.start(k);
  p.bump_n(n, count);
  return n;
}

// One pattern without top-level `|`.
RILLOW_NOINLINE NodeId parse_single_pat(Parser& p) {
  Parser::DepthGuard guard(p);
  switch (classify_pat(p)) {
    case PatStart::FragmentPath:
      return parse_path_pat_rest(p, parse_path(p, PathStyle::Expr));
    case PatStart::Group:
      return parse_group_pat(p);
    case PatStart::Wild:
      return parse_token_pat(p, NodeKind::PatWild, 1);
    case PatStart::RangeTo:
      return parse_range_rest(p, kNoNode);
    case PatStart::Rest:
      return parse_token_pat(p, NodeKind::PatRest, 2);
    case PatStart::Ref:
    case PatStart::Box:
      return parse_ref_pat(p);
    case PatStart::Paren:
      return parse_paren_pat(p);
    case PatStart::Slice:
      return parse_slice_pat(p);
    case PatStart::Lit:
      return maybe_range(p, parse_lit_pat(p));
    case PatStart::Ident:
      return parse_ident_pat(p);
    case PatStart::Path:
      return parse_path_pat_rest(p, parse_path(p, PathStyle::Expr));
    case PatStart::None:
      break;
  }
  pat_error(p, "pattern");
}

}  // namespace

NodeId grammar::parse_pat(Parser& p) {
  Parser::DepthGuard guard(p);
  NodeId alt = kNoNode;
  if (p.at_punct('|')) {
    if (p.at_op("||")) p.error_here("unexpected token `||` in pattern");
    alt = p.start(NodeKind::PatOr);
    p.bump(alt);
  }
  NodeId first = parse_single_pat(p);
  if (!p.at_punct('|') || p.at_op("|=")) {
    if (alt == kNoNode) return first;
    p.add(alt, first);
    return alt;
  }
  if (alt == kNoNode) {
    alt = p.wrap(NodeKind::PatOr, first);
  } else {
    p.add(alt, first);
  }
  while (p.at_punct('|') && !p.at_op("|=")) {
    if (p.at_op("||")) p.error_here("unexpected token `||` in pattern");
    p.bump(alt);
    if (p.at_end() || p.at_op("=>") || p.at_ident("if") || p.at_punct(',') || p.at_punct('=') ||
        p.at_punct(':'))
      p.error_here("a trailing `|` is not allowed in an or-pattern");
    p.add(alt, parse_single_pat(p));
  }
  return alt;
}

NodeId grammar::parse_pat_no_top_alt(Parser& p) { return parse_single_pat(p); }

NodeId grammar::parse_param_pat(Parser& p) {
  if (classify_pat(p) == PatStart::None) pat_error(p, "parameter name");
  return parse_single_pat(p);
}

bool grammar::pat_fragment_is_or(const Parser& p, NodeId pat) {
  if (p.tree().kind(pat) != NodeKind::PatGroup) return false;
  return p.tree().kind(bare_pat(p.tree(), pat)) == NodeKind::PatOr;
}

}  // namespace rillow
