// Blocks and statements: `let` (with `else`), expression statements and
// the rules for their `;`, macro statements, items among statements, empty
// statements, and the statements of `$s:stmt` fragments.
//
// Depth: a block takes a level of the parser's limit, and so does an
// invisible group around statements.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "syntax/grammar.hpp"
#include "syntax/grammar_util.hpp"
#include "syntax/parser_impl.hpp"
#include "syntax/precedence.hpp"
#include "syntax/views.hpp"

namespace rillow {
namespace {

using namespace grammar;

void stmt_with_attrs(Parser& p, NodeId list, Attrs attrs, bool in_group);

// A path that may start an expression statement (not a qualified `<T>::` path).
bool at_stmt_path_start(const Parser& p) {
  const Token* t = p.peek();
  if (!t) return false;
  if (t->is_ident())
    return t->text != "_" && (p.at_non_keyword_ident() || is_path_keyword(t->text));
  return at_tok(p, "::");
}

// A statement (or `let`, `s`) that ends in `?` and goes on with an
// expression instead of `;`: rustc reads `c ? a : b` as C's conditional
// (pointing at the expression statement `s`, or at the `?` of a `let`'s
// value), and reports an error it recovers from in what follows the `?`.
RILLOW_COLD void after_question_mark(Parser& p, NodeId s, bool stmt) {
  const Tree& t = p.tree();
  const Token* last = last_token(t, s);
  if (!last || !last->is_punct('?') || !can_begin_expr_at(p, 0) || !p.can_speculate()) return;
  bool ternary = false;
  std::optional<ParseError> err = p.speculate([&] {
    expr_full(p, {});
    if (!at_tok(p, ":")) return;
    p.bump(p.start(NodeKind::ExprPath));
    expr_full(p, {});
    ternary = p.at_end() || p.at_punct(';');
  });
  if (err && err->recovered) throw std::move(*err);
  if (!ternary) return;
  Span at = stmt ? t.first_span(s) : last->span;
  p.error_at("Rust has no ternary operator", at, at, Recovery::Recovered);
}

// rustc's rules for the initializer of `let ... else`.
RILLOW_NOINLINE void check_let_else_init(Parser& p, NodeId init) {
  const Tree& t = p.tree();
  if (t.kind(init) == NodeKind::ExprBinary) {
    std::string op = binary_operator(t, init);
    if (op == "&&" || op == "||")
      p.error_at("a `" + op + "` expression cannot be directly assigned in `let...else`",
                 t.first_span(init), t.last_span(init));
  }
  const Token* last = last_token(t, init);
  if (last && last->is_close() && last->delim == Delimiter::Brace)
    p.error_at("right curly brace `}` before `else` in a `let...else` statement not allowed",
               last->span, last->span);
}

// `let pat [: T] [= init [else { }]];`. In an invisible group (a `$s:stmt`)
// the `;` may be missing at the group's end.
RILLOW_NOINLINE void let_stmt(Parser& p, NodeId list, const Attrs& attrs, bool in_group) {
  NodeId s = start_attrs(p, NodeKind::LetStmt, attrs);
  p.bump(s);  // let
  const char* or_msg = "`let` bindings require top-level or-patterns in parentheses";
  if (at_tok(p, "|")) p.error_here(or_msg);
  NodeId pat = parse_pat_no_top_alt(p);
  if (pat_fragment_is_or(p, pat)) p.error_over(or_msg, pat);
  p.add(s, pat);
  if (at_tok(p, "|")) {
    // rustc reads the rest of the or-pattern and points at all of it.
    NodeId alt = p.wrap(NodeKind::PatOr, pat);
    while (at_tok(p, "|")) {
      p.bump(alt);
      if (p.at_end() || at_tok(p, "=") || at_tok(p, ":") || p.at_punct(';'))
        p.error_at("a trailing `|` is not allowed in an or-pattern", p.tree().last_span(alt),
                   p.tree().last_span(alt));
      p.add(alt, parse_pat_no_top_alt(p));
    }
    p.error_over(or_msg, alt);
  }
  if (p.at_punct(',')) p.error_here("unexpected `,` in pattern", Recovery::Recovered);
  if (at_tok(p, ":")) {
    p.bump(s);
    p.add(s, parse_type(p));
  }
  if (at_tok(p, "==")) p.error_here("unexpected `==`");
  if (at_tok(p, "=")) {
    p.bump(s);
    NodeId init = expr_full(p, {});
    p.add(s, init);
    if (p.at_ident("else")) {
      p.bump(s);
      if (p.at_ident("if")) p.error_here("conditional `else if` is not supported for `let...else`");
      p.add(s, parse_block(p));
      check_let_else_init(p, init);
    }
  }
  if (p.at_punct(';')) {
    p.bump(s);
  } else if (!(in_group && p.at_end())) {
    after_question_mark(p, s, false);
    p.error_missing_semi("`;`");
  }
  p.add(list, s);
}

// Wraps a finished expression statement and applies the `;` rules. A
// statement that is exactly one invisible group (a `$s:stmt` fragment
// holding an expression) ends with the group, as the compiler reads it.
RILLOW_NOINLINE void finish_expr_stmt(Parser& p, NodeId list, NodeId e) {
  NodeId s = p.wrap(NodeKind::ExprStmt, e);
  if (p.at_punct(';')) {
    p.bump(s);
  } else if (!p.at_end() && !block_like(p.tree(), e) && p.tree().kind(e) != NodeKind::ExprGroup) {
    after_question_mark(p, e, true);
    p.error_missing_semi("`;`");
  }
  p.add(list, s);
}

// The rest of a statement expression whose first atom is parsed.
RILLOW_NOINLINE NodeId finish_atom(Parser& p, NodeId atom, Attrs attrs) {
  NodeId e = chain(p, kStmtExpr, atom);
  p.prepend_attrs(e, attrs);
  return assoc_rest(p, kStmtExpr, kPrecJump, e);
}

// Outer attributes with no statement after them: rustc points at the last.
[[noreturn]] RILLOW_COLD void attrs_without_stmt(Parser& p, const Attrs& attrs) {
  Span s = p.tree().first_span(attrs.back());
  p.error_at("expected statement after outer attribute", s, s);
}

// A statement that starts with an invisible group: a StmtGroup when the
// fragment holds statements (`let`, an item, `;`), else an expression
// statement starting with an ExprGroup.
RILLOW_NOINLINE void group_stmt(Parser& p, NodeId list, Attrs attrs) {
  Tree& t = p.tree();
  NodeId g = p.start(NodeKind::StmtGroup);
  bool is_expr = false;
  {
    Parser::DepthGuard guard(p);
    p.enter(g, Delimiter::None);
    Attrs inner = parse_outer_attrs(p);
    if (p.at_end() || p.at_ident("let") || p.at_punct(';') ||
        (!expr_keyword_ahead(p) && at_item_start(p))) {
      p.prepend_attrs(g, attrs);
      stmt_with_attrs(p, g, std::move(inner), true);
      while (!p.at_end()) stmt_with_attrs(p, g, parse_outer_attrs(p), true);
    } else {
      t[g].kind = NodeKind::ExprGroup;
      p.add(g, expr_res(p, {}, std::move(inner)));
      is_expr = true;
    }
    p.leave(g);
  }
  if (!is_expr) {
    p.add(list, g);
    return;
  }
  finish_expr_stmt(p, list, finish_atom(p, g, std::move(attrs)));
}

// An empty statement `;`.
RILLOW_NOINLINE void empty_stmt(Parser& p, NodeId list, const Attrs& attrs) {
  if (!attrs.empty()) attrs_without_stmt(p, attrs);
  NodeId s = p.start(NodeKind::EmptyStmt);
  p.bump(s);
  p.add(list, s);
}

// A statement starting with a path: a macro statement, or an expression.
RILLOW_NOINLINE void path_stmt(Parser& p, NodeId list, Attrs attrs) {
  NodeId path = parse_path(p, PathStyle::Expr);
  if (at_macro_bang(p)) {
    bool brace = p.at_open(Delimiter::Brace, 1);
    NodeId call = parse_macro_call(p, path);
    // With braces it is a statement unless `.` or `?` continues it; otherwise
    // a statement only when `;` or the end follows.
    if ((brace && !at_tok(p, ".") && !p.at_punct('?')) || p.at_punct(';') || p.at_end()) {
      NodeId s = start_attrs(p, NodeKind::MacroStmt, attrs);
      p.add(s, call);
      if (p.at_punct(';')) p.bump(s);
      p.add(list, s);
      return;
    }
    // rustc runs the binary-operator loop over a macro expression statement
    // twice, so after a range another operator still continues it:
    // `m!(x) .. y = z` is `(m!(x) .. y) = z`.
    NodeId e = finish_atom(p, p.wrap(NodeKind::ExprMacro, call), std::move(attrs));
    finish_expr_stmt(p, list, assoc_rest(p, kStmtExpr, kPrecJump, e));
    return;
  }
  NodeId atom = path_atom(p, kStmtExpr, path);
  finish_expr_stmt(p, list, finish_atom(p, atom, std::move(attrs)));
}

// An expression statement.
void expr_stmt(Parser& p, NodeId list, Attrs attrs) {
  finish_expr_stmt(p, list, expr_res(p, kStmtExpr, std::move(attrs)));
}

// Keywords that may follow a visibility at the start of an item.
constexpr std::string_view kItemAfterVis[] = {
    "fn",     "struct", "enum",   "union",  "trait", "impl", "type",  "mod",  "use",
    "extern", "const",  "static", "unsafe", "async", "auto", "macro", "safe",
};

// A `$v:vis` fragment in front of an item: `pub`, `pub(crate)`, ..., or an
// empty one followed by an item keyword.
bool vis_fragment_ahead(const Parser& p) {
  if (!p.at_open(Delimiter::None) || !at_visibility(p)) return false;
  if (p.peek()->partner > 1) return true;
  const Token* next = p.peek(1);
  if (!next || !next->is_ident()) return false;
  for (std::string_view k : kItemAfterVis)
    if (next->text == k) return true;
  return false;
}

// One statement (or item) with its outer attributes parsed, into `list`.
void stmt_with_attrs(Parser& p, NodeId list, Attrs attrs, bool in_group) {
  // An empty group is an empty `$v:vis`, which the compiler passes over:
  // outer attributes before it belong to what follows it (`#[a] $v x;`),
  // and need a statement there. Its delimiters go with the last one's tokens.
  while (!attrs.empty() && p.at_open(Delimiter::None) && p.peek()->partner == 1 &&
         !vis_fragment_ahead(p))
    p.bump_tree(attrs.back());
  bool path_fragment = at_path_fragment(p);
  // A fragment that is only part of a statement: the visibility of an item
  // (`$v fn f() {}`), a label (`$l: loop {}`), a path (`$p { a: 1 }`).
  if (p.at_open(Delimiter::None) && !path_fragment && !p.at_lifetime() && !vis_fragment_ahead(p))
    return group_stmt(p, list, std::move(attrs));
  if (p.at_end()) {
    if (!attrs.empty()) attrs_without_stmt(p, attrs);
    return;
  }
  if (p.at_ident("let")) return let_stmt(p, list, attrs, in_group);
  if (p.at_ident("super") && p.at_ident("let", 1)) p.error_here("`super let` is experimental");
  if (p.at_punct(';')) return empty_stmt(p, list, attrs);
  // `mut x = 1;`, `var x = 1;`, `auto x = 1;`
  if ((p.at_ident("mut") || p.at_ident("var") || p.at_ident("auto")) && p.at_non_keyword_ident(1))
    p.error_here("invalid variable declaration");
  bool expr_kw = expr_keyword_ahead(p);
  if (!expr_kw && at_item_start(p)) return p.add(list, parse_item(p, std::move(attrs)));
  // `const 0`, `static self`: rustc reads an item and wants its name.
  if (!expr_kw && (p.at_ident("const") || p.at_ident("static")))
    return p.add(list, parse_item(p, std::move(attrs)));
  if (!expr_kw && (path_fragment || at_stmt_path_start(p)))
    return path_stmt(p, list, std::move(attrs));
  expr_stmt(p, list, std::move(attrs));
}

}  // namespace

// No `{` where a block must start: rustc parses what is there as a
// statement (to suggest braces around it) and reports an error it recovers
// from in it first.
void grammar::expected_block(Parser& p) {
  if (!p.at_end() && p.can_speculate()) {
    std::optional<ParseError> err = p.speculate([&] {
      NodeId list = p.start(NodeKind::StmtList);
      stmt_with_attrs(p, list, parse_outer_attrs(p), false);
    });
    if (err && err->recovered) throw std::move(*err);
  }
  p.error_expected("`{`");
}

// ===========================================================================
// The rules of this file declared in grammar.hpp

void grammar::parse_stmts_into(Parser& p, NodeId list) {
  while (!p.at_end()) stmt_with_attrs(p, list, parse_outer_attrs(p), false);
}

NodeId grammar::parse_block(Parser& p) {
  Parser::DepthGuard guard(p);
  NodeId b = p.start(NodeKind::Block);
  bool fragment = p.at_open(Delimiter::None) && at_block_start(p);
  if (fragment) p.enter(b, Delimiter::None);
  if (!p.at_open(Delimiter::Brace)) expected_block(p);
  p.enter(b, Delimiter::Brace);
  parse_inner_attrs(p, b);
  parse_stmts_into(p, b);
  p.leave(b);
  if (fragment) p.leave(b);
  return b;
}

}  // namespace rillow
