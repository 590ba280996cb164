// Types, paths, generic arguments and trait bounds.
//
// Multi-character operators arrive as runs of single Punct tokens, so a `>>`
// or `>=` that closes generic arguments is split simply by consuming its first
// `>` on its own; the token keeps its spacing, so printing stays exact.
#include <string>
#include <vector>

#include "syntax/grammar.hpp"
#include "syntax/grammar_util.hpp"
#include "syntax/parser_impl.hpp"
#include "syntax/views.hpp"

namespace rillow {
namespace {

using namespace grammar;

// `dyn` used as the trait-object keyword rather than as a 2015 path segment.
RILLOW_NOINLINE bool at_dyn_keyword(const Parser& p) {
  if (!p.at_ident("dyn")) return false;
  if (p.at_op("::", 1) || p.at_punct('<', 1)) return false;
  const Token* t = p.peek(1);
  if (!t) return false;
  if (t->is_ident())
    return t->text != "_" &&
           (p.at_non_keyword_ident(1) || is_path_keyword(t->text) || t->text == "for");
  return p.at_lifetime(1) || t->is_punct('?') || t->is_open(Delimiter::Parenthesis) ||
         t->is_open(Delimiter::None);
}

// `[const]` at the cursor (the unstable const-bound modifier).
RILLOW_NOINLINE bool at_bracket_const(const Parser& p) {
  if (!p.at_open(Delimiter::Bracket)) return false;
  const Token* t = p.peek();
  if (t->partner != 2) return false;
  const Token* inner = t + 1;  // the group's tokens are contiguous
  return inner->is_ident("const");
}

// Whether the current token can begin a bound in a `+` list.
RILLOW_NOINLINE bool can_begin_bound(const Parser& p) {
  const Token* t = p.peek();
  if (!t) return false;
  if (p.at_lifetime() || at_path_start(p)) return true;
  if (t->is_punct('?') || t->is_punct('~') || t->is_punct('!')) return true;
  if (t->is_open(Delimiter::Parenthesis) || t->is_open(Delimiter::None)) return true;
  if (t->is_open(Delimiter::Bracket)) return at_bracket_const(p);
  return t->is_ident("for") || t->is_ident("use") || t->is_ident("const") || t->is_ident("async");
}

RILLOW_NOINLINE void parse_path_into(Parser& p, NodeId path, PathStyle style);
RILLOW_NOINLINE NodeId parse_type_core(Parser& p, bool allow_plus);
RILLOW_NOINLINE NodeId parse_bound(Parser& p);

// `-> Type` -> RetType.
RILLOW_NOINLINE NodeId parse_ret(Parser& p, bool allow_plus) {
  NodeId ret = p.start(NodeKind::RetType);
  p.expect_op(ret, "->");
  p.add(ret, parse_type_core(p, allow_plus));
  return ret;
}

// Fn-sugar arguments `(A, B) -> C` -> ParenthesizedArgs.
RILLOW_NOINLINE NodeId paren_args(Parser& p) {
  // ParenthesizedArgs and RetType levels above the types inside.
  Parser::DepthGuard guard(p, 2);
  NodeId args = p.start(NodeKind::ParenthesizedArgs);
  if (p.at_op("::")) p.bump_n(args, 2);  // `Fn::(A)`
  p.enter(args, Delimiter::Parenthesis);
  if (p.at_op("..") && !p.at_op("...") && !p.at_op("..=") && p.peek(2) == nullptr)
    p.error_here("return type notation is experimental");
  while (!p.at_end()) {
    // rustc reads these arguments as function parameters, and no `self`
    // parameter is allowed there (`Fn(&self)`); `self::T` is a path.
    if (at_self_param(p))
      p.error_here("unexpected `self` parameter in function", Recovery::Recovered);
    p.add(args, parse_type(p));
    if (!p.at_punct(',')) break;
    p.bump(args);
  }
  p.leave(args, "one of `)` or `,`");
  if (p.at_op("->")) p.add(args, parse_ret(p, false));
  return args;
}

// A `<`, `<<` or `<-` that opens generic arguments after a path segment;
// rustc does not split a `<=` or `<<=` for it (`x as u8 <= y`).
RILLOW_NOINLINE bool at_args_open(const Parser& p, size_t n = 0) {
  return p.at_punct('<', n) && !p.at_op("<=", n) && !p.at_op("<<=", n);
}

// One path segment with its generic arguments, appended to `path`.
RILLOW_NOINLINE void parse_segment(Parser& p, NodeId path, PathStyle style) {
  if (!at_segment_ident(p)) {
    if (p.at_ident("_")) p.error_here("expected identifier, found reserved identifier `_`");
    p.error_expected("identifier");
  }
  NodeId seg = p.start(NodeKind::PathSegment);
  p.add(path, seg);
  p.bump(seg);
  if (style == PathStyle::Mod) return;
  if (p.at_op("::") && at_args_open(p, 2)) {
    p.add(seg, parse_generic_args(p));
  } else if (style == PathStyle::Type && at_args_open(p)) {
    p.add(seg, parse_generic_args(p));
  } else if ((style == PathStyle::Type && p.at_open(Delimiter::Parenthesis)) ||
             (p.at_op("::") && p.at_open(Delimiter::Parenthesis, 2))) {
    // Expression paths take `f::(A) -> B` too; rustc refuses it after expansion.
    p.add(seg, paren_args(p));
  }
}

// `[<qself>::] [::] seg (:: seg)*` into `path`.
RILLOW_NOINLINE void parse_path_into(Parser& p, NodeId path, PathStyle style) {
  if (p.at_open(Delimiter::None)) {
    // A path captured by a macro_rules! fragment: no segments may follow it.
    // The fragment was parsed as a type path (generic arguments without
    // `::`), wherever it is used.
    Parser::DepthGuard guard(p);
    p.enter(path, Delimiter::None);
    parse_path_into(p, path, style == PathStyle::Mod ? style : PathStyle::Type);
    p.leave(path);
    return;
  }
  if (style != PathStyle::Mod && p.at_punct('<')) {
    p.add(path, parse_qself(p));
    if (!p.at_op("::")) p.error_expected("`::`");
    p.bump_n(path, 2);
  } else if (p.at_op("::")) {
    p.bump_n(path, 2);
  }
  for (;;) {
    parse_segment(p, path, style);
    if (!p.at_op("::")) return;
    // In `use a::{b, c}` and `use a::*` the path stops before `::`.
    if (style == PathStyle::Mod && !at_segment_ident(p, 2)) return;
    p.bump_n(path, 2);
  }
}

// The TypePath `ty` stands for a trait (no QSelf, no macro group).
RILLOW_NOINLINE bool is_plain_path_type(const Tree& t, NodeId ty) {
  if (t.kind(ty) != NodeKind::TypePath) return false;
  NodeId path = t.nth_node(ty, 0);
  return path != kNoNode && t.child_of_kind(path, NodeKind::QSelf) == kNoNode;
}

// Bumps `+ bound + bound ...` after a first bound already in `bounds`.
RILLOW_NOINLINE void parse_more_bounds(Parser& p, NodeId bounds);

// `Trait + Send` without `dyn`, starting from the path type or parenthesized
// path type `first`.
RILLOW_NOINLINE NodeId bare_trait_object(Parser& p, NodeId first) {
  Tree& t = p.tree();
  NodeId bound = p.start(NodeKind::TypeBound);
  if (t.kind(first) == NodeKind::TypeParen) {
    // ( TypePath ) -> ( Path )
    for (Child c : t[first].children) {
      if (c.is_node()) {
        t[bound].children.push_back(Child::node(t.nth_node(c.as_node(), 0)));
      } else {
        t[bound].children.push_back(c);
      }
    }
  } else {
    t[bound].children.push_back(Child::node(t.nth_node(first, 0)));
  }
  NodeId bounds = p.start(NodeKind::TypeBounds);
  p.add(bounds, bound);
  parse_more_bounds(p, bounds);
  return p.wrap(NodeKind::TypeTraitObject, bounds);
}

// `( )`, `(T,)`, `(A, B)` or `(T)`.
RILLOW_NOINLINE NodeId parse_paren_type(Parser& p, bool allow_plus) {
  // `(Tr) + B` rewraps the inner path one level deeper than `(Tr)`.
  Parser::DepthGuard guard(p, allow_plus ? 1 : 0);
  NodeId ty = p.start(NodeKind::TypeTuple);
  p.enter(ty, Delimiter::Parenthesis);
  bool comma = false;
  size_t count = 0;
  while (!p.at_end()) {
    p.add(ty, parse_type(p));
    ++count;
    if (!p.at_punct(',')) break;
    p.bump(ty);
    comma = true;
  }
  p.leave(ty, "one of `)`, `+`, or `,`");
  if (count == 1 && !comma) {
    Tree& t = p.tree();
    t[ty].kind = NodeKind::TypeParen;
    NodeId inner = t.nth_node(ty, 0);
    if (allow_plus && p.at_punct('+') && is_plain_path_type(t, inner))
      return bare_trait_object(p, ty);
  }
  return ty;
}

// `[T]` or `[T; N]`.
RILLOW_NOINLINE NodeId parse_bracket_type(Parser& p) {
  NodeId ty = p.start(NodeKind::TypeSlice);
  p.enter(ty, Delimiter::Bracket);
  p.add(ty, parse_type(p));
  if (p.at_punct(';')) {
    p.tree()[ty].kind = NodeKind::TypeArray;
    p.bump(ty);
    p.add(ty, parse_expr(p));
  }
  p.leave(ty, "one of `;` or `]`");
  return ty;
}

// `extern ["abi"]` -> Abi.
RILLOW_NOINLINE NodeId parse_abi(Parser& p) {
  NodeId abi = p.start(NodeKind::Abi);
  p.bump(abi);
  if (p.at_abi_literal()) {
    p.bump_tree(abi);  // a `$l:literal` fragment
  } else if (p.at_literal()) {
    const Token* t = p.peek();
    if (t->text.empty() || (t->text[0] != '"' && t->text[0] != 'r'))
      p.error_here("non-string ABI literal");
    p.bump(abi);
  }
  return abi;
}

// rustc's test for a named fn-pointer parameter: `[& | && | mut] ident :`
// (keywords included, so that `fn(fn: u8)` fails as a pattern).
RILLOW_NOINLINE bool at_named_fn_ptr_param(const Parser& p) {
  size_t i = p.at_op("&&") ? 2 : p.at_punct('&') || p.at_ident("mut") ? 1 : 0;
  const Token* t = p.peek(i);
  return t && t->is_ident() && at_colon(p, i + 1);
}

// One fn-pointer parameter: `[name:] Type`, `pat: Type` (refused later by
// rustc, not by its parser), `[name:] ...`, or a `self` parameter.
RILLOW_NOINLINE NodeId parse_fn_ptr_param(Parser& p, bool first) {
  std::vector<NodeId> attrs = parse_outer_attrs(p);
  if (at_self_param(p)) {
    if (!first) p.error_here("unexpected `self` parameter in function");
    NodeId self = parse_self_param(p);
    p.prepend_attrs(self, attrs);
    return self;
  }
  NodeId param = p.start(NodeKind::FnPtrParam);
  p.prepend_attrs(param, attrs);
  if (at_named_fn_ptr_param(p)) {
    const Token* t = p.peek();
    if (t->is_ident() && (p.at_non_keyword_ident() || t->text == "_")) {
      p.bump(param);
    } else {
      p.add(param, parse_pat_no_top_alt(p));
    }
    p.bump(param);  // :
  }
  if (p.at_op("...")) {
    p.bump_n(param, 3);
    return param;
  }
  p.add(param, parse_type(p));
  return param;
}

// `[for<..>] [unsafe] [extern "abi"] fn (params) [-> T]`; `ty` already holds
// the ForLifetimes, if any.
RILLOW_NOINLINE NodeId parse_fn_ptr(Parser& p, NodeId ty) {
  // FnParams and FnPtrParam (or RetType) levels above the types inside.
  Parser::DepthGuard guard(p, 2);
  if (p.at_ident("unsafe")) p.bump(ty);
  if (p.at_ident("extern")) p.add(ty, parse_abi(p));
  if (!p.at_ident("fn")) p.error_expected("`fn`");
  p.bump(ty);
  if (!p.at_open(Delimiter::Parenthesis))
    p.error_after_previous("missing parameters for function definition");
  NodeId params = p.start(NodeKind::FnParams);
  p.add(ty, params);
  p.enter(params, Delimiter::Parenthesis);
  bool first = true;
  while (!p.at_end()) {
    p.add(params, parse_fn_ptr_param(p, first));
    first = false;
    if (!p.at_punct(',')) break;
    p.bump(params);
  }
  p.leave(params, "one of `)` or `,`");
  if (p.at_op("->")) p.add(ty, parse_ret(p, false));
  return ty;
}

// `impl Bounds` / `dyn Bounds`: bounds are taken greedily, and more than one
// where no `+` is allowed is ambiguous, as in rustc. `impl` may have none.
RILLOW_NOINLINE NodeId parse_impl_dyn(Parser& p, NodeKind kind, bool allow_plus) {
  NodeId ty = p.start(kind);
  p.bump(ty);
  if (!can_begin_bound(p)) {
    if (kind != NodeKind::TypeImplTrait) p.error_expected("type");
    // A bare `impl` (refused by rustc only after expansion).
    if (p.at_punct('+') && !p.at_op("+="))
      p.error_here("expected a path on the left-hand side of `+`");
    p.add(ty, p.start(NodeKind::TypeBounds));
    return ty;
  }
  NodeId bounds = parse_type_bounds(p);
  p.add(ty, bounds);
  const Node& b = p.tree()[bounds];
  if (!allow_plus && (b.children.size() > 1)) p.error_here("ambiguous `+` in a type");
  return ty;
}

// What the tokens at the cursor start, for parse_type_core.
enum class TypeStart {
  Group,
  Paren,
  Bracket,
  Never,
  Ptr,
  Ref,
  Infer,
  Impl,
  Dyn,
  FnPtr,
  For,
  Bounds,
  Path,
  None
};

// Classifies the start of a type without consuming anything.
RILLOW_NOINLINE TypeStart classify_type(const Parser& p) {
  const Token* t = p.peek();
  if (!t) return TypeStart::None;
  if (t->is_open(Delimiter::None)) return TypeStart::Group;
  if (t->is_open(Delimiter::Parenthesis)) return TypeStart::Paren;
  if (t->is_open(Delimiter::Bracket)) return TypeStart::Bracket;
  if (t->is_punct('!')) return TypeStart::Never;
  if (t->is_punct('*')) return TypeStart::Ptr;
  if (t->is_punct('&')) return TypeStart::Ref;
  if (t->is_ident("_")) return TypeStart::Infer;
  if (t->is_ident("impl")) return TypeStart::Impl;
  if (at_dyn_keyword(p)) return TypeStart::Dyn;
  if (t->is_ident("unsafe") && p.at_punct('<', 1))
    p.error_here("unsafe binder types are experimental");
  if (t->is_ident("fn") || t->is_ident("unsafe") || t->is_ident("extern")) return TypeStart::FnPtr;
  if (t->is_ident("for")) return TypeStart::For;
  // Bare trait objects with the unstable bound modifiers `async Tr`, `const Tr`.
  if (t->is_ident("async") && (at_segment_ident(p, 1) || p.at_ident("for", 1)))
    p.error_here("`async` trait bounds are unstable");
  if (t->is_ident("const") && (at_segment_ident(p, 1) || p.at_ident("for", 1)))
    p.error_here("const trait impls are experimental");
  if (t->is_punct('?') || (p.at_lifetime() && p.at_punct('+', p.after_lifetime())))
    return TypeStart::Bounds;
  if (at_path_start(p)) return TypeStart::Path;
  return TypeStart::None;
}

// `$t` from a macro_rules! capture -> TypeGroup.
RILLOW_NOINLINE NodeId parse_type_group(Parser& p) {
  NodeId ty = p.start(NodeKind::TypeGroup);
  p.enter(ty, Delimiter::None);
  p.add(ty, parse_type_core(p, true));
  p.leave(ty);
  return ty;
}

// `*const T` / `*mut T`.
RILLOW_NOINLINE NodeId parse_ptr_type(Parser& p) {
  NodeId ty = p.start(NodeKind::TypePtr);
  p.bump(ty);
  if (!p.at_ident("const") && !p.at_ident("mut"))
    p.error_at("expected `mut` or `const` keyword in raw pointer type", p.tree().first_span(ty),
               p.tree().first_span(ty));
  p.bump(ty);
  p.add(ty, parse_type_core(p, false));
  return ty;
}

// `&'a mut T`; `&&T` is two nested references.
RILLOW_NOINLINE NodeId parse_ref_type(Parser& p) {
  NodeId ty = p.start(NodeKind::TypeRef);
  Span amp = p.peek()->span;
  p.bump(ty);
  if (p.at_lifetime()) p.add(ty, parse_lifetime(p));
  if (p.at_ident("pin") && (p.at_ident("mut", 1) || p.at_ident("const", 1)))
    p.error_here("pinned reference syntax is experimental");
  if (p.at_ident("mut")) {
    if (p.at_lifetime(1)) p.error_at("lifetime must precede `mut`", amp, p.peek()->span);
    p.bump(ty);
  }
  p.add(ty, parse_type_core(p, false));
  return ty;
}

// `for<'a>` then a fn pointer, or a bare trait object `for<'a> Tr<'a> + ..`.
RILLOW_NOINLINE NodeId parse_for_type(Parser& p, bool allow_plus) {
  // The TypeBounds and TypeBound levels above the ForLifetimes of a trait
  // object (a fn pointer needs none, but which one it is shows only later).
  Parser::DepthGuard guard(p, 2);
  NodeId lts = parse_for_lifetimes(p);
  if (p.at_ident("fn") || p.at_ident("unsafe") || p.at_ident("extern")) {
    NodeId ty = p.start(NodeKind::TypeFnPtr);
    p.add(ty, lts);
    return parse_fn_ptr(p, ty);
  }
  NodeId bound = p.start(NodeKind::TypeBound);
  p.add(bound, lts);
  p.add(bound, parse_path(p, PathStyle::Type));
  NodeId bounds = p.start(NodeKind::TypeBounds);
  p.add(bounds, bound);
  if (allow_plus) parse_more_bounds(p, bounds);
  return p.wrap(NodeKind::TypeTraitObject, bounds);
}

// A path type, a macro type, or (with `+`) a bare trait object.
RILLOW_NOINLINE NodeId parse_path_type(Parser& p, bool allow_plus) {
  // A following `+` rewraps the path as TypeTraitObject > TypeBounds > TypeBound.
  Parser::DepthGuard guard(p, allow_plus ? 2 : 0);
  NodeId path = parse_path(p, PathStyle::Type);
  bool qself = p.tree().child_of_kind(path, NodeKind::QSelf) != kNoNode;
  if (p.at_punct('!') && !p.at_op("!=") && !qself) {
    NodeId ty = p.start(NodeKind::TypeMacro);
    p.add(ty, parse_macro_call(p, path));
    return ty;
  }
  NodeId ty = p.wrap(NodeKind::TypePath, path);
  if (allow_plus && p.at_punct('+') && !p.at_op("+=")) {
    if (qself) p.error_here("expected a path on the left-hand side of `+`");
    return bare_trait_object(p, ty);
  }
  return ty;
}

// A single-token type: `!` or `_`.
RILLOW_NOINLINE NodeId parse_token_type(Parser& p, NodeKind k) {
  NodeId ty = p.start(k);
  p.bump(ty);
  return ty;
}

// A type; `allow_plus`: a `+` bound list may follow.
RILLOW_NOINLINE NodeId parse_type_core(Parser& p, bool allow_plus) {
  Parser::DepthGuard guard(p);
  NodeId ty = kNoNode;
  switch (classify_type(p)) {
    case TypeStart::Group:
      return parse_type_group(p);
    case TypeStart::Paren:
      ty = parse_paren_type(p, allow_plus);
      if (p.tree().kind(ty) == NodeKind::TypeTraitObject) return ty;
      break;
    case TypeStart::Bracket:
      ty = parse_bracket_type(p);
      break;
    case TypeStart::Never:
      ty = parse_token_type(p, NodeKind::TypeNever);
      break;
    case TypeStart::Ptr:
      ty = parse_ptr_type(p);
      break;
    case TypeStart::Ref:
      ty = parse_ref_type(p);
      break;
    case TypeStart::Infer:
      ty = parse_token_type(p, NodeKind::TypeInfer);
      break;
    case TypeStart::Impl:
      return parse_impl_dyn(p, NodeKind::TypeImplTrait, allow_plus);
    case TypeStart::Dyn:
      return parse_impl_dyn(p, NodeKind::TypeDynTrait, allow_plus);
    case TypeStart::FnPtr:
      ty = parse_fn_ptr(p, p.start(NodeKind::TypeFnPtr));
      break;
    case TypeStart::For:
      return parse_for_type(p, allow_plus);
    case TypeStart::Bounds: {
      // `?Sized + Send`; without `+` (after `&`, say) just the one bound.
      NodeId bounds =
          allow_plus ? parse_type_bounds(p) : p.wrap(NodeKind::TypeBounds, parse_bound(p));
      return p.wrap(NodeKind::TypeTraitObject, bounds);
    }
    case TypeStart::Path:
      return parse_path_type(p, allow_plus);
    case TypeStart::None:
      if (p.at_ident("typeof")) p.error_here("`typeof` is a reserved keyword but unimplemented");
      p.error_expected("type");
  }
  if (allow_plus && p.at_punct('+') && !p.at_op("+=")) {
    p.error_here("expected a path on the left-hand side of `+`");
  }
  return ty;
}

// One bound: a lifetime, `use<..>`, or `[(] [?] [for<..>] Path [)]`.
RILLOW_NOINLINE NodeId parse_bound(Parser& p) {
  // TypeBounds and TypeBound levels above the path (or the lifetime).
  Parser::DepthGuard guard(p, 2);
  NodeId bound = p.start(NodeKind::TypeBound);
  if (p.at_lifetime()) {
    p.add(bound, parse_lifetime(p));
    return bound;
  }
  if (p.at_ident("use") && p.at_punct('<', 1)) {
    // Precise capturing: use<'a, T, Self>
    p.bump_n(bound, 2);
    while (!p.at_punct('>')) {
      if (p.at_lifetime()) {
        p.add(bound, parse_lifetime(p));
      } else if (at_segment_ident(p) && !p.at_op("::", 1)) {
        p.bump(bound);
      } else {
        p.error_expected("one of lifetime or identifier");
      }
      if (!p.at_punct(',')) break;
      p.bump(bound);
    }
    if (!p.at_punct('>')) p.error_expected("one of `,` or `>`");
    p.bump(bound);
    return bound;
  }
  bool paren = p.at_open(Delimiter::Parenthesis);
  if (paren) {
    p.enter(bound, Delimiter::Parenthesis);
    if (p.at_lifetime()) p.error_here("lifetime bounds may not be parenthesized");
  }
  if (p.at_punct('~') || p.at_ident("const") || at_bracket_const(p))
    p.error_here("const trait impls are experimental");
  if (p.at_ident("async") && !p.at_op("::", 1)) p.error_here("`async` trait bounds are unstable");
  if (p.at_punct('!')) p.error_here("negative bounds are not supported");
  if (p.at_ident("dyn")) p.error_here("invalid `dyn` keyword");
  if (p.at_punct('?')) {
    if (p.at_lifetime(1)) p.error_here("`?` may only modify trait bounds, not lifetime bounds");
    p.bump(bound);
    if (p.at_ident("for"))
      p.error_here("`for<...>` binder should be placed before trait bound modifiers");
  }
  if (p.at_ident("for")) {
    p.add(bound, parse_for_lifetimes(p));
    if (p.at_punct('?'))
      p.error_here("`for<...>` binder not allowed with `?` trait polarity modifier");
  }
  if (!at_path_start(p) && !p.at_open(Delimiter::None)) p.error_expected("type");
  if (p.at_punct('<')) p.error_expected("type");
  p.add(bound, parse_path(p, PathStyle::Type));
  if (paren) p.leave(bound, "`)`");
  return bound;
}

// After a `+` in a bound list: whether another bound follows. A trailing
// `+` is fine before `,`, `>`, `{` and the like, but rustc refuses a type or
// a keyword there.
RILLOW_NOINLINE bool bound_after_plus(const Parser& p) {
  if (can_begin_bound(p)) return true;
  const Token* t = p.peek();
  if (!t) return false;
  if (t->is_punct('&') || t->is_punct('*') || t->is_open(Delimiter::Bracket) || t->is_ident("_") ||
      t->is_ident("fn") || t->is_ident("unsafe") || t->is_ident("extern"))
    p.error_here("expected a trait, found type");
  if (t->is_ident() && is_reserved_keyword(t->text) && !t->is_ident("where"))
    p.error_expected("identifier");
  return false;
}

// `+ bound + bound ...` after the first bound in `bounds`.
RILLOW_NOINLINE void parse_more_bounds(Parser& p, NodeId bounds) {
  while (p.at_punct('+') && !p.at_op("+=")) {
    p.bump(bounds);
    if (!bound_after_plus(p)) break;
    p.add(bounds, parse_bound(p));
  }
}

// An invisible group (a macro fragment) whose first token makes it a const
// argument (`$e` with `1`, `-1`, `{ N }`) rather than a type.
RILLOW_NOINLINE bool const_arg_fragment(const Parser& p) {
  const Token* t = p.peek();
  if (!t || !t->is_open(Delimiter::None) || t->partner < 2) return false;
  const Token* k = t + 1;  // a group's tokens are contiguous
  while (k->is_open(Delimiter::None) && k->partner >= 2) ++k;
  return k->is_literal() || k->is_punct('-') || k->is_open(Delimiter::Brace) ||
         k->is_ident("true") || k->is_ident("false");
}

// One generic argument, appended to `args`.
RILLOW_NOINLINE void parse_generic_arg(Parser& p, NodeId args) {
  if (p.at_lifetime() && !p.at_punct('+', p.after_lifetime())) {
    p.add(args, parse_lifetime(p));
    return;
  }
  if (const_arg_fragment(p)) {
    p.add(args, parse_const_fragment(p));
    return;
  }
  const Token* t = p.peek();
  if (t && (t->is_literal() || t->is_punct('-') || t->is_open(Delimiter::Brace) ||
            t->is_ident("true") || t->is_ident("false"))) {
    p.add(args, parse_block_expr(p));
    return;
  }
  NodeId ty = parse_type(p);
  bool eq = at_tok(p, "=");
  if (!eq && !at_colon(p)) {
    p.add(args, ty);
    return;
  }
  // `Name[<..>] = T` or `Name[<..>]: Bounds`: an associated item constraint.
  Tree& tr = p.tree();
  NodeId path = tr.kind(ty) == NodeKind::TypePath ? tr.nth_node(ty, 0) : kNoNode;
  const Node* pn = path == kNoNode ? nullptr : &tr[path];
  if (!pn || pn->children.size() != 1 || pn->children[0].is_token() ||
      tr.kind(pn->children[0].as_node()) != NodeKind::PathSegment) {
    p.error_here(eq ? "expected one of `,` or `>`, found `=`"
                    : "expected one of `,` or `>`, found `:`");
  }
  NodeId seg = pn->children[0].as_node();
  std::vector<Child> kids = tr[seg].children;
  tr[ty].kind = NodeKind::AssocConstraint;
  tr[ty].children = std::move(kids);
  p.bump(ty);
  if (eq) {
    const Token* t = p.peek();
    if (t && (t->is_literal() || t->is_punct('-') || t->is_open(Delimiter::Brace) ||
              t->is_ident("true") || t->is_ident("false") || const_arg_fragment(p)))
      p.error_here("associated const equality is incomplete");
    p.add(ty, parse_type(p));
  } else {
    p.add(ty, parse_type_bounds(p));
  }
  p.add(args, ty);
}

}  // namespace

NodeId grammar::parse_type(Parser& p) { return parse_type_core(p, true); }

NodeId grammar::parse_type_no_bounds(Parser& p) { return parse_type_core(p, false); }

NodeId grammar::parse_path(Parser& p, PathStyle style) {
  Parser::DepthGuard guard(p, 2);  // the Path and PathSegment levels
  NodeId path = p.start(NodeKind::Path);
  parse_path_into(p, path, style);
  return path;
}

NodeId grammar::parse_qself(Parser& p) {
  Parser::DepthGuard guard(p);  // the QSelf level
  NodeId q = p.start(NodeKind::QSelf);
  if (!p.at_punct('<')) p.error_expected("`<`");
  p.bump(q);
  p.add(q, parse_type(p));
  if (p.at_ident("as")) {
    p.bump(q);
    p.add(q, parse_path(p, PathStyle::Type));
  }
  if (!p.at_punct('>'))
    p.error_expected(p.tree()[q].children.size() > 2 ? "`>`" : "one of `as` or `>`");
  p.bump(q);
  return q;
}

NodeId grammar::parse_generic_args(Parser& p) {
  Parser::DepthGuard guard(p);  // the GenericArgs level
  NodeId args = p.start(NodeKind::GenericArgs);
  if (p.at_op("::")) p.bump_n(args, 2);
  if (!p.at_punct('<')) p.error_expected("`<`");
  p.bump(args);
  while (!p.at_punct('>')) {
    if (p.at_end()) p.error_expected("`>`");
    if (p.at_punct(',')) p.error_expected("one of `>`, a const expression, lifetime, or type");
    parse_generic_arg(p, args);
    if (!p.at_punct(',')) break;
    p.bump(args);
  }
  if (!p.at_punct('>')) p.error_expected("one of `,`, `:`, `=`, or `>`");
  p.bump(args);
  return args;
}

NodeId grammar::parse_type_bounds(Parser& p) {
  NodeId bounds = p.start(NodeKind::TypeBounds);
  if (!can_begin_bound(p)) return bounds;
  for (;;) {
    p.add(bounds, parse_bound(p));
    if (!p.at_punct('+') || p.at_op("+=")) break;
    p.bump(bounds);
    if (!bound_after_plus(p)) break;
  }
  return bounds;
}

NodeId grammar::parse_lifetime(Parser& p) {
  if (!p.at_lifetime()) p.error_expected("lifetime");
  const Token& name = p.lifetime_name();
  if (name.text != "static" && is_reserved_keyword(name.text))
    p.error_here("lifetimes cannot use keyword names");
  NodeId lt = p.start(NodeKind::Lifetime);
  if (p.at_open(Delimiter::None)) {
    p.bump_tree(lt);  // a `$l:lifetime` fragment, whole
  } else {
    p.bump_n(lt, 2);
  }
  return lt;
}

NodeId grammar::parse_ret_type(Parser& p) { return parse_ret(p, true); }

NodeId grammar::parse_const_fragment(Parser& p) {
  NodeId g = p.start(NodeKind::ExprGroup);
  p.enter(g, Delimiter::None);
  NodeId e = parse_expr(p);
  p.add(g, e);
  p.leave(g);
  // As the compiler takes a fragment there: a literal, `-literal`, block or
  // path.
  e = bare_expr(p.tree(), e);
  NodeKind k = p.tree().kind(e);
  bool ok = k == NodeKind::ExprLit || k == NodeKind::ExprBlock || k == NodeKind::ExprPath ||
            (k == NodeKind::ExprUnary && p.tree()[e].children[0].is_token() &&
             p.tree().token(p.tree()[e].children[0]).is_punct('-') &&
             p.tree().kind(p.tree().nth_node(e, 0)) == NodeKind::ExprLit);
  if (!ok)
    p.error_over("expressions must be enclosed in braces to be used as const generic arguments", g);
  return g;
}

NodeId grammar::parse_paren_args(Parser& p) { return paren_args(p); }

}  // namespace rillow
