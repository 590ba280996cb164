// Patterns.
#include <string>

#include "syntax/parser_impl.hpp"

namespace rillow {
namespace {

// True at a lone `:` (not the start of `::`).
bool at_colon(const Parser& p, size_t n = 0) { return p.at_punct(':', n) && !p.at_op("::", n); }

// `self`, `super`, `crate` and `Self` may name path segments.
bool is_path_keyword(std::string_view s) {
  return s == "self" || s == "super" || s == "crate" || s == "Self";
}

// An identifier that can be a path segment (`$crate` from macros included).
bool at_segment_ident(const Parser& p, size_t n = 0) {
  const Token* t = p.peek(n);
  // `_` is refused up front, so neither test below can let it through as a segment.
  if (!t || !t->is_ident() || t->text == "_") return false;
  return p.at_non_keyword_ident(n) || is_path_keyword(t->text);
}

bool at_path_start(const Parser& p, size_t n = 0) {
  // Besides a plain segment, a path can open with a leading `::`, or with `<` for a qualified form
  // such as `<T as Trait>::X`.
  return at_segment_ident(p, n) || p.at_op("::", n) || p.at_punct('<', n);
}

// An identifier usable as a binding name.
bool at_binding_name(const Parser& p, size_t n = 0) {
  const Token* t = p.peek(n);
  return t && t->is_ident() && t->text != "_" && p.at_non_keyword_ident(n);
}

bool at_bool(const Parser& p, size_t n = 0) { return p.at_ident("true", n) || p.at_ident("false", n); }

// The range operators, longest first: 3, 3 or 2 tokens, or 0 if none.
size_t at_range_op(const Parser& p) {
  // `at_op("..")` also matches the first two dots of the longer operators, so it must be tested
  // last: otherwise `1..=5` would be read as `..` with a stray `=`. The result doubles as the
  // number of tokens to bump.
  if (p.at_op("...") || p.at_op("..=")) return 3;
  if (p.at_op("..")) return 2;
  return 0;
}

// Whether a range end can start here (a literal, `-`, a path or a fragment).
bool can_begin_range_end(const Parser& p, size_t n = 0) {
  return p.at_literal(n) || at_bool(p, n) || p.at_punct('-', n) || at_path_start(p, n) ||
         p.at_open(Delimiter::None, n);
}

// `lo..` (directly, or as `x @ lo..`): a half-open range, which slices do not
// take unparenthesized on stable.
bool is_half_open_range(const Tree& t, NodeId n) {
  if (t.kind(n) == NodeKind::PatIdent) {
    const Node& id = t[n];
    // A binding whose last child is a token has no `@` sub-pattern, so there is no range to look
    // at.
    if (id.children.empty() || id.children.back().is_token()) return false;
    n = id.children.back().index();
  }
  if (t.kind(n) != NodeKind::PatRange) return false;
  const Node& r = t[n];
  // A leading node is the lower bound and a trailing token is the operator with nothing after it.
  // So `5..` matches, while `..5` starts with a token and `1..5` ends with a node.
  return !r.children.empty() && r.children.front().is_node() && r.children.back().is_token();
}

// `[-] literal` -> PatLit.
NodeId parse_lit_pat(Parser& p) {
  NodeId lit = p.start(NodeKind::PatLit);
  if (p.at_punct('-')) {
    p.bump(lit);
    if (!p.at_literal()) p.error_expected("pattern");
  }
  // Taken without a check when there was no `-`; callers must already have seen a literal or a
  // bool here.
  p.bump(lit);
  return lit;
}

// A range end: a literal, a path or a captured fragment.
NodeId parse_range_end(Parser& p) {
  if (p.at_literal() || at_bool(p) || p.at_punct('-')) return parse_lit_pat(p);
  if (p.at_open(Delimiter::None)) {
    NodeId g = p.start(NodeKind::PatGroup);
    p.enter(g, Delimiter::None);
    p.add(g, p.parse_pat());
    p.leave(g);
    return g;
  }
  if (!at_path_start(p)) p.error_expected("pattern");
  // The bare path is wrapped so that a range bound is a pattern node, as the literal and group
  // forms are.
  return p.wrap(NodeKind::PatPath, p.parse_path(PathStyle::Expr));
}

// After a range start `lo`, parses `..= hi`, `... hi` or `.. [hi]`.
NodeId parse_range_rest(Parser& p, NodeId lo) {
  size_t op = at_range_op(p);
  // `kNoNode` means a range with no lower bound, whose first child is then the operator. Otherwise
  // `lo` becomes the first child, and is_half_open_range and the `&` check in parse_single_pat
  // rely on that to tell the two apart.
  NodeId range = lo == kNoNode ? p.start(NodeKind::PatRange) : p.wrap(NodeKind::PatRange, lo);
  bool inclusive = op == 3;
  p.bump_n(range, op);
  // For `1..=5`, three operator tokens are gone by now and `5` becomes the last child. For `5..`
  // before `=>`, neither branch runs and the range stays open.
  if (can_begin_range_end(p)) {
    p.add(range, parse_range_end(p));
  } else if (inclusive) {
    p.error_here("inclusive range with no end");
  }
  // Ranges do not chain: in `1..2..3` the second `..` is still there after the bound `2`, and is
  // refused.
  if (at_range_op(p)) p.error_expected("one of `=>`, `if`, or `|`");
  return range;
}

// A pattern that may be followed by a range operator.
NodeId maybe_range(Parser& p, NodeId lo) {
  if (at_range_op(p)) return parse_range_rest(p, lo);
  return lo;
}

// `( pats )` / `[ pats ]` / `Path( pats )` elements into `n`; returns the
// number of elements and whether a comma followed the last one.
size_t parse_pat_list(Parser& p, NodeId n, Delimiter d, bool* trailing_comma) {
  p.enter(n, d);
  size_t count = 0;
  *trailing_comma = false;
  while (!p.at_end()) {
    p.add(n, p.parse_pat());
    ++count;
    *trailing_comma = false;
    // Without a comma the list must be over; anything left in the group is for `leave` to report,
    // with the text chosen below.
    if (!p.at_punct(',')) break;
    p.bump(n);
    *trailing_comma = true;
  }
  const char* what = d == Delimiter::Bracket ? "one of `,`, `]`, or `|`" : "one of `)`, `,`, or `|`";
  p.leave(n, what);
  // `(a)` gives 1 with no comma, `(a,)` gives 1 with a comma and `()` gives 0 with no comma. Only
  // the tuple case in parse_single_pat needs the difference.
  return count;
}

// `{ fields [..] }` of a struct pattern, into `n`.
void parse_struct_pat_fields(Parser& p, NodeId n) {
  p.enter(n, Delimiter::Brace);
  while (!p.at_end()) {
    std::vector<NodeId> attrs = p.parse_outer_attrs();
    if (p.at_op("..") && !p.at_op("..=") && !p.at_op("...")) {
      if (!attrs.empty()) p.error_expected("identifier");
      p.bump_n(n, 2);
      // `..` has to be the last thing between the braces, so even `{ x, .., }` is refused for its
      // final comma.
      if (!p.at_end()) p.error_expected("`}`");
      break;
    }
    NodeId field = p.start(NodeKind::PatField);
    p.prepend_attrs(field, attrs);
    p.add(n, field);
    if (p.at_literal() && at_colon(p, 1)) {
      // `0: x`
      p.bump_n(field, 2);
      p.add(field, p.parse_pat());
    } else {
      if (p.at_ident("box")) p.error_here("box pattern syntax is experimental");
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
        // `ref` and `mut` belong to the shorthand form, where the field name is also the binding.
        // With an explicit pattern they go after the colon: `x: ref y` parses, `ref x: y` does
        // not.
        if (by_ref || mutable_) p.error_expected("`,`");
        p.bump(field);
        p.add(field, p.parse_pat());
      }
    }
    if (!p.at_punct(',')) break;
    p.bump(n);
  }
  p.leave(n, "one of `,`, `:`, or `}`");
}

// `[ref] [mut] name [@ pat]` -> PatIdent.
NodeId parse_ident_pat(Parser& p) {
  NodeId id = p.start(NodeKind::PatIdent);
  if (p.at_ident("mut") && p.at_ident("ref", 1))
    p.error_here("mutable by-reference bindings are experimental");
  bool any = false;
  if (p.at_ident("ref")) {
    p.bump(id);
    any = true;
  }
  if (p.at_ident("mut")) {
    p.bump(id);
    any = true;
  }
  if (!at_binding_name(p)) {
    // Reached when `ref` or `mut` stands before a whole pattern, as in `mut (a, b)`. The specific
    // messages must come before the general one that ends this block.
    if (any && (p.at_open(Delimiter::Parenthesis) || p.at_open(Delimiter::Bracket) ||
                p.at_punct('&') || at_path_start(p)))
      p.error_here("`mut` must be attached to each individual binding");
    if (p.at_ident("_")) p.error_here("expected identifier, found reserved identifier `_`");
    p.error_expected("identifier");
  }
  p.bump(id);
  if (p.at_punct('@')) {
    p.bump(id);
    // The sub-pattern stops at a top-level `|`, so `x @ 1 | 2` groups as `(x @ 1) | 2`; binding
    // both alternatives takes parentheses.
    p.add(id, p.parse_pat_no_top_alt());
  }
  return id;
}

// Tokens after a plain identifier that make it a path, not a binding.
bool ident_continues_as_path(const Parser& p) {
  // Offset 1 looks past the identifier itself. The `..` test covers `..=` and `...` too, so in
  // `LO..=9` the name is read as a path that starts a range.
  return p.at_open(Delimiter::Parenthesis, 1) || p.at_open(Delimiter::Brace, 1) ||
         p.at_op("..", 1) || p.at_op("::", 1) || (p.at_punct('!', 1) && !p.at_op("!=", 1));
}

// A pattern without top-level `|`.
NodeId parse_single_pat(Parser& p) {
  // Needed here as well as in parse_pat, because `&` and `x @` recurse into this function
  // directly: `&&&x` nests three calls without passing through parse_pat.
  Parser::DepthGuard guard(p);
  const Token* t = p.peek();
  // Control must not come back from this call, as `t` is dereferenced next.
  if (!t) p.error_expected("pattern");
  if (t->is_open(Delimiter::None)) {
    if (p.at_open(Delimiter::Parenthesis, 1) || p.at_open(Delimiter::Brace, 1)) {
      // `$path(..)` / `$path { .. }`: the fragment is the path.
      NodeId path = p.parse_path(PathStyle::Expr);
      NodeId n = p.start(p.at_open(Delimiter::Parenthesis) ? NodeKind::PatTupleStruct
                                                           : NodeKind::PatStruct);
      p.add(n, path);
      if (p.tree().kind(n) == NodeKind::PatStruct) {
        parse_struct_pat_fields(p, n);
      } else {
        bool comma = false;
        parse_pat_list(p, n, Delimiter::Parenthesis, &comma);
      }
      return n;
    }
    NodeId g = p.start(NodeKind::PatGroup);
    p.enter(g, Delimiter::None);
    p.add(g, p.parse_pat());
    p.leave(g);
    // A captured fragment may also be a lower bound, as in `$lo..=5`.
    return maybe_range(p, g);
  }
  if (t->is_ident("_")) {
    NodeId n = p.start(NodeKind::PatWild);
    p.bump(n);
    return n;
  }
  // The three operator tests must stay in this order, since `..` would match the start of the
  // other two.
  if (p.at_op("...")) p.error_here("range-to patterns with `...` are not allowed");
  if (p.at_op("..=")) return parse_range_rest(p, kNoNode);
  if (p.at_op("..")) {
    // `..hi` is a range; a lone `..` is a rest pattern.
    if (can_begin_range_end(p, 2)) return parse_range_rest(p, kNoNode);
    NodeId rest = p.start(NodeKind::PatRest);
    p.bump_n(rest, 2);
    return rest;
  }
  if (t->is_punct('&')) {
    NodeId n = p.start(NodeKind::PatRef);
    p.bump(n);
    // A `mut` right after `&` belongs to the reference, so it is taken before the inner pattern
    // could read it as a binding's `mut`.
    if (p.at_ident("mut")) p.bump(n);
    NodeId inner = parse_single_pat(p);
    NodeKind k = p.tree().kind(inner);
    // Only a range with a lower bound is refused: `&0..=9` is an error, but `&..=9` begins with a
    // token and passes. `&(0..=9)` passes too, because its inner kind is PatParen.
    if (k == NodeKind::PatRange && p.tree()[inner].children.size() > 0 &&
        p.tree()[inner].children.front().is_node())
      p.error_here("the range pattern here has ambiguous interpretation");
    p.add(n, inner);
    return n;
  }
  if (t->is_open(Delimiter::Parenthesis)) {
    NodeId n = p.start(NodeKind::PatTuple);
    bool comma = false;
    size_t count = parse_pat_list(p, n, Delimiter::Parenthesis, &comma);
    if (count == 1 && !comma) {
      NodeId inner = p.tree().nth_node(n, 0);
      // Parentheses can be told from a tuple only once the list is read, so the kind is changed in
      // place. `(x)` becomes PatParen; `(x,)` and `(..)` stay tuples.
      if (p.tree().kind(inner) != NodeKind::PatRest) p.tree()[n].kind = NodeKind::PatParen;
    }
    return n;
  }
  if (t->is_open(Delimiter::Bracket)) {
    NodeId n = p.start(NodeKind::PatSlice);
    bool comma = false;
    parse_pat_list(p, n, Delimiter::Bracket, &comma);
    // Only direct elements are examined, so `[(5..)]` is accepted: its element is a PatParen.
    for (Child c : p.tree()[n].children)
      if (c.is_node() && is_half_open_range(p.tree(), c.index()))
        p.error_at("`X..` patterns in slices are experimental", p.tree().first_span(c.index()),
                   p.tree().last_span(c.index()));
    return n;
  }
  if (t->is_literal() || t->is_punct('-') || at_bool(p)) return maybe_range(p, parse_lit_pat(p));
  if (t->is_ident("box")) p.error_here("box pattern syntax is experimental");
  if (t->is_ident("const") && p.at_open(Delimiter::Brace, 1))
    p.error_here("const blocks cannot be used as patterns");
  if (t->is_ident("ref") || t->is_ident("mut")) return parse_ident_pat(p);
  // Names are not resolved here, so a lone `None` becomes a PatIdent just as `x` does, even if it
  // refers to a constant or variant.
  if (at_binding_name(p) && !ident_continues_as_path(p)) return parse_ident_pat(p);
  if (at_path_start(p)) {
    NodeId path = p.parse_path(PathStyle::Expr);
    if (p.at_punct('!') && !p.at_op("!=")) {
      NodeId n = p.start(NodeKind::PatMacro);
      p.add(n, p.parse_macro_call(path));
      return n;
    }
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
    // With no `!`, `(` or `{` after it, the path is a pattern by itself or a lower bound, as in
    // `i32::MIN..=0`.
    return maybe_range(p, p.wrap(NodeKind::PatPath, path));
  }
  p.error_expected("pattern");
}

}  // namespace

NodeId Parser::parse_pat() {
  DepthGuard guard(*this);
  NodeId alt = kNoNode;
  if (at_punct('|')) {
    if (at_op("||")) error_here("unexpected token `||` in pattern");
    // A leading `|` makes a PatOr even if only one alternative follows, so the token keeps a place
    // in the tree.
    alt = start(NodeKind::PatOr);
    bump(alt);
  }
  NodeId first = parse_single_pat(*this);
  // `|=` is an operator of its own, so it ends the pattern instead of starting another
  // alternative.
  if (!at_punct('|') || at_op("|=")) {
    if (alt == kNoNode) return first;
    add(alt, first);
    return alt;
  }
  if (alt == kNoNode) {
    // Wrapping makes the pattern already parsed the first child: `a | b` gives a PatOr holding
    // `a`, `|`, `b`.
    alt = wrap(NodeKind::PatOr, first);
  } else {
    add(alt, first);
  }
  while (at_punct('|') && !at_op("|=")) {
    if (at_op("||")) error_here("unexpected token `||` in pattern");
    bump(alt);
    // These are tokens that can follow a complete pattern, so meeting one here means the `|` just
    // consumed had no alternative after it.
    if (at_end() || at_op("=>") || at_ident("if") || at_punct(',') || at_punct('=') ||
        at_punct(':'))
      error_here("a trailing `|` is not allowed in an or-pattern");
    // Alternatives are read one at a time without their own `|`, which keeps `a | b | c` as one
    // flat PatOr.
    add(alt, parse_single_pat(*this));
  }
  return alt;
}

// Leaves a following `|` unread for the caller; alternatives can still appear inside parentheses,
// where parse_pat is used.
NodeId Parser::parse_pat_no_top_alt() { return parse_single_pat(*this); }

}  // namespace rillow
