// Items: signatures and bodies, visibility, generics, where clauses, use
// trees, extern blocks, macro_rules! and macro invocations in item position.
#include <string>
#include <utility>
#include <vector>

#include "syntax/grammar.hpp"
#include "syntax/grammar_util.hpp"
#include "syntax/parser_impl.hpp"

namespace rillow {
namespace {

using namespace grammar;

// Throws `msg` followed by a description of the current token.
[[noreturn]] RILLOW_COLD void fail_found(const Parser& p, const char* msg) {
  p.error_here(msg + p.describe_current());
}

// Where an item appears; decides which forms are allowed.
enum class Ctx { Free, Trait, Impl, Extern };

// An identifier usable as the name of an item, field or parameter.
RILLOW_NOINLINE bool at_name(const Parser& p, size_t n = 0) {
  const Token* t = p.peek(n);
  return t && t->is_ident() && t->text != "_" && p.at_non_keyword_ident(n);
}

// Bumps an item / field name, or throws rustc's "expected identifier" error.
RILLOW_NOINLINE void expect_item_name(Parser& p, NodeId n) {
  if (!at_name(p)) {
    if (p.at_ident("_")) p.error_here("expected identifier, found reserved identifier `_`");
    p.error_expected("identifier");
  }
  p.bump(n);
}

// An item's name and its generic parameters, if any: `Name<..>`.
RILLOW_NOINLINE void expect_name_generics(Parser& p, NodeId n) {
  expect_item_name(p, n);
  if (p.at_punct('<')) p.add(n, parse_generic_params(p));
}

// Whether an ABI (a literal, or a `$l:literal` fragment) is at offset `n`.
RILLOW_NOINLINE bool at_abi(const Parser& p, size_t n = 0) {
  return p.at_literal(n) || p.at_abi_literal(n);
}

// Bumps an ABI string literal (`"C"`, `r"C"`, a fragment holding one),
// rejecting other literals.
RILLOW_NOINLINE void bump_abi_literal(Parser& p, NodeId n) {
  if (p.at_open(Delimiter::None)) {
    p.bump_tree(n);
    return;
  }
  std::string_view s = p.peek()->text;
  if (s.empty() || (s[0] != '"' && s[0] != 'r')) p.error_here("non-string ABI literal");
  p.bump(n);
}

// Bumps `;` or throws.
RILLOW_NOINLINE void expect_semi(Parser& p, NodeId n) {
  if (!p.at_punct(';')) p.error_missing_semi("`;`");
  p.bump(n);
}

// Flat index range [b, e) of the contents of the group at offset `n`.
RILLOW_NOINLINE std::pair<TokenIndex, TokenIndex> group_inner(const Parser& p, size_t n) {
  TokenIndex i = p.peek_index(n);
  TokenIndex close = i + p.peek(n)->partner;
  return {i + 1, close};
}

// An invisible group that holds nothing or only a visibility (a `$vis`
// fragment), as opposed to one holding an item.
RILLOW_NOINLINE bool at_vis_group(const Parser& p, size_t n = 0) {
  if (!p.at_open(Delimiter::None, n)) return false;
  auto [b, e] = group_inner(const_cast<Parser&>(p), n);
  if (b == e) return true;
  const TokenStream& ts = const_cast<Parser&>(p).tree().tokens();
  if (!ts[b].is_ident("pub")) return false;
  if (b + 1 == e) return true;
  return ts[b + 1].is_open(Delimiter::Parenthesis) && ts.tree_end(b + 1) == e;
}

// `pub [(crate | self | super | in path)]` into `v`.
RILLOW_NOINLINE void parse_pub_into(Parser& p, NodeId v, bool tuple_field) {
  p.bump(v);  // pub
  if (!p.at_open(Delimiter::Parenthesis)) return;
  auto [b, e] = group_inner(p, 0);
  const TokenStream& ts = p.tree().tokens();
  if (b < e && ts[b].is_ident("in")) {
    p.enter(v, Delimiter::Parenthesis);
    p.bump(v);
    p.add(v, parse_path(p, PathStyle::Mod));
    p.leave(v);
    return;
  }
  if (b + 1 == e &&
      (ts[b].is_ident("crate") || ts[b].is_ident("self") || ts[b].is_ident("super"))) {
    p.enter(v, Delimiter::Parenthesis);
    p.bump(v);
    p.leave(v);
    return;
  }
  // In a tuple field, `pub (A, B)` is `pub` and a tuple type.
  if (!tuple_field) p.error_here("incorrect visibility restriction");
}

// A visibility, or kNoNode.
RILLOW_NOINLINE NodeId parse_vis(Parser& p, bool tuple_field) {
  if (at_vis_group(p)) {
    NodeId v = p.start(NodeKind::Visibility);
    p.enter(v, Delimiter::None);
    if (p.at_ident("pub")) parse_pub_into(p, v, false);
    p.leave(v);
    return v;
  }
  if (!p.at_ident("pub")) return kNoNode;
  NodeId v = p.start(NodeKind::Visibility);
  parse_pub_into(p, v, tuple_field);
  return v;
}

// Starts an item node with its attributes and visibility.
RILLOW_NOINLINE NodeId begin(Parser& p, NodeKind k, const std::vector<NodeId>& attrs, NodeId vis) {
  NodeId n = p.start(k);
  for (NodeId a : attrs) p.add(n, a);
  if (vis != kNoNode) p.add(n, vis);
  return n;
}

RILLOW_NOINLINE NodeId parse_item_in(Parser& p, const std::vector<NodeId>& attrs, Ctx ctx);

// `{ inner-attrs items... }` into `n`.
RILLOW_NOINLINE void parse_item_list(Parser& p, NodeId n, Ctx ctx) {
  p.enter(n, Delimiter::Brace);
  parse_inner_attrs(p, n);
  while (!p.at_end()) {
    std::vector<NodeId> attrs = parse_outer_attrs(p);
    if (p.at_end()) p.error_here("expected item after attributes");
    p.add(n, parse_item_in(p, attrs, ctx));
  }
  p.leave(n);
}

// rustc's test for a named parameter where names are optional:
// `[& | mut] ident :`.
RILLOW_NOINLINE bool at_named_param(const Parser& p) {
  size_t i = p.at_punct('&') || p.at_ident("mut") ? 1 : 0;
  const Token* t = p.peek(i);
  return t && t->is_ident() && at_colon(p, i + 1);
}

// Whether the parameter at the cursor has a top-level `:` before its end, so
// that it is `pattern: Type` rather than an anonymous (2015) parameter type.
RILLOW_NOINLINE bool param_has_colon(const Parser& p) {
  int angle = 0;
  for (size_t i = 0;; ++i) {
    const Token* t = p.peek(i);
    if (!t) return false;
    if (t->is_punct(',') && angle == 0) return false;
    if (p.at_op("::", i)) {
      ++i;
      continue;
    }
    if (t->is_punct(':') && angle == 0) return true;
    if (t->is_punct('<')) ++angle;
    if (t->is_punct('>') && angle > 0 && !(i > 0 && p.at_op("->", i - 1))) --angle;
  }
}

// `( [self,] params )` -> FnParams. `anonymous_ok`: 2015 trait methods may
// leave parameters unnamed. A C-variadic `...` may stand for any parameter's
// type: rustc's parser takes it in every function, later passes check where.
RILLOW_NOINLINE NodeId parse_params(Parser& p, bool anonymous_ok) {
  // FnParams and Param levels above each pattern and type.
  Parser::DepthGuard guard(p, 2);
  NodeId params = p.start(NodeKind::FnParams);
  p.enter(params, Delimiter::Parenthesis);
  // One parameter with its attributes.
  auto param_at = [&](bool first) {
    std::vector<NodeId> attrs = parse_outer_attrs(p);
    NodeId param;
    if (at_self_param(p)) {
      if (!first) p.error_here("unexpected `self` parameter in function");
      param = parse_self_param(p);
    } else if (p.at_op("...")) {
      param = p.start(NodeKind::Variadic);
      p.bump_n(param, 3);
    } else if (anonymous_ok && !at_named_param(p) && !param_has_colon(p)) {
      param = p.start(NodeKind::Param);
      p.add(param, parse_type(p));
    } else {
      if (p.at_lifetime()) {
        // rustc steps over a lifetime where a parameter starts, and wants a
        // name after it.
        if (at_colon(p, p.after_lifetime()))
          p.error_here("unexpected token: " + p.describe_current());
        parse_lifetime(p);
        p.error_expected("parameter name");
      }
      param = p.start(NodeKind::Param);
      NodeId pat = parse_param_pat(p);
      if (pat_fragment_is_or(p, pat))
        p.error_over("function parameters require top-level or-patterns in parentheses", pat);
      p.add(param, pat);
      if (p.at_punct('|') && !p.at_op("||"))
        p.error_here("top-level or-patterns are not allowed in function parameters");
      if (!at_colon(p)) p.error_expected("one of `:`, `@`, or `|`");
      p.bump(param);
      if (p.at_op("...")) {
        p.tree()[param].kind = NodeKind::Variadic;
        p.bump_n(param, 3);
      } else {
        p.add(param, parse_type(p));
      }
    }
    p.prepend_attrs(param, attrs);
    return param;
  };
  bool first = true;
  while (!p.at_end()) {
    p.add(params, param_at(first));
    first = false;
    if (!p.at_punct(',')) {
      // rustc parses the next parameter as if the `,` were there (taking a
      // `;` for it), and reports what is wrong in it first.
      if (!p.at_end() && p.can_speculate()) {
        std::optional<ParseError> err = p.speculate([&] {
          if (p.at_punct(';')) p.bump(p.start(NodeKind::FnParams));
          param_at(false);
        });
        if (err) throw std::move(*err);
      }
      break;
    }
    p.bump(params);
  }
  p.leave(params, "one of `)` or `,`");
  return params;
}

// `[const] [async] [safe] [unsafe] [extern "abi"] fn name<..>(..) -> T where .. {..}`.
RILLOW_NOINLINE NodeId parse_fn(Parser& p, NodeId n, Ctx ctx) {
  if (p.at_ident("const")) p.bump(n);
  if (p.at_ident("async")) p.bump(n);
  if (p.at_ident("safe") || p.at_ident("unsafe")) {
    p.bump(n);
  }
  if (p.at_ident("extern")) {
    NodeId abi = p.start(NodeKind::Abi);
    p.bump(abi);
    if (at_abi(p)) bump_abi_literal(p, abi);
    p.add(n, abi);
  }
  p.expect_ident(n, "fn");
  expect_name_generics(p, n);
  if (!p.at_open(Delimiter::Parenthesis))
    p.error_after_previous("missing parameters for function definition", Recovery::Recovered);
  p.add(n, parse_params(p, ctx == Ctx::Trait));
  if (p.at_op("->")) p.add(n, parse_ret_type(p));
  if (p.at_ident("where")) p.add(n, parse_where_clause(p));
  if (p.at_block()) {
    p.add(n, parse_block(p));
  } else if (p.at_punct(';')) {
    p.bump(n);
  } else {
    p.error_expected(p.tree().child_of_kind(n, NodeKind::WhereClause) != kNoNode
                         ? "one of `;` or `{`"
                         : "one of `->`, `;`, `where`, or `{`");
  }
  return n;
}

// `= value` after a field's type: parsed, its gate reported after the parse.
RILLOW_NOINLINE void field_default(Parser& p, NodeId f) {
  if (!at_tok(p, "=")) return;
  p.defer_gate("default values on fields are experimental", p.peek()->span);
  p.bump(f);
  p.add(f, parse_expr(p));
}

// `{ name: Type, ... }` -> NamedFields, or `( [vis] Type, ... )` when
// `tuple` -> TupleFields.
RILLOW_NOINLINE NodeId parse_fields(Parser& p, bool tuple) {
  // The list's and the field's levels above each type.
  Parser::DepthGuard guard(p, 2);
  NodeId fields = p.start(tuple ? NodeKind::TupleFields : NodeKind::NamedFields);
  p.enter(fields, tuple ? Delimiter::Parenthesis : Delimiter::Brace);
  while (!p.at_end()) {
    NodeId f = p.start(tuple ? NodeKind::TupleField : NodeKind::FieldDef);
    p.prepend_attrs(f, parse_outer_attrs(p));
    NodeId vis = parse_vis(p, tuple);
    if (vis != kNoNode) p.add(f, vis);
    if (!tuple) {
      if (p.at_ident("unsafe")) p.error_here("`unsafe` fields are experimental");
      expect_item_name(p, f);
      if (!at_colon(p)) p.error_expected("`:`");
      p.bump(f);
    }
    p.add(f, parse_type(p));
    field_default(p, f);
    p.add(fields, f);
    if (!p.at_punct(',')) break;
    p.bump(fields);
  }
  p.leave(fields, tuple ? "one of `)` or `,`" : "`,`, or `}`");
  return fields;
}

// `struct Name<..> where .. (; | { fields } | ( fields ) where .. ;)`
RILLOW_NOINLINE NodeId parse_struct(Parser& p, NodeId n) {
  p.bump(n);  // struct
  expect_name_generics(p, n);
  bool where = p.at_ident("where");
  if (where) p.add(n, parse_where_clause(p));
  if (p.at_punct(';')) {
    p.bump(n);
  } else if (p.at_open(Delimiter::Brace)) {
    p.add(n, parse_fields(p, false));
  } else if (p.at_open(Delimiter::Parenthesis) && !where) {
    p.add(n, parse_fields(p, true));
    if (p.at_ident("where")) p.add(n, parse_where_clause(p));
    expect_semi(p, n);
  } else {
    fail_found(p, "expected `where`, `{`, `(`, or `;` after struct name, found ");
  }
  return n;
}

// `union Name<..> where .. { fields }`
RILLOW_NOINLINE NodeId parse_union(Parser& p, NodeId n) {
  p.bump(n);  // union
  expect_name_generics(p, n);
  if (p.at_ident("where")) p.add(n, parse_where_clause(p));
  if (!p.at_open(Delimiter::Brace))
    fail_found(p, "expected `where` or `{` after union name, found ");
  p.add(n, parse_fields(p, false));
  return n;
}

// `enum Name<..> where .. { variants }`
RILLOW_NOINLINE NodeId parse_enum(Parser& p, NodeId n) {
  p.bump(n);  // enum
  expect_name_generics(p, n);
  if (p.at_ident("where")) p.add(n, parse_where_clause(p));
  Parser::DepthGuard guard(p);  // the Variant level
  p.enter(n, Delimiter::Brace);
  while (!p.at_end()) {
    NodeId v = p.start(NodeKind::Variant);
    p.prepend_attrs(v, parse_outer_attrs(p));
    NodeId vis = parse_vis(p, false);
    if (vis != kNoNode) p.add(v, vis);
    expect_item_name(p, v);
    if (p.at_open(Delimiter::Brace)) {
      p.add(v, parse_fields(p, false));
    } else if (p.at_open(Delimiter::Parenthesis)) {
      p.add(v, parse_fields(p, true));
    }
    if (at_tok(p, "=")) {
      p.bump(v);
      p.add(v, parse_expr(p));
    }
    p.add(n, v);
    if (!p.at_punct(',')) break;
    p.bump(n);
  }
  p.leave(n, "one of `(`, `,`, `=`, `{`, or `}`");
  return n;
}

// `[unsafe] [auto] trait Name<..>: Supertraits where .. { items }`, or the
// alias `trait Name<..> = Bounds where ..;` (ItemTraitAlias).
RILLOW_NOINLINE NodeId parse_trait(Parser& p, NodeId n) {
  bool unsafe_ = p.at_ident("unsafe");
  if (unsafe_) p.bump(n);
  bool auto_ = p.at_ident("auto");
  if (auto_) p.bump(n);
  p.bump(n);  // trait
  expect_name_generics(p, n);
  bool colon = at_colon(p);
  if (colon) {
    p.bump(n);
    p.add(n, parse_type_bounds(p));
  }
  if (at_tok(p, "=")) {
    if (colon) p.error_here("bounds are not allowed on trait aliases");
    if (auto_) p.error_here("trait aliases cannot be `auto`");
    if (unsafe_) p.error_here("trait aliases cannot be `unsafe`");
    p.tree()[n].kind = NodeKind::ItemTraitAlias;
    p.bump(n);
    p.add(n, parse_type_bounds(p));
    if (p.at_ident("where")) p.add(n, parse_where_clause(p));
    expect_semi(p, n);
    return n;
  }
  if (p.at_ident("where")) p.add(n, parse_where_clause(p));
  if (!p.at_open(Delimiter::Brace)) p.error_expected("`{`");
  parse_item_list(p, n, Ctx::Trait);
  return n;
}

// rustc's rule for `impl <`: generic parameters unless it reads as a QSelf.
RILLOW_NOINLINE bool impl_generics_ahead(const Parser& p) {
  if (!p.at_punct('<')) return false;
  if (p.at_punct('>', 1) || p.at_punct('#', 1) || p.at_ident("const", 1)) return true;
  size_t after;
  if (p.at_lifetime(1)) {
    after = p.after_lifetime(1);
  } else if (p.peek(1) && p.peek(1)->is_ident()) {
    after = 2;
  } else {
    return false;
  }
  return p.at_punct('>', after) || p.at_punct(',', after) || at_colon(p, after) ||
         p.at_punct('=', after) || p.at_punct('?', after);
}

// `[unsafe] impl<..> [!]Trait for Type where .. { items }` or an inherent impl.
RILLOW_NOINLINE NodeId parse_impl(Parser& p, NodeId n) {
  if (p.at_ident("unsafe")) p.bump(n);
  p.bump(n);  // impl
  if (impl_generics_ahead(p)) p.add(n, parse_generic_params(p));
  if (p.at_ident("const")) p.error_here("const trait impls are experimental");
  bool negative = p.at_punct('!') && !p.at_open(Delimiter::Brace, 1);
  if (negative) p.bump(n);
  if (p.at_ident("for") && !p.at_punct('<', 1))
    p.error_after_previous("missing trait in a trait impl", Recovery::Recovered);
  NodeId first = parse_type(p);
  p.add(n, first);
  if (p.at_ident("for")) {
    Tree& t = p.tree();
    NodeId trait = first;  // `$t` fragments holding a path name a trait too
    while (t.kind(trait) == NodeKind::TypeGroup) trait = t.nth_node(trait, 0);
    NodeId path = t.kind(trait) == NodeKind::TypePath ? t.nth_node(trait, 0) : kNoNode;
    if (path == kNoNode || t.child_of_kind(path, NodeKind::QSelf) != kNoNode)
      p.error_here("expected a trait, found type");
    p.bump(n);
    if (p.at_op("..") && !p.at_op("...") && !p.at_op("..=")) {
      // The obsolete `impl Trait for .. {}`, which rustc refuses only after
      // expansion.
      p.bump_n(n, 2);
    } else {
      p.add(n, parse_type(p));
    }
  } else if (negative) {
    p.error_here("inherent impls cannot be negative");
  }
  if (p.at_ident("where")) p.add(n, parse_where_clause(p));
  if (!p.at_open(Delimiter::Brace)) p.error_expected("`{`");
  parse_item_list(p, n, Ctx::Impl);
  return n;
}

// `type Name<..>: Bounds where .. = Type where ..;`, in every context (bounds
// on free aliases, defaults in traits, extern types are refused after
// expansion).
RILLOW_NOINLINE NodeId parse_type_alias(Parser& p, NodeId n) {
  p.bump(n);  // type
  expect_name_generics(p, n);
  if (at_colon(p)) {
    p.bump(n);
    p.add(n, parse_type_bounds(p));
  }
  if (p.at_ident("where")) p.add(n, parse_where_clause(p));
  if (at_tok(p, "=")) {
    p.bump(n);
    p.add(n, parse_type(p));
    if (p.at_ident("where")) p.add(n, parse_where_clause(p));
  }
  expect_semi(p, n);
  return n;
}

// `const (name | _): Type [= expr];` and `[safe|unsafe] static [mut] name: Type [= expr];`
RILLOW_NOINLINE NodeId parse_const_static(Parser& p, NodeId n, bool is_static, Ctx ctx) {
  if (is_static && (ctx == Ctx::Trait || ctx == Ctx::Impl))
    p.error_here("associated `static` items are not allowed");
  if (p.at_ident("safe") || p.at_ident("unsafe")) p.bump(n);
  if (!is_static && ctx == Ctx::Extern) p.error_here("extern items cannot be `const`");
  p.bump(n);  // const / static
  if (is_static && p.at_ident("mut")) p.bump(n);
  if (!is_static && p.at_ident("_")) {
    p.bump(n);
  } else {
    // `const const`: rustc wanted the rest of a `const fn`.
    const Token* t = p.peek();
    if (!is_static && t && t->is_ident("const"))
      p.error_expected("one of `async`, `extern`, `fn`, `safe`, or `unsafe`");
    expect_item_name(p, n);
  }
  if (!is_static && p.at_punct('<')) p.error_here("generic const items are experimental");
  if (!at_colon(p)) {
    // Only where the value or the end follows is it the type that is missing.
    if (p.at_op("==")) p.error_here("unexpected `==`");
    if (!p.at_end() && !p.at_punct('=') && !p.at_punct(';'))
      p.error_expected(is_static ? "one of `:`, `;`, or `=`"
                                 : "one of `:`, `;`, `<`, `=`, or `where`");
    p.error_after_previous(is_static ? "missing type for `static` item"
                                     : "missing type for `const` item");
  }
  p.bump(n);
  if (p.at_punct(';') || at_tok(p, "="))
    p.error_after_previous(is_static ? "missing type for `static` item"
                                     : "missing type for `const` item");
  p.add(n, parse_type(p));
  if (at_tok(p, "=")) {
    p.bump(n);
    p.add(n, parse_expr(p));
  }
  if (!is_static && p.at_ident("where")) p.error_here("generic const items are experimental");
  expect_semi(p, n);
  return n;
}

// Inner attributes, then items until the level's end, into `parent`.
RILLOW_NOINLINE void parse_module_body(Parser& p, NodeId parent) {
  parse_inner_attrs(p, parent);
  while (!p.at_end()) {
    std::vector<NodeId> attrs = parse_outer_attrs(p);
    if (p.at_end()) p.error_here("expected item after attributes");
    p.add(parent, parse_item_in(p, attrs, Ctx::Free));
  }
}

// `[unsafe] mod name;` or `mod name { inner-attrs items }`.
RILLOW_NOINLINE NodeId parse_mod(Parser& p, NodeId n) {
  if (p.at_ident("unsafe")) p.bump(n);
  p.bump(n);  // mod
  expect_item_name(p, n);
  if (p.at_punct(';')) {
    p.bump(n);
  } else if (p.at_open(Delimiter::Brace)) {
    p.enter(n, Delimiter::Brace);
    parse_module_body(p, n);
    p.leave(n);
  } else {
    p.error_missing_semi("one of `;` or `{`");
  }
  return n;
}

// A use tree: `a::b`, `a::b as c`, `a::*`, `a::{b, c}`, `::{..}`, `{..}`.
RILLOW_NOINLINE NodeId parse_use_tree(Parser& p) {
  Parser::DepthGuard guard(p);
  NodeId t = p.start(NodeKind::UseTree);
  bool glob_or_group = false;
  if (p.at_op("::") && (p.at_punct('*', 2) || p.at_open(Delimiter::Brace, 2))) {
    p.bump_n(t, 2);
    glob_or_group = true;
  } else if (p.at_punct('*') || p.at_open(Delimiter::Brace)) {
    glob_or_group = true;
  } else {
    if ((!at_path_start(p) || p.at_punct('<')) && !p.at_open(Delimiter::None))
      p.error_expected("identifier");
    p.add(t, parse_path(p, PathStyle::Mod));
    if (p.at_op("::")) {
      p.bump_n(t, 2);
      glob_or_group = true;
    }
  }
  if (glob_or_group) {
    if (p.at_punct('*')) {
      p.bump(t);
    } else if (p.at_open(Delimiter::Brace)) {
      p.enter(t, Delimiter::Brace);
      while (!p.at_end()) {
        p.add(t, parse_use_tree(p));
        if (!p.at_punct(',')) break;
        p.bump(t);
      }
      p.leave(t, "one of `,`, `::`, `as`, or `}`");
    } else {
      p.error_expected("identifier");
    }
    return t;
  }
  if (p.at_ident("as")) {
    p.bump(t);
    if (!at_name(p) && !p.at_ident("_")) p.error_expected("identifier");
    p.bump(t);
  }
  return t;
}

// `use tree;`
RILLOW_NOINLINE NodeId parse_use(Parser& p, NodeId n) {
  p.bump(n);  // use
  p.add(n, parse_use_tree(p));
  if (!p.at_punct(';')) p.error_missing_semi("one of `::`, `;`, or `as`");
  p.bump(n);
  return n;
}

// `extern crate (name | self) [as (name | _)];`
RILLOW_NOINLINE NodeId parse_extern_crate(Parser& p, NodeId n) {
  p.bump_n(n, 2);  // extern crate
  if (p.at_ident("self")) {
    p.bump(n);
  } else {
    expect_item_name(p, n);
  }
  if (p.at_ident("as")) {
    p.bump(n);
    if (!at_name(p) && !p.at_ident("_")) p.error_expected("identifier");
    p.bump(n);
  }
  expect_semi(p, n);
  return n;
}

// `[unsafe] extern ["abi"] { inner-attrs foreign items }`
RILLOW_NOINLINE NodeId parse_extern_block(Parser& p, NodeId n) {
  if (p.at_ident("unsafe")) p.bump(n);
  p.bump(n);  // extern
  if (at_abi(p)) bump_abi_literal(p, n);
  parse_item_list(p, n, Ctx::Extern);
  return n;
}

// `macro_rules! name { .. }` / `( .. );` / `[ .. ];`
RILLOW_NOINLINE NodeId parse_macro_rules(Parser& p, NodeId n) {
  p.bump_n(n, 2);  // macro_rules !
  expect_item_name(p, n);
  if (!p.at_open(Delimiter::Parenthesis) && !p.at_open(Delimiter::Bracket) &&
      !p.at_open(Delimiter::Brace))
    p.error_expected("one of `(`, `[`, or `{`");
  bool brace = p.at_open(Delimiter::Brace);
  p.bump_tree(n);
  if (!brace) {
    if (!p.at_punct(';'))
      p.error_here(
          "macros that expand to items must be delimited with braces or followed by a semicolon");
    p.bump(n);
  }
  return n;
}

// Whether `extern` at offset `n` starts an extern block (`extern ["abi"] {`).
RILLOW_NOINLINE bool extern_block_ahead(const Parser& p, size_t n) {
  if (!p.at_ident("extern", n)) return false;
  if (at_abi(p, n + 1)) return p.at_open(Delimiter::Brace, n + 2);
  return p.at_open(Delimiter::Brace, n + 1);
}

// After `const`/`async`/`unsafe`/`safe`/`extern "abi"` qualifiers starting at
// offset `o`: is this a fn?
RILLOW_NOINLINE bool fn_ahead(const Parser& p, size_t o) {
  for (size_t i = o;; ++i) {
    const Token* t = p.peek(i);
    if (!t) return false;
    if (t->is_ident("fn")) return true;
    if (t->is_ident("const") || t->is_ident("async") || t->is_ident("unsafe") ||
        t->is_ident("safe"))
      continue;
    if (t->is_ident("extern")) {
      if (at_abi(p, i + 1)) ++i;
      continue;
    }
    return false;
  }
}

// rustc's defaultness: `default` followed by an identifier or keyword (not
// raw, not `as`) is the specialization qualifier of the item that follows.
RILLOW_NOINLINE bool at_defaultness(const Parser& p) {
  if (!p.at_ident("default")) return false;
  const Token* t = p.peek(1);
  return t && t->is_ident() && t->text != "as" &&
         !(t->text.size() > 2 && t->text[0] == 'r' && t->text[1] == '#');
}

// What the tokens after the visibility start, for parse_item_in.
enum class ItemStart {
  Use,
  ExternCrate,
  ExternBlock,
  Impl,
  Trait,
  Mod,
  Fn,
  Const,
  Static,
  Struct,
  Enum,
  Union,
  Type,
  MacroRules,
  Macro2,
  Macro,
  None
};

// The item starting at offset `o` (after the visibility and a `default`);
// throws for the forms rustc's parser refuses.
RILLOW_NOINLINE ItemStart classify_item(Parser& p, size_t o) {
  const Token* t = p.peek(o);
  if (!t) return ItemStart::None;
  bool unsafe_ = t->is_ident("unsafe");
  if (t->is_ident("use")) return ItemStart::Use;
  if (t->is_ident("extern") && p.at_ident("crate", o + 1)) return ItemStart::ExternCrate;
  if (extern_block_ahead(p, o) || (unsafe_ && extern_block_ahead(p, o + 1)))
    return ItemStart::ExternBlock;
  if (t->is_ident("impl") || (unsafe_ && p.at_ident("impl", o + 1))) return ItemStart::Impl;
  if (t->is_ident("trait") ||
      (unsafe_ && (p.at_ident("trait", o + 1) || p.at_ident("auto", o + 1))) ||
      (t->is_ident("auto") && p.at_ident("trait", o + 1)))
    return ItemStart::Trait;
  if (t->is_ident("mod") || (unsafe_ && p.at_ident("mod", o + 1))) return ItemStart::Mod;
  if (t->is_ident("const") && (p.at_ident("trait", o + 1) || p.at_ident("impl", o + 1) ||
                               ((p.at_ident("unsafe", o + 1) || p.at_ident("auto", o + 1)) &&
                                (p.at_ident("trait", o + 2) || p.at_ident("auto", o + 2)))))
    p.error_here("const trait impls are experimental");
  // `gen fn`, `async gen fn` (edition 2024 keywords behind gates that hold in
  // code removed by `cfg`; in older editions these are no items at all).
  if ((t->is_ident("gen") && fn_ahead(p, o + 1)) ||
      (t->is_ident("async") && p.at_ident("gen", o + 1) && fn_ahead(p, o + 2)))
    p.error_here("gen blocks are experimental");
  if (t->is_ident("reuse") && (at_path_start(p, o + 1) || p.at_open(Delimiter::Brace, o + 1)))
    p.error_here("functions delegation is not yet fully implemented");
  if (fn_ahead(p, o)) return ItemStart::Fn;
  if (t->is_ident("const")) return ItemStart::Const;
  if (t->is_ident("static") || ((t->is_ident("safe") || unsafe_) && p.at_ident("static", o + 1)))
    return ItemStart::Static;
  if (t->is_ident("struct")) return ItemStart::Struct;
  if (t->is_ident("enum")) return ItemStart::Enum;
  if (t->is_ident("union") && at_name(p, o + 1)) return ItemStart::Union;
  if (t->is_ident("type")) return ItemStart::Type;
  if (t->is_ident("macro_rules") && p.at_punct('!', o + 1) && !p.at_op("!=", o + 1) &&
      p.peek(o + 2) && p.peek(o + 2)->is_ident())
    return ItemStart::MacroRules;
  if (t->is_ident("macro")) return ItemStart::Macro2;
  if ((at_path_start(p, o) && !p.at_punct('<', o)) || p.at_open(Delimiter::None, o))
    return ItemStart::Macro;
  return ItemStart::None;
}

// How rustc names an item kind in its messages ("struct", "`use` import").
RILLOW_NOINLINE const char* item_descr(ItemStart k) {
  switch (k) {
    case ItemStart::Use:
      return "`use` import";
    case ItemStart::ExternCrate:
      return "extern crate";
    case ItemStart::ExternBlock:
      return "extern block";
    case ItemStart::Impl:
      return "implementation";
    case ItemStart::Trait:
      return "trait";
    case ItemStart::Mod:
      return "module";
    case ItemStart::Fn:
      return "function";
    case ItemStart::Const:
      return "constant item";
    case ItemStart::Static:
      return "static item";
    case ItemStart::Struct:
      return "struct";
    case ItemStart::Enum:
      return "enum";
    case ItemStart::Union:
      return "union";
    case ItemStart::Type:
      return "type alias";
    case ItemStart::MacroRules:
    case ItemStart::Macro2:
      return "macro definition";
    case ItemStart::Macro:
      return "item macro invocation";
    case ItemStart::None:
      break;
  }
  return "item";
}

// Throws rustc's errors for an item kind `k` that the context `ctx` does not
// take, or that cannot be `default` when `def` is set.
RILLOW_NOINLINE void check_item_kind(Parser& p, ItemStart k, Ctx ctx, bool def) {
  if (k == ItemStart::None) {
    if (def) p.error_here("`default` is not followed by an item");
    return;
  }
  bool assoc = k == ItemStart::Fn || k == ItemStart::Const || k == ItemStart::Type;
  if (ctx != Ctx::Free && !assoc && k != ItemStart::Static && k != ItemStart::Macro)
    p.error_here(std::string(item_descr(k)) + " is not supported in " +
                 (ctx == Ctx::Extern ? "`extern` blocks" : "`trait`s or `impl`s"));
  if (!def || assoc || k == ItemStart::Impl) return;
  bool an = k == ItemStart::ExternCrate || k == ItemStart::ExternBlock || k == ItemStart::Enum ||
            k == ItemStart::Macro;
  p.error_here(std::string(an ? "an " : "a ") + item_descr(k) + " cannot be `default`");
}

// `macro name { .. }` or `macro name ( .. ) { .. }`, bodies kept raw.
RILLOW_NOINLINE NodeId parse_macro2(Parser& p, NodeId n) {
  p.bump(n);  // macro
  expect_item_name(p, n);
  if (p.at_open(Delimiter::Parenthesis)) {
    p.bump_tree(n);
    if (!p.at_open(Delimiter::Brace)) p.error_expected("`{`");
  } else if (!p.at_open(Delimiter::Brace)) {
    p.error_expected("one of `(` or `{`");
  }
  p.bump_tree(n);
  return n;
}

// The visibility `vis` as rustc prints it: `pub`, `pub(crate)`,
// `pub(in a::b)`.
std::string vis_text(const Tree& t, NodeId vis) {
  std::string out;
  bool glue = true;  // no space before the next token
  for (const Token& k : t.print(vis)) {
    if ((k.is_open() || k.is_close()) && k.delim == Delimiter::None) continue;  // a `$v:vis`
    bool tight = k.is_open() || k.is_close() || k.is_punct(':');
    if (!glue && !tight) out += ' ';
    if (k.is_open()) {
      out += '(';
    } else if (k.is_close()) {
      out += ')';
    } else if (k.is_punct()) {
      out += k.ch;
    } else {
      out += k.text.view();
    }
    glue = k.is_open() || k.is_punct(':');
  }
  return out;
}

// "visibility `pub(crate)` is not followed by an item", over `vis`.
[[noreturn]] RILLOW_COLD void fail_vis_without_item(Parser& p, NodeId vis) {
  p.error_at("visibility `" + vis_text(p.tree(), vis) + "` is not followed by an item",
             p.tree().first_span(vis), p.tree().last_span(vis));
}

// `pub name(..) {..}`, `pub Name {..}`: after a plain `pub`, rustc names the
// keyword that was left out, over the `pub` and the name.
RILLOW_COLD void missing_item_keyword(Parser& p, NodeId vis) {
  const Tree& t = p.tree();
  if (vis == kNoNode || t[vis].children.size() != 1 || !p.at_non_keyword_ident()) return;
  const char* msg = nullptr;
  // What follows the name and its generic parameters, if any.
  size_t k = 1;
  if (p.at_punct('<', 1)) {
    int depth = 0;
    for (;; ++k) {
      const Token* t = p.peek(k);
      if (t == nullptr) return;
      if (t->is_punct('<')) ++depth;
      if (t->is_punct('>') && !p.at_op("->", k - 1) && --depth == 0) break;
    }
    ++k;
  }
  if (p.at_open(Delimiter::Parenthesis, k)) {
    msg = p.at_punct(';', k + 1) ? "missing `struct` for struct definition"
                                 : "missing `fn` for function definition";
  } else if (p.at_open(Delimiter::Brace, k)) {
    // Fields (`a: u8`) make a struct; anything else in the braces, variants.
    TokenIndex open = p.peek_index(k);
    const TokenStream& ts = t.tokens();
    if (ts[open].partner == 1) {
      msg = "missing `enum` or `struct` for enum or struct definition";
    } else {
      bool field = ts[open + 1].is_ident() && open + 2 < open + ts[open].partner &&
                   ts[open + 2].is_punct(':') && !ts[open + 2].joint();
      msg = field ? "missing `struct` for struct definition" : "missing `enum` for enum definition";
    }
  }
  if (msg) p.error_at(msg, t.first_span(vis), p.peek()->span);
}

// `path ! group [;]` in item position -> ItemMacro.
RILLOW_NOINLINE NodeId parse_item_macro(Parser& p, const std::vector<NodeId>& attrs, NodeId vis) {
  missing_item_keyword(p, vis);
  NodeId path = parse_path(p, PathStyle::Mod);
  if (!p.at_punct('!') || p.at_op("!=")) {
    if (vis != kNoNode) fail_vis_without_item(p, vis);
    p.error_expected("`!`");
  }
  if (vis != kNoNode) p.error_over("can't qualify macro invocation with `pub`", vis);
  NodeId n = begin(p, NodeKind::ItemMacro, attrs, kNoNode);
  NodeId call = parse_macro_call(p, path);
  p.add(n, call);
  const Node& c = p.tree()[call];
  if (!p.tree().token(c.children[2]).is_open(Delimiter::Brace)) {
    if (!p.at_punct(';'))
      p.error_here(
          "macros that expand to items must be delimited with braces or followed by a "
          "semicolon");
    p.bump(n);
  }
  return n;
}

// No item starts at the cursor.
[[noreturn]] RILLOW_COLD void fail_no_item(Parser& p, NodeId vis, Ctx ctx) {
  if (vis != kNoNode && p.at_ident("pub")) p.error_here("expected identifier, found keyword `pub`");
  if (vis != kNoNode) fail_vis_without_item(p, vis);
  if (ctx != Ctx::Free && !p.at_end()) p.error_here("non-item in item list");
  p.error_expected("item");
}

// An item captured by a macro_rules! fragment -> ItemGroup.
RILLOW_NOINLINE NodeId parse_item_group(Parser& p, const std::vector<NodeId>& attrs, Ctx ctx) {
  Parser::DepthGuard guard(p);  // the ItemGroup level
  NodeId g = begin(p, NodeKind::ItemGroup, attrs, kNoNode);
  p.enter(g, Delimiter::None);
  std::vector<NodeId> inner = parse_outer_attrs(p);
  p.add(g, parse_item_in(p, inner, ctx));
  p.leave(g);
  return g;
}

// The rest of a `default fn` / `const` / `type` / `impl` item whose node `n`
// (of kind ItemFn for now) holds the attributes, visibility and `default`.
RILLOW_NOINLINE NodeId parse_default_item(Parser& p, NodeId n, ItemStart k, Ctx ctx) {
  Tree& t = p.tree();
  switch (k) {
    case ItemStart::Fn:
      return parse_fn(p, n, ctx);
    case ItemStart::Const:
      t[n].kind = NodeKind::ItemConst;
      return parse_const_static(p, n, false, ctx);
    case ItemStart::Type:
      t[n].kind = NodeKind::ItemType;
      return parse_type_alias(p, n);
    default:
      t[n].kind = NodeKind::ItemImpl;
      return parse_impl(p, n);
  }
}

// One item in context `ctx`, with its already-parsed outer attributes.
RILLOW_NOINLINE NodeId parse_item_in(Parser& p, const std::vector<NodeId>& attrs, Ctx ctx) {
  Parser::DepthGuard guard(p);
  if (p.at_open(Delimiter::None) && !at_vis_group(p) && !(p.at_punct('!', 1) && !p.at_op("!=", 1)))
    return parse_item_group(p, attrs, ctx);
  NodeId vis = parse_vis(p, false);
  bool def = at_defaultness(p);
  ItemStart k = classify_item(p, def ? 1 : 0);
  check_item_kind(p, k, ctx, def);
  if (def) {
    // `default` goes into the item node, after the attributes and visibility.
    NodeId n = begin(p, NodeKind::ItemFn, attrs, vis);
    p.bump(n);
    return parse_default_item(p, n, k, ctx);
  }
  switch (k) {
    case ItemStart::Use:
      return parse_use(p, begin(p, NodeKind::ItemUse, attrs, vis));
    case ItemStart::ExternCrate:
      return parse_extern_crate(p, begin(p, NodeKind::ItemExternCrate, attrs, vis));
    case ItemStart::ExternBlock:
      return parse_extern_block(p, begin(p, NodeKind::ItemExternBlock, attrs, vis));
    case ItemStart::Impl:
      return parse_impl(p, begin(p, NodeKind::ItemImpl, attrs, vis));
    case ItemStart::Trait:
      return parse_trait(p, begin(p, NodeKind::ItemTrait, attrs, vis));
    case ItemStart::Mod:
      return parse_mod(p, begin(p, NodeKind::ItemMod, attrs, vis));
    case ItemStart::Fn:
      return parse_fn(p, begin(p, NodeKind::ItemFn, attrs, vis), ctx);
    case ItemStart::Const:
      return parse_const_static(p, begin(p, NodeKind::ItemConst, attrs, vis), false, ctx);
    case ItemStart::Static:
      return parse_const_static(p, begin(p, NodeKind::ItemStatic, attrs, vis), true, ctx);
    case ItemStart::Struct:
      return parse_struct(p, begin(p, NodeKind::ItemStruct, attrs, vis));
    case ItemStart::Enum:
      return parse_enum(p, begin(p, NodeKind::ItemEnum, attrs, vis));
    case ItemStart::Union:
      return parse_union(p, begin(p, NodeKind::ItemUnion, attrs, vis));
    case ItemStart::Type:
      return parse_type_alias(p, begin(p, NodeKind::ItemType, attrs, vis));
    case ItemStart::MacroRules:
      if (vis != kNoNode) p.error_over("can't qualify macro_rules invocation with `pub`", vis);
      return parse_macro_rules(p, begin(p, NodeKind::ItemMacroRules, attrs, vis));
    case ItemStart::Macro2:
      return parse_macro2(p, begin(p, NodeKind::ItemMacro2, attrs, vis));
    case ItemStart::Macro:
      return parse_item_macro(p, attrs, vis);
    case ItemStart::None:
      break;
  }
  fail_no_item(p, vis, ctx);
}

// A const generic argument default: a block, a literal, `-lit` or a path.
RILLOW_NOINLINE NodeId parse_const_default(Parser& p) {
  if (p.at_open(Delimiter::None)) return parse_const_fragment(p);
  if (at_path_start(p) && !p.at_punct('<') && !p.at_ident("true") && !p.at_ident("false"))
    return p.wrap(NodeKind::ExprPath, parse_path(p, PathStyle::Expr));
  return parse_block_expr(p);
}

// `< params >` into `g` (a GenericParams or ForLifetimes node).
RILLOW_NOINLINE void generic_params_into(Parser& p, NodeId g) {
  // The node and the parameter levels above bounds and defaults.
  Parser::DepthGuard guard(p, 2);
  if (!p.at_punct('<')) p.error_expected("`<`");
  p.bump(g);
  while (!p.at_punct('>')) {
    std::vector<NodeId> attrs = parse_outer_attrs(p);
    NodeId param;
    if (p.at_lifetime()) {
      param = p.start(NodeKind::LifetimeParam);
      p.add(param, parse_lifetime(p));
      if (at_colon(p)) {
        p.bump(param);
        while (p.at_lifetime()) {
          p.add(param, parse_lifetime(p));
          if (!p.at_punct('+')) break;
          p.bump(param);
        }
      }
    } else if (p.at_ident("const")) {
      param = p.start(NodeKind::ConstParam);
      p.bump(param);
      expect_item_name(p, param);
      if (!at_colon(p)) p.error_expected("`:`");
      p.bump(param);
      p.add(param, parse_type(p));
      if (p.at_punct('=') && !p.at_op("==")) {
        p.bump(param);
        p.add(param, parse_const_default(p));
      }
    } else if (at_name(p)) {
      param = p.start(NodeKind::TypeParam);
      p.bump(param);
      if (at_colon(p)) {
        p.bump(param);
        p.add(param, parse_type_bounds(p));
      }
      if (p.at_punct('=') && !p.at_op("==")) {
        p.bump(param);
        p.add(param, parse_type(p));
      }
    } else {
      if (p.at_ident("_")) p.error_here("expected identifier, found reserved identifier `_`");
      p.error_expected(attrs.empty() ? "one of `#`, `>`, `const`, identifier, or lifetime"
                                     : "one of `const`, identifier, or lifetime");
    }
    p.prepend_attrs(param, attrs);
    p.add(g, param);
    if (!p.at_punct(',')) break;
    p.bump(g);
  }
  if (!p.at_punct('>')) p.error_expected("one of `,`, `:`, `=`, or `>`");
  p.bump(g);
}

}  // namespace

bool grammar::at_visibility(const Parser& p) { return p.at_ident("pub") || at_vis_group(p); }

bool grammar::at_item_start(const Parser& p) {
  if (at_visibility(p)) return true;
  const Token* t = p.peek();
  if (!t || !t->is_ident()) return false;
  std::string_view w = t->text;
  if (w == "fn" || w == "struct" || w == "enum" || w == "trait" || w == "impl" || w == "type" ||
      w == "mod" || w == "use" || w == "extern")
    return true;
  auto next_is = [&](std::initializer_list<const char*> ws) {
    for (const char* s : ws)
      if (p.at_ident(s, 1)) return true;
    return false;
  };
  if (w == "const") {
    if (p.at_ident("async", 1))
      return p.at_ident("fn", 2) || p.at_ident("unsafe", 2) || p.at_ident("extern", 2);
    return next_is({"fn", "unsafe", "extern", "trait", "impl", "_"}) || at_name(p, 1);
  }
  if (w == "static") return p.at_ident("mut", 1) || (at_name(p, 1) && !p.at_ident("async", 1));
  if (w == "unsafe") return next_is({"fn", "impl", "trait", "extern", "mod", "auto", "static"});
  if (w == "async") return next_is({"fn", "unsafe", "extern"});
  // In statement position rustc reads `safe` and `default` as paths: `safe fn`
  // and `default fn` are items only in item lists.
  if (w == "union") return at_name(p, 1);
  if (w == "auto") return p.at_ident("trait", 1);
  if (w == "macro_rules")
    return p.at_punct('!', 1) && !p.at_op("!=", 1) && p.peek(2) && p.peek(2)->is_ident();
  if (w == "macro") return true;
  return false;
}

NodeId grammar::parse_item(Parser& p, std::vector<NodeId> attrs) {
  return parse_item_in(p, attrs, Ctx::Free);
}

void grammar::parse_items_into(Parser& p, NodeId parent) {
  Parser::DepthGuard guard(p);  // the level of `parent`
  parse_module_body(p, parent);
}

NodeId grammar::parse_generic_params(Parser& p) {
  NodeId g = p.start(NodeKind::GenericParams);
  generic_params_into(p, g);
  return g;
}

NodeId grammar::parse_for_lifetimes(Parser& p) {
  NodeId f = p.start(NodeKind::ForLifetimes);
  p.expect_ident(f, "for");
  generic_params_into(p, f);
  return f;
}

NodeId grammar::parse_where_clause(Parser& p) {
  // WhereClause and WherePredicate levels above each type and bound.
  Parser::DepthGuard guard(p, 2);
  NodeId w = p.start(NodeKind::WhereClause);
  p.expect_ident(w, "where");
  for (;;) {
    NodeId pred;
    if (p.at_lifetime() && !p.at_punct('+', p.after_lifetime())) {
      pred = p.start(NodeKind::WherePredicate);
      p.add(pred, parse_lifetime(p));
      if (!at_colon(p)) p.error_expected("`:`");
      p.bump(pred);
      while (p.at_lifetime()) {
        p.add(pred, parse_lifetime(p));
        if (!p.at_punct('+')) break;
        p.bump(pred);
      }
    } else {
      const Token* t = p.peek();
      if (!t || t->is_open(Delimiter::Brace) || t->is_punct(';') || t->is_punct('=') ||
          t->is_punct(',') || t->is_punct('>') || t->is_ident("where"))
        break;
      if (t->is_ident() && is_reserved_keyword(t->text) && !is_path_keyword(t->text) &&
          !t->is_ident("for") && !t->is_ident("fn") && !t->is_ident("unsafe") &&
          !t->is_ident("extern") && !t->is_ident("impl"))
        break;
      pred = p.start(NodeKind::WherePredicate);
      if (p.at_ident("for") && p.at_punct('<', 1)) p.add(pred, parse_for_lifetimes(p));
      p.add(pred, parse_type(p));
      if (p.at_op("==") || at_tok(p, "=")) {
        // `T = U` / `T == U`: refused by rustc only after expansion.
        p.bump_n(pred, p.at_op("==") ? 2 : 1);
        p.add(pred, parse_type(p));
      } else {
        if (!at_colon(p)) p.error_expected("`:`");
        p.bump(pred);
        p.add(pred, parse_type_bounds(p));
      }
    }
    p.add(w, pred);
    if (!p.at_punct(',')) break;
    p.bump(w);
  }
  return w;
}

NodeId grammar::parse_macro_call(Parser& p, NodeId path) {
  NodeId m = p.start(NodeKind::MacroCall);
  p.add(m, path);
  if (!p.at_punct('!')) p.error_expected("`!`");
  p.bump(m);
  if (!p.at_open(Delimiter::Parenthesis) && !p.at_open(Delimiter::Bracket) &&
      !p.at_open(Delimiter::Brace))
    p.error_expected("one of `(`, `[`, or `{`");
  p.bump_tree(m);
  return m;
}

bool grammar::at_self_param(const Parser& p) {
  size_t i = 0;
  if (p.at_punct('&')) {
    i = 1;
    if (p.at_lifetime(1)) i = p.after_lifetime(1);
    if (p.at_ident("mut", i)) ++i;
  } else if (p.at_ident("mut")) {
    i = 1;
  }
  return p.at_ident("self", i) && !p.at_op("::", i + 1);
}

NodeId grammar::parse_self_param(Parser& p) {
  NodeId param = p.start(NodeKind::SelfParam);
  bool by_ref = p.at_punct('&');
  if (by_ref) {
    p.bump(param);
    if (p.at_lifetime()) p.add(param, parse_lifetime(p));
  }
  if (p.at_ident("mut")) p.bump(param);
  p.expect_ident(param, "self");
  if (at_colon(p)) {
    if (by_ref) p.error_expected("one of `)` or `,`");
    p.bump(param);
    p.add(param, parse_type(p));
  }
  return param;
}

}  // namespace rillow
