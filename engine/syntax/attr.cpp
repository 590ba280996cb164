// Attributes: outer `#[..]` and inner `#![..]`, `unsafe(..)` around their
// contents, and `$m:meta` fragments.
#include <vector>

#include "syntax/grammar.hpp"
#include "syntax/grammar_util.hpp"
#include "syntax/parser_impl.hpp"

namespace rillow {
namespace {

using namespace grammar;

// The value after `=` in an attribute: an expression, as rustc's parser
// reads it (whether it is a literal is checked only on attributes that
// survive `cfg`). Its tokens are kept raw in `a`: attribute arguments are no
// code to walk, so the nodes of the parse are dropped again.
RILLOW_NOINLINE void attr_value(Parser& p, NodeId a) {
  // A value's own attributes nest: `#[a = #[b = ..] x]`.
  Parser::DepthGuard guard(p);
  Tree& t = p.tree();
  size_t nodes = t.node_count();
  TokenIndex begin = p.pos();
  expr_full(p, {});
  TokenIndex end = p.pos();
  t.truncate_nodes(nodes);
  for (TokenIndex i = begin; i < end; ++i) t[a].children.push_back(Child::token(i));
}

// The arguments after an attribute's path (`(..)`, `= value`) into `a`, if
// any; false if there are none.
RILLOW_NOINLINE bool attr_args(Parser& p, NodeId a) {
  const Token* t = p.peek();
  if (t && t->is_open() && t->delim != Delimiter::None) {
    p.bump_tree(a);
    return true;
  }
  if (at_tok(p, "=")) {
    p.bump(a);
    attr_value(p, a);
    return true;
  }
  return false;
}

// Whether the invisible group at the cursor holds an attribute's whole
// contents (a `$m:meta` fragment) rather than just its path (a `$p:path`
// fragment, which arguments may follow).
bool at_meta_fragment(const Parser& p) {
  const Token* t = p.peek();
  if (!t || !t->is_open(Delimiter::None)) return false;
  for (const Token* k = t + 1; k != t + t->partner; ++k) {
    if (k->is_open(Delimiter::None) || k->is_close()) continue;
    if (k->is_open() || k->is_punct('=') || k->is_literal()) return true;
  }
  return false;
}

// An attribute's contents (`a::b`, `a(..)`, `a = value`, or a `$m:meta`
// fragment holding them, where `unsafe(..)` may be too when `unsafe_ok`)
// into `a`. Returns false when the contents ended with a bare path, after
// which arguments could still follow.
RILLOW_NOINLINE bool meta_item(Parser& p, NodeId a, bool unsafe_ok) {
  if (unsafe_ok && p.at_ident("unsafe") && p.at_open(Delimiter::Parenthesis, 1)) {
    p.bump(a);
    p.enter(a, Delimiter::Parenthesis);
    if (!meta_item(p, a, false)) {
      if (!p.at_end()) p.error_expected("one of `(`, `)`, `::`, `=`, `[`, or `{`");
    }
    p.leave(a, "`)`");
    return true;
  }
  if (at_meta_fragment(p)) {
    Parser::DepthGuard guard(p);
    p.enter(a, Delimiter::None);
    meta_item(p, a, unsafe_ok);
    p.leave(a);
    return true;
  }
  p.add(a, parse_path(p, PathStyle::Mod));
  return attr_args(p, a);
}

// An attribute's contents into `a`, then the end of the group that holds
// them; `close` names its delimiter, `expected` what may follow a bare path.
RILLOW_NOINLINE void attr_item(Parser& p, NodeId a, const char* close, const char* expected,
                               bool unsafe_ok) {
  if (!meta_item(p, a, unsafe_ok)) close = expected;  // arguments could still follow the path
  p.leave(a, close);
}

// One attribute at `#`; `inner` for `#![..]`.
RILLOW_NOINLINE NodeId parse_attr(Parser& p, bool inner) {
  NodeId a = p.start(NodeKind::Attr);
  p.bump(a);  // #
  if (inner) p.bump(a);
  if (!p.at_open(Delimiter::Bracket)) p.error_expected("`[`");
  p.enter(a, Delimiter::Bracket);
  if (p.at_ident("unsafe") && p.at_open(Delimiter::Parenthesis, 1)) {
    p.bump(a);
    p.enter(a, Delimiter::Parenthesis);
    attr_item(p, a, "`)`", "one of `(`, `)`, `::`, `=`, `[`, or `{`", false);
    p.leave(a, "`]`");
    return a;
  }
  attr_item(p, a, "`]`", "one of `(`, `::`, `=`, `[`, `]`, or `{`", true);
  return a;
}

}  // namespace

// ===========================================================================
// The rules of this file declared in grammar.hpp

std::vector<NodeId> grammar::parse_outer_attrs(Parser& p) {
  std::vector<NodeId> attrs;
  while (p.at_punct('#')) {
    if (p.at_punct('!', 1) && p.at_open(Delimiter::Bracket, 2))
      p.error_here("an inner attribute is not permitted in this context");
    attrs.push_back(parse_attr(p, false));
  }
  return attrs;
}

void grammar::parse_inner_attrs(Parser& p, NodeId parent) {
  while (p.at_punct('#') && p.at_punct('!', 1) && p.at_open(Delimiter::Bracket, 2))
    p.add(parent, parse_attr(p, true));
}

}  // namespace rillow
