// Items: signatures and bodies, visibility, generics, where clauses, use
// trees, extern blocks, macro_rules! and macro invocations in item position.
#include <string>
#include <utility>
#include <vector>

#include "syntax/parser_impl.hpp"

namespace rillow {
namespace {

// Where an item appears; decides which forms are allowed.
enum class Ctx { Free, Trait, Impl, Extern };

// True at a lone `:` (not the start of `::`).
bool at_colon(const Parser& p, size_t n = 0) { return p.at_punct(':', n) && !p.at_op("::", n); }

// `self`, `super`, `crate` and `Self` may name path segments.
bool is_path_keyword(std::string_view s) {
  return s == "self" || s == "super" || s == "crate" || s == "Self";
}

// An identifier that can be a path segment (`$crate` from macros included).
bool at_segment_ident(const Parser& p, size_t n = 0) {
  const Token* t = p.peek(n);
  if (!t || !t->is_ident() || t->text == "_") return false;
  return p.at_non_keyword_ident(n) || is_path_keyword(t->text);
}

// A leading `<` counts because a qualified path such as `<T as Trait>::X` starts with it. Callers
// that accept plain paths alone, such as use trees and item macros, rule `<` out themselves.
bool at_path_start(const Parser& p, size_t n = 0) {
  return at_segment_ident(p, n) || p.at_op("::", n) || p.at_punct('<', n);
}

// An identifier usable as the name of an item, field or parameter.
bool at_name(const Parser& p, size_t n = 0) {
  const Token* t = p.peek(n);
  return t && t->is_ident() && t->text != "_" && p.at_non_keyword_ident(n);
}

// Bumps an item / field name, or throws rustc's "expected identifier" error.
void expect_item_name(Parser& p, NodeId n) {
  if (!at_name(p)) {
    // `_` is an identifier token here, so it gets its own wording before the general error.
    if (p.at_ident("_")) p.error_here("expected identifier, found reserved identifier `_`");
    p.error_expected("identifier");
  }
  p.bump(n);
}

// Bumps `;` or throws.
void expect_semi(Parser& p, NodeId n) {
  if (!p.at_punct(';')) p.error_expected("`;`");
  p.bump(n);
}

// Flat index range [b, e) of the contents of the group at offset `n`.
std::pair<uint32_t, uint32_t> group_inner(const Parser& p, size_t n) {
  // `partner` is the distance from the opening token to its closing one: an opener at index 10
  // with partner 4 closes at 14, giving [11, 14). The token at `n` must exist and be an opener. An
  // empty group gives b == e.
  uint32_t i = p.peek_index(n);
  uint32_t close = i + p.peek(n)->partner;
  return {i + 1, close};
}

// An invisible group that holds nothing or only a visibility (a `$vis`
// fragment), as opposed to one holding an item.
bool at_vis_group(const Parser& p, size_t n = 0) {
  if (!p.at_open(Delimiter::None, n)) return false;
  auto [b, e] = group_inner(const_cast<Parser&>(p), n);
  // An empty group is a `$vis` that matched nothing. Returning here also means that ts[b] below is
  // a token of the contents and not the closing one.
  if (b == e) return true;
  const TokenStream& ts = const_cast<Parser&>(p).tree().tokens;
  if (!ts[b].is_ident("pub")) return false;
  if (b + 1 == e) return true;
  // The parenthesised restriction must run to the end of the group. `pub(crate)` passes, while
  // `pub(crate) fn f() {}` does not and is left to be read as a captured item.
  return ts[b + 1].is_open(Delimiter::Parenthesis) && ts.tree_end(b + 1) == e;
}

// `pub [(crate | self | super | in path)]` into `v`.
void parse_pub_into(Parser& p, NodeId v, bool tuple_field) {
  p.bump(v);  // pub
  if (!p.at_open(Delimiter::Parenthesis)) return;
  auto [b, e] = group_inner(p, 0);
  const TokenStream& ts = p.tree().tokens;
  // The parentheses are inspected by flat index before being entered, so that in a tuple field
  // they can still be left unconsumed for the type parser. The `b < e` test covers `pub ()`.
  if (b < e && ts[b].is_ident("in")) {
    p.enter(v, Delimiter::Parenthesis);
    p.bump(v);
    p.add(v, p.parse_path(PathStyle::Mod));
    p.leave(v);
    return;
  }
  // Exactly one token may stand inside. In a tuple field `pub (crate::A)` holds more than that, so
  // its parentheses stay behind as a type.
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
NodeId parse_vis(Parser& p, bool tuple_field) {
  // A captured visibility yields a node even when the group is empty, which keeps the group's
  // tokens in the tree. A result other than kNoNode therefore does not prove that `pub` was
  // written. Inside the group no field type can follow, so the tuple field exception is switched
  // off.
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
NodeId begin(Parser& p, NodeKind k, const std::vector<NodeId>& attrs, NodeId vis) {
  // Attributes and visibility become the first children, in source order. This has to run before
  // the item's keyword is bumped into the node.
  NodeId n = p.start(k);
  for (NodeId a : attrs) p.add(n, a);
  if (vis != kNoNode) p.add(n, vis);
  return n;
}

// Declared ahead because item lists and items call each other.
NodeId parse_item_in(Parser& p, std::vector<NodeId> attrs, Ctx ctx);

// `{ inner-attrs items... }` into `n`.
void parse_item_list(Parser& p, NodeId n, Ctx ctx) {
  p.enter(n, Delimiter::Brace);
  p.parse_inner_attrs(n);
  while (!p.at_end()) {
    std::vector<NodeId> attrs = p.parse_outer_attrs();
    // Attributes with nothing after them before the closing brace have no item to belong to, so
    // they are an error and not dropped.
    if (p.at_end()) p.error_here("expected item after attributes");
    p.add(n, parse_item_in(p, std::move(attrs), ctx));
  }
  p.leave(n);
}

// `[& [lifetime] [mut] | mut] self` at the cursor (not `self::path`).
bool at_self_param(const Parser& p) {
  // `i` is the offset where `self` should stand. A lifetime takes two tokens, so in `&'a mut self`
  // it goes from 1 to 3, then past `mut` to 4. The final `::` test leaves a type such as `self::T`
  // to the other parameter forms.
  size_t i = 0;
  if (p.at_punct('&')) {
    i = 1;
    if (p.at_lifetime(1)) i = 3;
    if (p.at_ident("mut", i)) ++i;
  } else if (p.at_ident("mut")) {
    i = 1;
  }
  return p.at_ident("self", i) && !p.at_op("::", i + 1);
}

// rustc's test for a named parameter where names are optional:
// `[& | mut] ident :`.
bool at_named_param(const Parser& p) {
  // At most one leading token is skipped: `x: T`, `&x: T` and `mut x: T` match. A pattern such as
  // `(a, b): T` does not, and is recognised by param_has_colon instead.
  size_t i = p.at_punct('&') || p.at_ident("mut") ? 1 : 0;
  const Token* t = p.peek(i);
  return t && t->is_ident() && at_colon(p, i + 1);
}

// Whether the parameter at the cursor has a top-level `:` before its end, so
// that it is `pattern: Type` rather than an anonymous (2015) parameter type.
bool param_has_colon(const Parser& p) {
  // `angle` counts open `<`, so the comma in `Map<K, V>` does not end the scan. A group counts as
  // one offset, which hides colons and commas inside brackets. Running out of tokens means the
  // last parameter had no colon.
  int angle = 0;
  for (size_t i = 0;; ++i) {
    const Token* t = p.peek(i);
    if (!t) return false;
    if (t->is_punct(',') && angle == 0) return false;
    if (p.at_op("::", i)) {
      // Together with the loop's own step this passes both halves of `::`, so that the second one
      // is not taken for a lone `:`.
      ++i;
      continue;
    }
    if (t->is_punct(':') && angle == 0) return true;
    if (t->is_punct('<')) ++angle;
    // The `>` of `->` closes nothing. In `M<fn() -> A, B>: T` counting it would bring the depth
    // back to 0, and the comma before `B` would wrongly end the parameter.
    if (t->is_punct('>') && angle > 0 && !(i > 0 && p.at_op("->", i - 1))) --angle;
  }
}

// `( [self,] params [...] )` -> FnParams. `anonymous_ok`: 2015 trait methods
// may leave parameters unnamed; `variadic_ok`: foreign functions.
NodeId parse_params(Parser& p, bool anonymous_ok, bool variadic_ok) {
  NodeId params = p.start(NodeKind::FnParams);
  p.enter(params, Delimiter::Parenthesis);
  bool first = true;
  bool variadic = false;
  while (!p.at_end()) {
    // The flag is tested at the start of the next round, so a trailing comma after `...` is
    // accepted while a further parameter is not.
    if (variadic) p.error_here("`...` must be the last argument of a C-variadic function");
    std::vector<NodeId> attrs = p.parse_outer_attrs();
    NodeId param;
    // The `self` forms are tried first because they would otherwise reach the general pattern or
    // anonymous type branches. `first` restricts them to the front of the list.
    if (at_self_param(p)) {
      if (!first) p.error_here("unexpected `self` parameter in function");
      param = p.start(NodeKind::SelfParam);
      bool by_ref = p.at_punct('&');
      if (by_ref) {
        p.bump(param);
        if (p.at_lifetime()) p.add(param, p.parse_lifetime());
      }
      if (p.at_ident("mut")) p.bump(param);
      p.bump(param);  // self
      // An explicit type suits `self: Box<Self>` and `mut self: T`. After `&self` a colon is an
      // error, since the reference already fixes the type.
      if (at_colon(p)) {
        if (by_ref) p.error_expected("one of `)` or `,`");
        p.bump(param);
        p.add(param, p.parse_type());
      }
    } else if (p.at_op("...")) {
      if (!variadic_ok) p.error_here("C-variadic functions are unstable");
      param = p.start(NodeKind::Variadic);
      p.bump_n(param, 3);
      variadic = true;
    } else if (anonymous_ok && !at_named_param(p) && !param_has_colon(p)) {
      // Reached when neither colon test finds a name: `fn f(u8)` in a trait stores just a type,
      // while `fn f(x: u8)` goes on to the pattern branch.
      param = p.start(NodeKind::Param);
      p.add(param, p.parse_type());
    } else {
      param = p.start(NodeKind::Param);
      p.add(param, p.parse_pat_no_top_alt());
      // The pattern parser stops before a top-level `|`, so `A | B: T` is reported here with its
      // own message. `||` is left to the general error below.
      if (p.at_punct('|') && !p.at_op("||"))
        p.error_here("top-level or-patterns are not allowed in function parameters");
      if (!at_colon(p)) p.error_expected("one of `:`, `@`, or `|`");
      p.bump(param);
      if (p.at_op("...")) {
        if (!variadic_ok) p.error_here("C-variadic functions are unstable");
        // `args: ...` is recognised as variadic after its name and colon are already stored, so
        // the node started as Param changes kind in place and keeps those children.
        p.tree()[param].kind = NodeKind::Variadic;
        p.bump_n(param, 3);
        variadic = true;
      } else {
        p.add(param, p.parse_type());
      }
    }
    // Attributes were read before the parameter's form was known, so they are put in front of
    // children the node already has.
    p.prepend_attrs(param, attrs);
    p.add(params, param);
    first = false;
    if (!p.at_punct(',')) break;
    p.bump(params);
  }
  p.leave(params, "one of `)` or `,`");
  return params;
}

// `[const] [async] [safe] [unsafe] [extern "abi"] fn name<..>(..) -> T where .. {..}`.
NodeId parse_fn(Parser& p, NodeId n, Ctx ctx) {
  // Qualifiers are taken in this one order. fn_ahead lets them through in other orders, so `unsafe
  // const fn` gets here, has `unsafe` bumped, and then fails at the `fn` check with `const` as the
  // current token.
  if (p.at_ident("const")) p.bump(n);
  if (p.at_ident("async")) p.bump(n);
  if (p.at_ident("safe")) {
    if (ctx != Ctx::Extern)
      p.error_here(
          "items outside of `unsafe extern { }` cannot be declared with `safe` safety qualifier");
    p.bump(n);
  } else if (p.at_ident("unsafe")) {
    p.bump(n);
  }
  if (p.at_ident("extern")) {
    // The Abi node is made for a bare `extern fn` too. It then holds the keyword without a string.
    NodeId abi = p.start(NodeKind::Abi);
    p.bump(abi);
    if (p.at_literal()) p.bump(abi);
    p.add(n, abi);
  }
  p.expect_ident(n, "fn");
  expect_item_name(p, n);
  if (p.at_punct('<')) p.add(n, p.parse_generic_params());
  if (!p.at_open(Delimiter::Parenthesis)) p.error_expected("`(`");
  // The context picks the two relaxations: unnamed parameters in traits, `...` in extern blocks.
  // Free and impl functions get neither.
  p.add(n, parse_params(p, ctx == Ctx::Trait, ctx == Ctx::Extern));
  if (p.at_op("->")) p.add(n, p.parse_ret_type());
  if (p.at_ident("where")) p.add(n, p.parse_where_clause());
  // A body and a bare `;` are both accepted here whatever the context is.
  if (p.at_open(Delimiter::Brace)) {
    p.add(n, p.parse_block());
  } else if (p.at_punct(';')) {
    p.bump(n);
  } else {
    // Once a where clause has been parsed, neither `->` nor `where` can follow, so the shorter
    // list of expected tokens is reported.
    p.error_expected(p.tree().child_of_kind(n, NodeKind::WhereClause) != kNoNode
                         ? "one of `;` or `{`"
                         : "one of `->`, `;`, `where`, or `{`");
  }
  return n;
}

// `{ name: Type, ... }` -> NamedFields.
NodeId parse_named_fields(Parser& p) {
  NodeId fields = p.start(NodeKind::NamedFields);
  p.enter(fields, Delimiter::Brace);
  while (!p.at_end()) {
    NodeId f = p.start(NodeKind::FieldDef);
    p.prepend_attrs(f, p.parse_outer_attrs());
    // A name has to follow, so parentheses after `pub` can be nothing but a restriction. This is
    // why the tuple field exception is off.
    NodeId vis = parse_vis(p, false);
    if (vis != kNoNode) p.add(f, vis);
    if (p.at_ident("unsafe")) p.error_here("`unsafe` fields are experimental");
    expect_item_name(p, f);
    if (!at_colon(p)) p.error_expected("`:`");
    p.bump(f);
    p.add(f, p.parse_type());
    // Operators are stored one character per token, so a test for `=` also matches the start of
    // `==` and `=>`. Those two are excluded and fall through to the general error from leave.
    if (p.at_punct('=') && !p.at_op("==") && !p.at_op("=>"))
      p.error_here("default values on fields are experimental");
    p.add(fields, f);
    if (!p.at_punct(',')) break;
    p.bump(fields);
  }
  p.leave(fields, "`,`, or `}`");
  return fields;
}

// `( [vis] Type, ... )` -> TupleFields.
NodeId parse_tuple_fields(Parser& p) {
  NodeId fields = p.start(NodeKind::TupleFields);
  p.enter(fields, Delimiter::Parenthesis);
  while (!p.at_end()) {
    NodeId f = p.start(NodeKind::TupleField);
    p.prepend_attrs(f, p.parse_outer_attrs());
    // With the exception on, `pub (A, B)` gives a bare `pub`, and parse_type below reads the
    // parentheses as a tuple type.
    NodeId vis = parse_vis(p, true);
    if (vis != kNoNode) p.add(f, vis);
    p.add(f, p.parse_type());
    p.add(fields, f);
    if (!p.at_punct(',')) break;
    p.bump(fields);
  }
  p.leave(fields, "one of `)` or `,`");
  return fields;
}

// Handles the three struct forms. The where clause stands before `;` or `{` in unit and named
// structs, but after the parentheses in tuple structs, which also need a closing `;`. So `struct
// S<T>(T) where T: X;` is accepted, and parentheses after a where clause are an error.
NodeId parse_struct(Parser& p, NodeId n) {
  p.bump(n);  // struct
  expect_item_name(p, n);
  if (p.at_punct('<')) p.add(n, p.parse_generic_params());
  bool where = p.at_ident("where");
  if (where) p.add(n, p.parse_where_clause());
  if (p.at_punct(';')) {
    p.bump(n);
  } else if (p.at_open(Delimiter::Brace)) {
    p.add(n, parse_named_fields(p));
  } else if (p.at_open(Delimiter::Parenthesis) && !where) {
    p.add(n, parse_tuple_fields(p));
    if (p.at_ident("where")) p.add(n, p.parse_where_clause());
    expect_semi(p, n);
  } else {
    p.error_here("expected `where`, `{`, `(`, or `;` after struct name, found " +
                 p.describe_current());
  }
  return n;
}

// Unlike a struct, a union has no unit or tuple form, so a brace group is required.
NodeId parse_union(Parser& p, NodeId n) {
  p.bump(n);  // union
  expect_item_name(p, n);
  if (p.at_punct('<')) p.add(n, p.parse_generic_params());
  if (p.at_ident("where")) p.add(n, p.parse_where_clause());
  if (!p.at_open(Delimiter::Brace))
    p.error_here("expected `where` or `{` after union name, found " + p.describe_current());
  p.add(n, parse_named_fields(p));
  return n;
}

// Variants, and the commas between them, go straight under the enum node. A variant may have named
// fields, tuple fields or none, and a discriminant is accepted after each of these, as in `A(u8) =
// 1`. The last comma is optional.
NodeId parse_enum(Parser& p, NodeId n) {
  p.bump(n);  // enum
  expect_item_name(p, n);
  if (p.at_punct('<')) p.add(n, p.parse_generic_params());
  if (p.at_ident("where")) p.add(n, p.parse_where_clause());
  p.enter(n, Delimiter::Brace);
  while (!p.at_end()) {
    NodeId v = p.start(NodeKind::Variant);
    p.prepend_attrs(v, p.parse_outer_attrs());
    // A visibility on a variant is accepted and stored in the tree.
    NodeId vis = parse_vis(p, false);
    if (vis != kNoNode) p.add(v, vis);
    expect_item_name(p, v);
    if (p.at_open(Delimiter::Brace)) {
      p.add(v, parse_named_fields(p));
    } else if (p.at_open(Delimiter::Parenthesis)) {
      p.add(v, parse_tuple_fields(p));
    }
    if (p.at_punct('=') && !p.at_op("==") && !p.at_op("=>")) {
      p.bump(v);
      p.add(v, p.parse_expr());
    }
    p.add(n, v);
    if (!p.at_punct(',')) break;
    p.bump(n);
  }
  p.leave(n, "one of `(`, `,`, `=`, `{`, or `}`");
  return n;
}

// The checks are ordered so that unstable forms get their own message. An alias is tested for
// twice, because its `=` may come right after the generics, as in `trait A = B;`, or after bounds
// or a where clause.
NodeId parse_trait(Parser& p, NodeId n) {
  if (p.at_ident("unsafe")) p.bump(n);
  if (p.at_ident("auto")) p.error_here("auto traits are experimental and possibly buggy");
  p.bump(n);  // trait
  expect_item_name(p, n);
  if (p.at_punct('<')) p.add(n, p.parse_generic_params());
  if (p.at_punct('=') && !p.at_op("==")) p.error_here("trait aliases are experimental");
  if (at_colon(p)) {
    p.bump(n);
    p.add(n, p.parse_type_bounds());
  }
  if (p.at_ident("where")) p.add(n, p.parse_where_clause());
  if (p.at_punct('=') && !p.at_op("==")) p.error_here("trait aliases are experimental");
  if (!p.at_open(Delimiter::Brace)) p.error_expected("`{`");
  parse_item_list(p, n, Ctx::Trait);
  return n;
}

// rustc's rule for `impl <`: generic parameters unless it reads as a QSelf.
bool impl_generics_ahead(const Parser& p) {
  // The token after the first name decides. `impl<T> S` and `impl<T: X> S` have `>` or `:` there
  // and open a parameter list, while `impl <T as X>::Y` has `as` and is read as a type. `<>`, an
  // attribute or `const` settles it at once.
  if (!p.at_punct('<')) return false;
  if (p.at_punct('>', 1) || p.at_punct('#', 1) || p.at_ident("const", 1)) return true;
  size_t after;
  if (p.at_lifetime(1)) {
    // A lifetime fills offsets 1 and 2, where a plain name fills 1 alone.
    after = 3;
  } else if (p.peek(1) && p.peek(1)->is_ident()) {
    after = 2;
  } else {
    return false;
  }
  return p.at_punct('>', after) || p.at_punct(',', after) || at_colon(p, after) ||
         p.at_punct('=', after) || p.at_punct('?', after);
}

NodeId parse_impl(Parser& p, NodeId n) {
  if (p.at_ident("unsafe")) p.bump(n);
  p.bump(n);  // impl
  if (impl_generics_ahead(p)) p.add(n, p.parse_generic_params());
  if (p.at_ident("const")) p.error_here("const trait impls are experimental");
  // `!` directly before the brace is the never type, as in `impl ! {}`, and is left for
  // parse_type. Before anything else it marks a negative impl.
  bool negative = p.at_punct('!') && !p.at_open(Delimiter::Brace, 1);
  if (negative) p.bump(n);
  // Whether this is a trait or the implementing type is unknown until `for` is seen, so it is
  // parsed as a type in both cases and checked afterwards.
  NodeId first = p.parse_type();
  p.add(n, first);
  if (p.at_ident("for")) {
    Tree& t = p.tree();
    // With `for` present, the first type must be a plain path. `impl &T for U` is not a TypePath,
    // and `impl <A as B>::C for U` carries a QSelf, so both are rejected. The kNoNode test has to
    // come first, as the QSelf lookup needs a real node.
    NodeId path = t.kind(first) == NodeKind::TypePath ? t.nth_node(first, 0) : kNoNode;
    if (path == kNoNode || t.child_of_kind(path, NodeKind::QSelf) != kNoNode)
      p.error_here("expected a trait, found type");
    p.bump(n);
    if (p.at_op("..")) p.error_expected("type");
    p.add(n, p.parse_type());
  } else if (negative) {
    p.error_here("inherent impls cannot be negative");
  }
  if (p.at_ident("where")) p.add(n, p.parse_where_clause());
  if (!p.at_open(Delimiter::Brace)) p.error_expected("`{`");
  parse_item_list(p, n, Ctx::Impl);
  return n;
}

// `type Name<..>: Bounds where .. = Type where ..;`
NodeId parse_type_alias(Parser& p, NodeId n, Ctx ctx) {
  // Takes one where clause before `=` and another after the type. Bounds and the `= Type` part are
  // optional, so `type Item: Clone;` passes. The name is checked before the extern test, so a bad
  // name is the error reported in an extern block.
  p.bump(n);  // type
  expect_item_name(p, n);
  if (ctx == Ctx::Extern) p.error_here("extern types are experimental");
  if (p.at_punct('<')) p.add(n, p.parse_generic_params());
  if (at_colon(p)) {
    p.bump(n);
    p.add(n, p.parse_type_bounds());
  }
  if (p.at_ident("where")) p.add(n, p.parse_where_clause());
  if (p.at_punct('=') && !p.at_op("==") && !p.at_op("=>")) {
    if (ctx == Ctx::Trait) p.error_here("associated type defaults are unstable");
    p.bump(n);
    p.add(n, p.parse_type());
    if (p.at_ident("where")) p.add(n, p.parse_where_clause());
  }
  expect_semi(p, n);
  return n;
}

// `const (name | _): Type [= expr];` and `[safe|unsafe] static [mut] name: Type [= expr];`
NodeId parse_const_static(Parser& p, NodeId n, bool is_static, Ctx ctx) {
  // parse_item_in sends a qualifier here just when `static` follows it, which is why the second
  // message can speak of static items. Both qualifiers are accepted in extern blocks alone.
  if (p.at_ident("safe") || p.at_ident("unsafe")) {
    if (ctx != Ctx::Extern) {
      if (p.at_ident("safe"))
        p.error_here(
            "items outside of `unsafe extern { }` cannot be declared with `safe` safety "
            "qualifier");
      p.error_here("static items cannot be declared with `unsafe` safety qualifier outside of "
                   "`extern` block");
    }
    p.bump(n);
  }
  p.bump(n);  // const / static
  if (is_static && p.at_ident("mut")) p.bump(n);
  // `_` is a valid name for a const but not for a static, which goes through the normal name check
  // and fails there.
  if (!is_static && p.at_ident("_")) {
    p.bump(n);
  } else {
    expect_item_name(p, n);
  }
  if (!is_static && p.at_punct('<')) p.error_here("generic const items are experimental");
  if (!at_colon(p))
    p.error_here(is_static ? "missing type for `static` item" : "missing type for `const` item");
  p.bump(n);
  p.add(n, p.parse_type());
  // The initializer may be left out in each context, so `const N: usize;` parses in a trait and
  // elsewhere.
  if (p.at_punct('=') && !p.at_op("==") && !p.at_op("=>")) {
    p.bump(n);
    p.add(n, p.parse_expr());
  }
  if (!is_static && p.at_ident("where")) p.error_here("generic const items are experimental");
  expect_semi(p, n);
  return n;
}

NodeId parse_mod(Parser& p, NodeId n) {
  if (p.at_ident("unsafe")) p.bump(n);
  p.bump(n);  // mod
  expect_item_name(p, n);
  if (p.at_punct(';')) {
    p.bump(n);
  } else if (p.at_open(Delimiter::Brace)) {
    p.enter(n, Delimiter::Brace);
    // The items become children of the module node itself and are parsed as free items. Inner
    // attributes at the top of the body are handled by the same call.
    p.parse_items_into(n);
    p.leave(n);
  } else {
    p.error_expected("one of `;` or `{`");
  }
  return n;
}

// A use tree: `a::b`, `a::b as c`, `a::*`, `a::{b, c}`, `::{..}`, `{..}`.
NodeId parse_use_tree(Parser& p) {
  // Nested braces such as `a::{b::{c}}` recurse through this function, so a depth guard is held at
  // each level.
  Parser::DepthGuard guard(p);
  NodeId t = p.start(NodeKind::UseTree);
  bool glob_or_group = false;
  // `::` is two tokens, so what follows it sits at offset 2. This must be tested before the path
  // branch, because a leading `::` also counts as a path start and there would be no segment to
  // read after it.
  if (p.at_op("::") && (p.at_punct('*', 2) || p.at_open(Delimiter::Brace, 2))) {
    p.bump_n(t, 2);
    glob_or_group = true;
  } else if (p.at_punct('*') || p.at_open(Delimiter::Brace)) {
    glob_or_group = true;
  } else {
    if (!at_path_start(p) || p.at_punct('<')) p.error_expected("identifier");
    p.add(t, p.parse_path(PathStyle::Mod));
    // Relies on parse_path stopping before a `::` that no segment follows. For `a::{b, c}` the
    // path is `a`, the `::` is taken here, and the brace group is read below.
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
        // An empty group `{}` skips the loop, and a trailing comma ends it, so both are valid.
        p.add(t, parse_use_tree(p));
        if (!p.at_punct(',')) break;
        p.bump(t);
      }
      p.leave(t, "one of `,`, `::`, `as`, or `}`");
    } else {
      p.error_expected("identifier");
    }
    // A glob or group cannot be renamed. Returning here leaves an `as` unread, and the caller
    // reports it.
    return t;
  }
  if (p.at_ident("as")) {
    p.bump(t);
    // `as _` is allowed, although at_name refuses `_`.
    if (!at_name(p) && !p.at_ident("_")) p.error_expected("identifier");
    p.bump(t);
  }
  return t;
}

NodeId parse_use(Parser& p, NodeId n) {
  p.bump(n);  // use
  p.add(n, parse_use_tree(p));
  if (!p.at_punct(';')) p.error_expected("one of `::`, `;`, or `as`");
  p.bump(n);
  return n;
}

NodeId parse_extern_crate(Parser& p, NodeId n) {
  p.bump_n(n, 2);  // extern crate
  // `self` is a keyword and would fail the name check, so `extern crate self as name;` is let
  // through separately.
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

NodeId parse_extern_block(Parser& p, NodeId n) {
  if (p.at_ident("unsafe")) p.bump(n);
  p.bump(n);  // extern
  // The ABI string goes directly under the block node, unlike in parse_fn, which wraps it in an
  // Abi node.
  if (p.at_literal()) p.bump(n);
  parse_item_list(p, n, Ctx::Extern);
  return n;
}

// `macro_rules! name { .. }` / `( .. );` / `[ .. ];`
NodeId parse_macro_rules(Parser& p, NodeId n) {
  p.bump_n(n, 2);  // macro_rules !
  expect_item_name(p, n);
  if (!p.at_open(Delimiter::Parenthesis) && !p.at_open(Delimiter::Bracket) &&
      !p.at_open(Delimiter::Brace))
    p.error_expected("one of `(`, `[`, or `{`");
  // The delimiter has to be remembered now, since bump_tree consumes the whole body. The rules are
  // kept as raw tokens, and the braced form needs no `;`.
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
bool extern_block_ahead(const Parser& p, size_t n) {
  if (!p.at_ident("extern", n)) return false;
  // With an ABI string the brace is looked for one token further on. `extern "C" fn f()` has `fn`
  // there and is therefore not a block.
  if (p.at_literal(n + 1)) return p.at_open(Delimiter::Brace, n + 2);
  return p.at_open(Delimiter::Brace, n + 1);
}

// After `const`/`async`/`unsafe`/`safe`/`extern "abi"` qualifiers: is this a fn?
bool fn_ahead(const Parser& p) {
  // Skips qualifiers, in whatever order and number, until `fn` or another word. `const unsafe
  // extern "C" fn` is walked as offsets 0, 1, 2, then 4, the string at 3 being passed over. `const
  // N` stops at offset 1 with false and so stays a const item.
  size_t i = 0;
  for (;; ++i) {
    const Token* t = p.peek(i);
    if (!t) return false;
    if (t->is_ident("fn")) return true;
    if (t->is_ident("const") || t->is_ident("async") || t->is_ident("unsafe") ||
        t->is_ident("safe"))
      continue;
    if (t->is_ident("extern")) {
      if (p.at_literal(i + 1)) ++i;
      continue;
    }
    return false;
  }
}

// Words after `default` that make it the (unstable) specialization keyword.
bool default_item_ahead(const Parser& p) {
  // `default` is an ordinary identifier otherwise, so the next word must be one of these.
  // `default!()` is still read as a macro call.
  static constexpr const char* kWords[] = {"fn",     "impl",  "type", "const", "unsafe",
                                           "async",  "extern", "pub", "static"};
  for (const char* w : kWords)
    if (p.at_ident(w, 1)) return true;
  return false;
}

// Chooses an item form by lookahead and hands a started node to its parser. A captured item is
// unwrapped first, then the visibility is read, and the token after it drives a chain of tests.
// Their order matters, because `extern`, `unsafe` and `const` each begin several forms. A path
// followed by `!` is tried last, and what remains is an error whose text depends on the visibility
// and the context.
NodeId parse_item_in(Parser& p, std::vector<NodeId> attrs, Ctx ctx) {
  Parser::DepthGuard guard(p);
  // An invisible group followed by `!` is the path of a macro call, not an item, and a group
  // holding a visibility belongs to the item after it. Both skip this branch.
  if (p.at_open(Delimiter::None) && !at_vis_group(p) &&
      !(p.at_punct('!', 1) && !p.at_op("!=", 1))) {
    // An item captured by a macro_rules! fragment.
    NodeId g = begin(p, NodeKind::ItemGroup, attrs, kNoNode);
    p.enter(g, Delimiter::None);
    // Attributes written outside the group stay on the ItemGroup node, while those captured inside
    // it go to the inner item, which also reads its own visibility.
    std::vector<NodeId> inner = p.parse_outer_attrs();
    p.add(g, parse_item_in(p, std::move(inner), ctx));
    p.leave(g);
    return g;
  }
  NodeId vis = parse_vis(p, false);
  const Token* t = p.peek();
  if (!t) {
    if (vis != kNoNode) p.error_here("visibility `pub` is not followed by an item");
    p.error_expected("item");
  }
  // The node is started once a form has been chosen. As an argument it is built before the form's
  // parser runs, so attributes and visibility precede the keyword among the children.
  auto item = [&](NodeKind k) { return begin(p, k, attrs, vis); };
  if (t->is_ident("use")) return parse_use(p, item(NodeKind::ItemUse));
  // `extern` has three readings, tried in turn: `extern crate`, a block with an optional ABI, and,
  // further down, a qualifier of `fn`.
  if (t->is_ident("extern") && p.at_ident("crate", 1))
    return parse_extern_crate(p, item(NodeKind::ItemExternCrate));
  if (extern_block_ahead(p, 0) || (t->is_ident("unsafe") && extern_block_ahead(p, 1)))
    return parse_extern_block(p, item(NodeKind::ItemExternBlock));
  if (t->is_ident("unsafe") && p.at_ident("impl", 1)) return parse_impl(p, item(NodeKind::ItemImpl));
  if (t->is_ident("impl")) return parse_impl(p, item(NodeKind::ItemImpl));
  if ((t->is_ident("unsafe") && (p.at_ident("trait", 1) || p.at_ident("auto", 1))) ||
      t->is_ident("trait") || (t->is_ident("auto") && p.at_ident("trait", 1)))
    return parse_trait(p, item(NodeKind::ItemTrait));
  if ((t->is_ident("unsafe") && p.at_ident("mod", 1)) || t->is_ident("mod"))
    return parse_mod(p, item(NodeKind::ItemMod));
  if (t->is_ident("const") && (p.at_ident("trait", 1) || p.at_ident("impl", 1)))
    p.error_here("const trait impls are experimental");
  // This has to come before the const test below, or `const fn f()` would be read as a constant
  // whose name is `fn`.
  if (fn_ahead(p)) return parse_fn(p, item(NodeKind::ItemFn), ctx);
  if (t->is_ident("const")) return parse_const_static(p, item(NodeKind::ItemConst), false, ctx);
  if (t->is_ident("static") ||
      ((t->is_ident("safe") || t->is_ident("unsafe")) && p.at_ident("static", 1)))
    return parse_const_static(p, item(NodeKind::ItemStatic), true, ctx);
  if (t->is_ident("struct")) return parse_struct(p, item(NodeKind::ItemStruct));
  if (t->is_ident("enum")) return parse_enum(p, item(NodeKind::ItemEnum));
  // `union` is not reserved. Without a name after it, as in `union!{}`, it falls through to the
  // macro path branch.
  if (t->is_ident("union") && at_name(p, 1)) return parse_union(p, item(NodeKind::ItemUnion));
  if (t->is_ident("type")) return parse_type_alias(p, item(NodeKind::ItemType), ctx);
  if (t->is_ident("macro_rules") && p.at_punct('!', 1) && !p.at_op("!=", 1)) {
    if (vis != kNoNode) p.error_at("can't qualify macro_rules invocation with `pub`",
                                   p.tree().first_span(vis), p.tree().last_span(vis));
    return parse_macro_rules(p, item(NodeKind::ItemMacroRules));
  }
  if (t->is_ident("macro") && at_name(p, 1)) p.error_here("`macro` is experimental");
  if (t->is_ident("default") && default_item_ahead(p)) p.error_here("specialization is unstable");
  // An invisible group reaching this point holds a captured path, since captured items and
  // visibilities were dealt with above.
  if ((at_path_start(p) && !p.at_punct('<')) || p.at_open(Delimiter::None)) {
    NodeId path = p.parse_path(PathStyle::Mod);
    if (p.at_punct('!') && !p.at_op("!=")) {
      if (vis != kNoNode) p.error_at("can't qualify macro invocation with `pub`",
                                     p.tree().first_span(vis), p.tree().last_span(vis));
      NodeId n = item(NodeKind::ItemMacro);
      NodeId call = p.parse_macro_call(path);
      p.add(n, call);
      const Node& c = p.tree()[call];
      // parse_macro_call stores the path, the `!` and then the delimited body, so child 2 is the
      // opening delimiter. Changing that order would break the check for the semicolon that
      // `m!(..);` and `m![..];` need.
      const Token& open = p.tree().token(c.children[2]);
      if (!open.is_open(Delimiter::Brace)) {
        if (!p.at_punct(';'))
          p.error_here(
              "macros that expand to items must be delimited with braces or followed by a "
              "semicolon");
        p.bump(n);
      }
      return n;
    }
    if (vis != kNoNode) p.error_at("visibility `pub` is not followed by an item",
                                   p.tree().first_span(vis), p.tree().last_span(vis));
    p.error_expected("`!`");
  }
  if (vis != kNoNode)
    p.error_at("visibility `pub` is not followed by an item", p.tree().first_span(vis),
               p.tree().last_span(vis));
  if (ctx != Ctx::Free) p.error_here("non-item in item list");
  p.error_expected("item");
}

// A const generic argument default: a block, a literal, `-lit` or a path.
NodeId parse_const_default(Parser& p) {
  // `= N` is a path and gets an ExprPath node of its own. `true` and `false` are kept out because
  // they are literals, and `<` because a qualified path is not accepted here without braces.
  if (at_path_start(p) && !p.at_punct('<') && !p.at_ident("true") && !p.at_ident("false"))
    return p.wrap(NodeKind::ExprPath, p.parse_path(PathStyle::Expr));
  return p.parse_block_expr();
}

}  // namespace

bool Parser::at_visibility() const { return at_ident("pub") || at_vis_group(*this); }

// Tells items from expressions by looking at most two tokens past the first. Words such as `fn` or
// `struct` settle it alone. Others need the next word, since `unsafe {`, `const {`, `async move`
// and `static ||` begin expressions, and `union`, `auto`, `safe` and `default` can be plain names.
// An empty captured visibility counts as an item start, while an invisible group holding a whole
// item gives false.
bool Parser::at_item_start() const {
  if (at_visibility()) return true;
  const Token* t = peek();
  if (!t || !t->is_ident()) return false;
  const std::string& w = t->text;
  if (w == "fn" || w == "struct" || w == "enum" || w == "trait" || w == "impl" || w == "type" ||
      w == "mod" || w == "use" || w == "extern")
    return true;
  auto next_is = [&](std::initializer_list<const char*> ws) {
    for (const char* s : ws)
      if (at_ident(s, 1)) return true;
    return false;
  };
  if (w == "const") {
    // `const async` may also begin a closure, so the token at offset 2 must continue a function
    // header.
    if (at_ident("async", 1)) return at_ident("fn", 2) || at_ident("unsafe", 2) ||
                                     at_ident("extern", 2);
    return next_is({"fn", "unsafe", "extern", "trait", "impl", "_"}) || at_name(*this, 1);
  }
  // `static mut X` and `static X` are items, while `static async` is left to the expression
  // grammar as a closure.
  if (w == "static") return at_ident("mut", 1) || (at_name(*this, 1) && !at_ident("async", 1));
  if (w == "unsafe") return next_is({"fn", "impl", "trait", "extern", "mod", "auto", "static"});
  if (w == "async") return next_is({"fn", "unsafe", "extern"});
  if (w == "safe") return next_is({"fn", "static"});
  if (w == "union") return at_name(*this, 1);
  if (w == "auto") return at_ident("trait", 1);
  if (w == "default") return default_item_ahead(*this);
  // A name is required after the `!`, as in `macro_rules! m`. Without one the words are not taken
  // for a definition.
  if (w == "macro_rules") return at_punct('!', 1) && !at_op("!=", 1) && at_name(*this, 2);
  if (w == "macro") return at_name(*this, 1);
  return false;
}

NodeId Parser::parse_item(std::vector<NodeId> attrs) {
  return parse_item_in(*this, std::move(attrs), Ctx::Free);
}

// Runs until the tokens at the current level are used up, so parse_mod must enter the braces
// before calling it and leave them afterwards.
void Parser::parse_items_into(NodeId parent) {
  parse_inner_attrs(parent);
  while (!at_end()) {
    std::vector<NodeId> attrs = parse_outer_attrs();
    if (at_end()) error_here("expected item after attributes");
    add(parent, parse_item_in(*this, std::move(attrs), Ctx::Free));
  }
}

NodeId Parser::parse_visibility() { return parse_vis(*this, false); }

NodeId Parser::parse_generic_params() {
  DepthGuard guard(*this);
  NodeId g = start(NodeKind::GenericParams);
  if (!at_punct('<')) error_expected("`<`");
  bump(g);
  // Testing for `>` at the top accepts both `<>` and a trailing comma. Lifetimes, constants and
  // types may come in whatever order here, each giving its own node kind.
  while (!at_punct('>')) {
    std::vector<NodeId> attrs = parse_outer_attrs();
    NodeId param;
    if (at_lifetime()) {
      param = start(NodeKind::LifetimeParam);
      add(param, parse_lifetime());
      if (at_colon(*this)) {
        bump(param);
        // Bounds are lifetimes joined by `+`. `'a:` with none and a trailing `+` both pass,
        // because the loop simply finds no further lifetime.
        while (at_lifetime()) {
          add(param, parse_lifetime());
          if (!at_punct('+')) break;
          bump(param);
        }
      }
    } else if (at_ident("const")) {
      param = start(NodeKind::ConstParam);
      bump(param);
      expect_item_name(*this, param);
      if (!at_colon(*this)) error_expected("`:`");
      bump(param);
      add(param, parse_type());
      if (at_punct('=') && !at_op("==")) {
        bump(param);
        add(param, parse_const_default(*this));
      }
    } else if (at_name(*this)) {
      param = start(NodeKind::TypeParam);
      bump(param);
      if (at_colon(*this)) {
        bump(param);
        add(param, parse_type_bounds());
      }
      // The default follows the optional bounds, as in `T: Clone = u8`. A `==` is not a default
      // and ends in the error after the loop.
      if (at_punct('=') && !at_op("==")) {
        bump(param);
        add(param, parse_type());
      }
    } else {
      if (at_ident("_")) error_here("expected identifier, found reserved identifier `_`");
      // After attributes a parameter must follow, so neither `>` nor another `#` is offered in
      // that message.
      error_expected(attrs.empty() ? "one of `#`, `>`, `const`, identifier, or lifetime"
                                   : "one of `const`, identifier, or lifetime");
    }
    prepend_attrs(param, attrs);
    add(g, param);
    if (!at_punct(',')) break;
    bump(g);
  }
  if (!at_punct('>')) error_expected("one of `,`, `:`, `=`, or `>`");
  bump(g);
  return g;
}

// Reads comma-separated predicates until a token that cannot start one. A bare `where` and a
// trailing comma are both fine, and the token that ended the clause is left for the caller, which
// decides whether it fits.
NodeId Parser::parse_where_clause() {
  NodeId w = start(NodeKind::WhereClause);
  expect_ident(w, "where");
  for (;;) {
    NodeId pred;
    if (at_lifetime()) {
      pred = start(NodeKind::WherePredicate);
      add(pred, parse_lifetime());
      if (!at_colon(*this)) error_expected("`:`");
      bump(pred);
      while (at_lifetime()) {
        add(pred, parse_lifetime());
        if (!at_punct('+')) break;
        bump(pred);
      }
    } else {
      const Token* t = peek();
      // These tokens can come after a finished clause: `{` opens a body, `;` ends the item, and
      // `=` introduces the type of an alias.
      if (!t || t->is_open(Delimiter::Brace) || t->is_punct(';') || t->is_punct('=') ||
          t->is_punct(',') || t->is_punct('>') || t->is_ident("where"))
        break;
      // Reserved words end the clause too, apart from the listed ones and the path keywords, which
      // can begin a type, as in `where Self: Sized` or `where fn(): X`.
      if (t->is_ident() && is_reserved_keyword(t->text) && !is_path_keyword(t->text) &&
          !t->is_ident("for") && !t->is_ident("fn") && !t->is_ident("unsafe") &&
          !t->is_ident("extern") && !t->is_ident("impl"))
        break;
      pred = start(NodeKind::WherePredicate);
      // The binder in `for<'a> F: Fn(&'a u8)` is stored on the predicate, ahead of the bounded
      // type.
      if (at_ident("for") && at_punct('<', 1)) add(pred, parse_for_lifetimes());
      add(pred, parse_type());
      // Both `T == U` and `T = U` get the equality message. `=>` is exempt and is reported as a
      // missing colon.
      if (at_op("==") || (at_punct('=') && !at_op("=>")))
        error_here("equality constraints are not yet supported in `where` clauses");
      if (!at_colon(*this)) error_expected("`:`");
      bump(pred);
      add(pred, parse_type_bounds());
    }
    add(w, pred);
    if (!at_punct(',')) break;
    bump(w);
  }
  return w;
}

// Expects the macro's path to be parsed already. The path becomes the first child, then the `!`,
// then the body as raw tokens, an order that parse_item_in relies on. No `;` is consumed, so the
// caller decides whether one is needed.
NodeId Parser::parse_macro_call(NodeId path) {
  NodeId m = start(NodeKind::MacroCall);
  add(m, path);
  if (!at_punct('!')) error_expected("`!`");
  bump(m);
  if (!at_open(Delimiter::Parenthesis) && !at_open(Delimiter::Bracket) &&
      !at_open(Delimiter::Brace))
    error_expected("one of `(`, `[`, or `{`");
  bump_tree(m);
  return m;
}

// With both switches off, unnamed parameters and `...` are refused, but a leading `self` is still
// accepted.
NodeId Parser::parse_fn_params() { return parse_params(*this, false, false); }

}  // namespace rillow
