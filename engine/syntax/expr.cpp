// Expressions and labels (statements are in stmt.cpp, attributes in attr.cpp).
//
// Expressions are parsed the way rustc parses them: atoms (`bottom`), postfix
// chains (`chain`), prefix operators (`prefix`) and binary operators by
// precedence climbing over the binding-power table of syntax/precedence.hpp
// (`assoc`).
// Context travels down as a small set of restriction bits. Multi-character
// operators are recognised as rustc glues proc-macro punctuation: a run of
// Joint puncts that together form one of its tokens (`op_at`), so `a < -b` is
// a comparison while a joint `<-` is rejected, and `&&x` is two borrows.
//
// Depth: every full expression and block takes a level of the parser's
// limit, and so does every other construct that nests in the source. A chain
// that is flat in the source is parsed by a loop and takes none per link,
// however deep its tree: binary operators (`a + b + c`, and right to left
// `a = b = c`), casts, postfix operators (`x.f()?[0].g`), prefix operators
// (`!!x`, `- -x`, `&&x`) and `else if`.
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

// Identifiers that are keywords yet can begin an expression.
constexpr std::string_view kExprKeywords[] = {
    "async", "do",    "box",  "break",  "const", "continue", "false", "for",   "gen",
    "if",    "let",   "loop", "match",  "move",  "return",   "true",  "try",   "unsafe",
    "while", "yield", "safe", "static", "self",  "Self",     "super", "crate",
};

bool is_raw(std::string_view s) { return s.size() > 2 && s[0] == 'r' && s[1] == '#'; }

}  // namespace

// rustc's Token::can_begin_expr at tree offset `n`.
bool grammar::can_begin_expr_at(const Parser& p, size_t n) {
  const Token* t = p.peek(n);
  if (!t) return false;
  switch (t->kind) {
    case TokenKind::Literal:
    case TokenKind::Open:
      return true;
    case TokenKind::Close:
      return false;
    case TokenKind::Ident: {
      if (t->text == "_") return false;
      if (is_raw(t->text) || !is_reserved_keyword(t->text)) return true;
      for (std::string_view k : kExprKeywords)
        if (k == t->text) return true;
      return false;
    }
    case TokenKind::Punct: {
      if (p.at_lifetime(n)) return true;
      return punct_begins_expr(op_at(p, n).view());
    }
  }
  return false;
}

// `{`, or an invisible group holding exactly one brace group (a `$b:block`).
bool grammar::at_block_start(const Parser& p, size_t n) { return p.at_block(n); }

// An invisible group holding a path (a `$p:path` capture) that is followed by
// `{` or `!` (the path of a struct literal or a macro invocation), or whose
// path has generic arguments written as in a type (`S<u8>`), which no
// expression can be.
bool grammar::at_path_fragment(const Parser& p) {
  bool type_generics = false;
  if (!at_path_group(p, 0, &type_generics)) return false;
  const Token* next = p.peek(1);
  return type_generics || (next && (next->is_open(Delimiter::Brace) || at_tok(p, "!", 1)));
}

namespace {

// `|`, `||` or `move` at offset `n`: what a closure's head can start with.
bool closure_ahead(const Parser& p, size_t n) {
  OpText op = op_at(p, n);
  return op == "|" || op == "||" || p.at_ident("move", n);
}

// `..`, `..=` or `...` at the cursor.
bool at_range_op(const Parser& p) {
  OpText op = op_at(p);
  return op == ".." || op == "..=" || op == "...";
}

// Whether the brace group at offset `n` starts `{ ident,` or `{ ident:`,
// which cannot be a block: a struct literal where none is allowed.
bool looks_like_struct_body(const Parser& p, size_t n = 0) {
  const Token* open = p.peek(n);
  if (!open || !open->is_open(Delimiter::Brace) || open->partner < 3) return false;
  const Token* a = open + 1;
  const Token* b = open + 2;
  if (!a->is_ident() || !b->is_punct()) return false;
  if (b->ch == ',') return true;
  return b->ch == ':' && !(b->joint() && open->partner > 3 && (open + 3)->is_punct(':'));
}

// `try {`: a try block (2018 and later). A body such as `{ a, b }` can only
// be a 2015 struct literal whose path is the identifier `try`.
bool try_block_ahead(const Parser& p) {
  return p.at_ident("try") && at_block_start(p, 1) && !looks_like_struct_body(p, 1);
}

}  // namespace

// A `!` that is not the start of `!=`: a macro invocation after a path.
bool grammar::at_macro_bang(const Parser& p) { return at_tok(p, "!"); }

// Keyword combinations at a statement start that begin an expression, not an
// item: `unsafe {`, `const {`, `async {`, `async move {`, `try {`, closures.
bool grammar::expr_keyword_ahead(const Parser& p) {
  if (try_block_ahead(p) || (p.at_ident("builtin") && p.at_punct('#', 1))) return true;
  if (p.at_ident("unsafe")) return at_block_start(p, 1);
  if (p.at_ident("const")) return at_block_start(p, 1) || closure_ahead(p, 1);
  if (p.at_ident("static")) return closure_ahead(p, 1);
  if (p.at_ident("move")) return true;
  if (p.at_ident("async"))
    return at_block_start(p, 1) || (p.at_ident("move", 1) && at_block_start(p, 2)) ||
           closure_ahead(p, 1);
  return false;
}

namespace {

// Whether `n` is a comparison `a < b`, `a == b`, ... (not parenthesized).
bool is_comparison(const Tree& t, NodeId n) {
  if (t.kind(n) != NodeKind::ExprBinary) return false;
  const InfixOp* op = infix_op(binary_operator(t, n));
  return op && op->comparison();
}

// A numeric literal's text split as rustc's lexer splits it.
struct NumLit {
  bool is_float = false;
  std::string_view symbol;  // without the suffix
  std::string_view suffix;
};

// Character classes of numeric literals.
bool is_dec_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_dec_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// A character that may continue a literal suffix or identifier.
bool is_ident_char(char c) {
  return is_dec_digit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Splits a numeric literal; false for other literals (strings, chars, ...).
bool split_number(std::string_view s, NumLit& out) {
  if (s.empty() || !is_dec_digit(s[0])) return false;
  size_t i = 0;
  if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
    bool hex = s[1] == 'x';
    i = 2;
    while (i < s.size() && (s[i] == '_' || (hex ? is_hex(s[i]) : is_dec_digit(s[i])))) ++i;
  } else {
    while (i < s.size() && (is_dec_digit(s[i]) || s[i] == '_')) ++i;
    if (i < s.size() && s[i] == '.' &&
        (i + 1 >= s.size() ||
         (s[i + 1] != '.' && !(is_ident_char(s[i + 1]) && !is_dec_digit(s[i + 1]))))) {
      out.is_float = true;
      ++i;
      while (i < s.size() && (is_dec_digit(s[i]) || s[i] == '_')) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      size_t j = i + 1;
      if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
      size_t k = j;
      while (k < s.size() && s[k] == '_') ++k;
      if (k < s.size() && is_dec_digit(s[k])) {
        while (k < s.size() && (is_dec_digit(s[k]) || s[k] == '_')) ++k;
        out.is_float = true;
        i = k;
      }
    }
  }
  out.symbol = s.substr(0, i);
  out.suffix = s.substr(i);
  return true;
}

// A float literal after `.` as tuple indices: `1e2` one, `1.` one and a dot
// still to come, `1.2` two, anything with a sign an error.
enum class FloatIndex { Single, TrailingDot, MiddleDot, Error };

// How the float literal `sym` (without suffix) splits into tuple indices.
FloatIndex classify_float(std::string_view sym) {
  size_t dot = sym.find('.');
  if (sym.find('+') != std::string_view::npos || sym.find('-') != std::string_view::npos)
    return FloatIndex::Error;
  if (dot == std::string_view::npos) return FloatIndex::Single;
  if (dot + 1 == sym.size()) return FloatIndex::TrailingDot;
  return FloatIndex::MiddleDot;
}

NodeId assoc(Parser& p, Restrictions r, int min, Attrs attrs);
NodeId prefix(Parser& p, Restrictions r, Attrs attrs);
RILLOW_NOINLINE NodeId bottom(Parser& p, Restrictions r);
RILLOW_NOINLINE NodeId labeled_body(Parser& p, NodeId label);
RILLOW_NOINLINE NodeId block_expr(Parser& p);
RILLOW_NOINLINE void match_body(Parser& p, NodeId n);
RILLOW_NOINLINE NodeId postfix_match(Parser& p, NodeId n);

}  // namespace

// A new node of kind `k` whose leading children are `attrs`.
NodeId grammar::start_attrs(Parser& p, NodeKind k, const Attrs& attrs) {
  NodeId n = p.start(k);
  for (NodeId a : attrs) p.add(n, a);
  return n;
}

// The last token under `n`, seeing through invisible groups of fragments.
const Token* grammar::last_token(const Tree& t, NodeId n) {
  for (;;) {
    const Node& node = t[n];
    if (node.children.empty()) return nullptr;
    Child c = node.children.back();
    if (c.is_node()) {
      n = c.as_node();
      continue;
    }
    const Token& tok = t.token(c);
    if (tok.is_close() && tok.delim == Delimiter::None && node.kind == NodeKind::ExprGroup) {
      NodeId inner = t.child_of_category(n, NodeCategory::Expr);
      if (inner == kNoNode) return &tok;
      n = inner;
      continue;
    }
    return &tok;
  }
}

// A full expression whose outer attributes are already parsed.
NodeId grammar::expr_res(Parser& p, Restrictions r, Attrs attrs) {
  return assoc(p, r, kPrecJump, std::move(attrs));
}

// A full expression, outer attributes first: `#[a] x + 1`.
NodeId grammar::expr_full(Parser& p, Restrictions r) {
  return expr_res(p, r, parse_outer_attrs(p));
}

namespace {

// ---------------------------------------------------------------------------
// Binary operators

// The binary-level operator at the cursor, or nullptr.
const InfixOp* binop_at(const Parser& p) {
  if (p.at_ident("as")) return infix_op("as");
  OpText op = op_at(p);
  if (op.len == 0) return nullptr;
  return infix_op(op.view());
}

// Whether a range's right-hand side follows: `for i in 0.. {}` has none.
bool range_rhs_ahead(const Parser& p, Restrictions r) {
  if (!can_begin_expr_at(p, 0)) return false;
  return !(p.at_open(Delimiter::Brace) && r.has(kNoStruct));
}

// `..x`, `..=x`, `..`: a range with no start.
RILLOW_NOINLINE NodeId prefix_range(Parser& p, Restrictions r, Attrs attrs) {
  if (!attrs.empty())
    p.error_here("attributes are not allowed on range expressions starting with `..`");
  OpText op = op_at(p);
  if (op == "...") p.error_here("unexpected token: `...`");
  Span at = p.peek()->span;
  NodeId n = p.start(NodeKind::ExprRange);
  p.bump_n(n, op.len);
  if (range_rhs_ahead(p, r)) {
    p.add(n, assoc(p, r, trailing_min_prec(NodeKind::ExprRange), parse_outer_attrs(p)));
  } else if (op == "..=") {
    p.error_at("inclusive range with no end", at, at);
  }
  return n;
}

// `a..b`, `a..`, `a..=b` with `lhs` parsed.
RILLOW_NOINLINE NodeId range_rest(Parser& p, Restrictions r, const InfixOp& op, NodeId lhs) {
  Span at = p.peek()->span;
  NodeId n = p.wrap(NodeKind::ExprRange, lhs);
  p.bump_n(n, op.text.size());
  if (range_rhs_ahead(p, r)) {
    p.add(n, assoc(p, r, trailing_min_prec(NodeKind::ExprRange), parse_outer_attrs(p)));
  } else if (op.text == "..=") {
    p.error_at("inclusive range with no end", at, at);
  }
  return n;
}

// After a failed cast type such as `usize < b`, rustc explains that `<`
// started generic arguments: throws that error when the type at `start` was
// a plain path directly followed by `<` or `<<`.
RILLOW_NOINLINE void explain_cast_generics(Parser& p, TokenIndex start) {
  const TokenStream& ts = p.tree().tokens();
  TokenIndex i = start;
  std::string path;
  auto punct = [&](TokenIndex k, char c) { return k < ts.end_index() && ts[k].is_punct(c); };
  auto colons = [&](TokenIndex k) { return punct(k, ':') && ts[k].joint() && punct(k + 1, ':'); };
  if (colons(i)) {
    path = "::";
    i += 2;
  }
  for (;;) {
    if (i >= ts.end_index() || !ts[i].is_ident()) return;
    path += ts[i].text;
    ++i;
    if (!colons(i)) break;
    path += "::";
    i += 2;
  }
  if (!punct(i, '<')) return;
  bool shift = ts[i].joint() && punct(i + 1, '<');
  if (ts[i].joint() && (punct(i + 1, '=') || punct(i + 1, '-'))) return;
  std::string msg =
      shift ? "`<<` is interpreted as a start of generic arguments for `" + path + "`, not a shift"
            : "`<` is interpreted as a start of generic arguments for `" + path +
                  "`, not a comparison";
  p.error_at(msg, ts[i].span, ts[i].span);
}

// rustc rejects postfix operators straight after a cast type.
RILLOW_NOINLINE void disallow_postfix_after_cast(Parser& p) {
  const char* what = nullptr;
  if (p.at_punct('?')) {
    what = "`?`";
  } else if (at_tok(p, ".")) {
    if (p.at_ident("await", 1))
      what = "`.await`";
    else if (p.at_open(Delimiter::Parenthesis, 2) || at_tok(p, "::", 2))
      what = "a method call";
    else
      what = "a field access";
  } else if (p.at_open(Delimiter::Parenthesis)) {
    what = "a function call";
  } else if (p.at_open(Delimiter::Bracket)) {
    what = "indexing";
  }
  if (what) p.error_here(std::string("cast cannot be followed by ") + what);
}

// `lhs as Type`
// Keywords that begin a type (or name one, or are refused with a message of
// their own there).
bool begins_type(std::string_view s) {
  static constexpr std::string_view kTypeKeywords[] = {
      "fn", "unsafe", "extern", "impl", "dyn", "for", "Self", "self", "super", "crate", "typeof",
  };
  for (std::string_view k : kTypeKeywords)
    if (k == s) return true;
  return false;
}

RILLOW_NOINLINE NodeId cast_rest(Parser& p, NodeId lhs) {
  NodeId n = p.wrap(NodeKind::ExprCast, lhs);
  p.bump(n);  // as
  // A keyword that cannot begin a type is where rustc wants a type's name.
  if (const Token* t = p.peek();
      t && t->is_ident() && is_reserved_keyword(t->text) && !begins_type(t->text))
    p.error_here("expected identifier, found keyword `" + t->text + "`");
  TokenIndex start = p.peek_index();
  // A `<=` or `<<=` after the type is a comparison or an assignment: type
  // paths do not split it to open generic arguments.
  NodeId ty;
  try {
    ty = parse_type_no_bounds(p);
  } catch (ParseError&) {
    explain_cast_generics(p, start);
    throw;
  }
  p.add(n, ty);
  disallow_postfix_after_cast(p);
  return n;
}

// A full or partial expression at binding power `min` and above.
NodeId assoc(Parser& p, Restrictions r, int min, Attrs attrs) {
  Parser::DepthGuard guard(p);
  if (at_range_op(p)) return prefix_range(p, r, std::move(attrs));
  NodeId lhs = prefix(p, r, std::move(attrs));
  return assoc_rest(p, r, min, lhs);
}

// Operators of other languages after an operand, which rustc names:
// `x++`, `x--`, `a <> b`, `a <=> b`, `a === b`, `a !== b`, `a and b`, `a or b`.
RILLOW_COLD void infix_mistakes_at(Parser& p) {
  if (p.at_op("->"))
    p.error_here("`->` is not valid syntax for field accesses and method calls",
                 Recovery::Recovered);
  if (p.at_op("++")) p.error_here("Rust has no postfix increment operator", Recovery::Recovered);
  if (p.at_op("--") && !can_begin_expr_at(p, 2))
    p.error_here("Rust has no postfix decrement operator", Recovery::Recovered);
  // As rustc's lexer forms tokens: `====` is `==` `==`, `<>=` is `<` `>=`.
  static constexpr std::pair<std::string_view, std::string_view> kBad[] = {
      {"<=", ">"}, {"<", ">"}, {"==", "="}, {"!=", "="}};
  for (const auto& [first, second] : kBad) {
    if (op_at(p) == first && op_at(p, first.size()) == second && p.at_op(first) &&
        p.peek(first.size() - 1)->joint())
      p.error_here("invalid comparison operator `" + std::string(first) + std::string(second) + "`",
                   Recovery::Recovered);
  }
  const Token* t = p.peek();
  if (t->is_ident("and")) p.error_here("`and` is not a logical operator", Recovery::Recovered);
  if (t->is_ident("or")) p.error_here("`or` is not a logical operator", Recovery::Recovered);
}

// Checks for infix_mistakes_at without a call on the common path.
inline void infix_mistakes(Parser& p) {
  const Token* t = p.peek();
  if (!t) return;
  if ((t->is_punct() && t->joint() &&
       std::string_view("+-<=!").find(t->ch) != std::string_view::npos) ||
      t->is_ident("and") || t->is_ident("or"))
    infix_mistakes_at(p);
}

// The span of the operator of the ExprBinary `n`.
Span binop_span(const Tree& t, NodeId n) {
  bool seen_lhs = false;
  for (Child c : t[n].children) {
    if (c.is_node()) {
      if (t.kind(c.as_node()) != NodeKind::Attr) seen_lhs = true;
      continue;
    }
    if (seen_lhs) return t.token(c).span;
  }
  return t.first_span(n);
}

// A right-associative operator still waiting for its right operand, such as
// the first `=` of `a = b = c`, with the binding power and restrictions of
// the operand it belongs to.
struct PendingRhs {
  NodeId node;
  Restrictions r;
  int min;
};

}  // namespace

// The binary operators after `lhs`. A left-associative operator's right
// operand binds tighter, so parsing it recurses only as far as there are
// binding powers; a chain of right-associative ones (`a = b = c = ...`) is
// parsed in this loop, each operator waiting on `pending` for its operand.
NodeId grammar::assoc_rest(Parser& p, Restrictions r, int min, NodeId lhs) {
  Tree& t = p.tree();
  if (r.has(kStmtExpr) && block_like(t, lhs)) return lhs;
  std::vector<PendingRhs> pending;
  for (;;) {
    infix_mistakes(p);
    const InfixOp* op = binop_at(p);
    bool operand_done = !op || op->prec < min;
    if (!operand_done) {
      if (op->text == "<-") p.error_here("unexpected token: `<-`");
      if (op->text == "...") p.error_here("unexpected token: `...`");
      if (op->kind == NodeKind::ExprCast) {
        lhs = cast_rest(p, lhs);
        continue;
      }
      if (op->kind == NodeKind::ExprRange) {
        // Nothing but a lower binding power continues a range.
        lhs = range_rest(p, r, *op, lhs);
        operand_done = true;
      }
    }
    if (operand_done) {
      if (pending.empty()) break;
      PendingRhs w = pending.back();
      pending.pop_back();
      p.add(w.node, lhs);
      lhs = w.node;
      r = w.r;
      min = w.min;
      continue;
    }
    if (op->comparison() && is_comparison(t, lhs)) {
      // rustc points at the first operator of the chain.
      Span first = binop_span(t, lhs);
      p.error_at("comparison operators cannot be chained", first, first, Recovery::Recovered);
    }
    NodeId n = p.wrap(op->kind, lhs);  // ExprBinary, ExprAssign or ExprAssignOp
    p.bump_n(n, op->text.size());
    Restrictions rhs_res =
        op->kind == NodeKind::ExprBinary ? r.without(kStmtExpr) : r.only(kNoStruct);
    if (!op->right_assoc()) {
      p.add(n, assoc(p, rhs_res, op->rhs_min(), parse_outer_attrs(p)));
      lhs = n;
      continue;
    }
    // The right operand, as assoc() would parse it at the operator's own
    // binding power, without recursing for it.
    pending.push_back({n, r, min});
    r = rhs_res;
    min = op->rhs_min();
    Attrs attrs = parse_outer_attrs(p);
    if (at_range_op(p)) {
      lhs = prefix_range(p, r, std::move(attrs));
      // A prefix range ends its operand, as in assoc().
      PendingRhs w = pending.back();
      pending.pop_back();
      p.add(w.node, lhs);
      lhs = w.node;
      r = w.r;
      min = w.min;
      continue;
    }
    lhs = prefix(p, r, std::move(attrs));
  }
  return lhs;
}

namespace {

// ---------------------------------------------------------------------------
// Prefix operators

// A prefix operator at the cursor: `!`, `-`, `*` or `&` (the first half of
// `&&`), or 0.
char prefix_op_at(const Parser& p) {
  const Token* t = p.peek();
  if (!t || !t->is_punct()) return 0;
  OpText op = op_at(p);
  if (op == "!" || op == "-" || op == "*") return op.buf[0];
  if (op == "&" || op == "&&") return '&';
  return 0;
}

// `-x`, `!x`, `*x` (`op` is the operator), or a borrow `&x`, `&mut x`,
// `&raw const x`, `&&x`, without its operand.
RILLOW_NOINLINE NodeId unary_head(Parser& p, const Attrs& attrs, char op) {
  if (op != '&') {
    NodeId n = start_attrs(p, NodeKind::ExprUnary, attrs);
    p.bump(n);
    return n;
  }
  // `&&x` is two borrows: take one `&` now, the operand takes the other.
  NodeId n = start_attrs(p, NodeKind::ExprRef, attrs);
  p.bump(n);
  if (p.at_lifetime() && !at_tok(p, ":", p.after_lifetime()))
    p.error_here("borrow expressions cannot be annotated with lifetimes");
  if (p.at_ident("pin") && (p.at_ident("const", 1) || p.at_ident("mut", 1)))
    p.error_here("pinned reference syntax is experimental");
  if (p.at_ident("raw") && (p.at_ident("const", 1) || p.at_ident("mut", 1)))
    p.bump_n(n, 2);
  else if (p.at_ident("mut"))
    p.bump(n);
  return n;
}

// Operators of other languages where an expression starts: `~x`, `++x`,
// `.5` (the `.` before a float literal's fraction).
RILLOW_COLD void prefix_mistakes(Parser& p, const OpText& op) {
  if (op == "~") p.error_here("`~` cannot be used as a unary operator", Recovery::Recovered);
  if (op == "+" && p.at_op("++"))
    p.error_here("Rust has no prefix increment operator", Recovery::Recovered);
  NumLit num;
  const Token* lit = p.peek(1);
  if (op == "." && lit && lit->is_literal() && split_number(lit->text, num) && !num.is_float &&
      num.symbol.find_first_not_of("0123456789_") == std::string_view::npos &&
      (num.suffix.empty() || num.suffix == "f32" || num.suffix == "f64"))
    p.error_here("float literals must have an integer part", Recovery::Recovered);
}

// A prefix operator expression, or a postfix chain over an atom. A run of
// prefix operators (`!!x`, `- - x`, `&&*x`) is parsed in a loop: each
// operator's operand is its own outer attributes, then a prefix expression
// or a `..` range.
NodeId prefix(Parser& p, Restrictions r, Attrs attrs) {
  NodeId top = kNoNode;   // the outermost operator
  NodeId last = kNoNode;  // the innermost operator so far
  for (;;) {
    char op = prefix_op_at(p);
    if (op == 0) break;
    NodeId n = unary_head(p, attrs, op);
    if (last == kNoNode) {
      top = n;
    } else {
      p.add(last, n);
    }
    last = n;
    attrs = parse_outer_attrs(p);
    if (at_range_op(p)) {
      p.add(last, prefix_range(p, r, std::move(attrs)));
      return top;
    }
  }
  if (at_tok(p, "+") && p.at_literal(1))
    p.error_here("leading `+` is not supported", Recovery::Recovered);
  if (const Token* t = p.peek(); t && t->is_punct()) prefix_mistakes(p, op_at(p));
  NodeId e = chain(p, r, bottom(p, r));
  p.prepend_attrs(e, attrs);
  if (last == kNoNode) return e;
  p.add(last, e);
  return top;
}

// ---------------------------------------------------------------------------
// Postfix chains

// `S(a: 1, b)` where the arguments of the call `n` start with `name:`: if
// they parse as a struct literal's fields, rustc names the mix-up.
RILLOW_COLD void struct_fields_in_parens(Parser& p, NodeId n) {
  const Tree& t = p.tree();
  NodeId callee = t.nth_node(n, 0);
  if (t.kind(n) != NodeKind::ExprCall || callee == kNoNode ||
      t.kind(callee) != NodeKind::ExprPath || !p.can_speculate())
    return;
  NodeId scratch = p.start(NodeKind::FieldInit);
  std::optional<ParseError> err = p.speculate([&] {
    while (!p.at_end()) {
      if (!p.at_non_keyword_ident()) p.error_expected("identifier");
      p.bump(scratch);
      if (at_tok(p, ":")) {
        p.bump(scratch);
        expr_full(p, {});
      }
      if (p.at_end()) break;
      if (!p.at_punct(',')) p.error_expected("`,`");
      p.bump(scratch);
    }
  });
  if (err) return;
  Span at = t.first_span(callee);
  p.error_at("invalid `struct` delimiters or `fn` call arguments", at, at, Recovery::Recovered);
}

// `( args )` of a call or method call, into `n`.
RILLOW_NOINLINE void call_args(Parser& p, NodeId n) {
  p.enter(n, Delimiter::Parenthesis);
  if (p.at_non_keyword_ident() && at_tok(p, ":", 1)) struct_fields_in_parens(p, n);
  while (!p.at_end()) {
    p.add(n, expr_full(p, {}));
    if (!p.at_punct(',')) {
      p.recover_missing_comma([&] { expr_full(p, {}); });
      break;
    }
    p.bump(n);
  }
  p.leave(n, "one of `)` or `,`");
}

// What follows a `.`: a field, a tuple index, a method call or `.await`.
// `dot` says whether the `.` is still to be bumped (a trailing-dot float
// such as `1.` in `x.1. 2` supplies it). Sets `pending_dot` when the index
// consumed was such a float.
RILLOW_NOINLINE NodeId dot_suffix(Parser& p, NodeId e, bool dot, bool& pending_dot) {
  Tree& t = p.tree();
  NodeId n = p.wrap(NodeKind::ExprField, e);
  if (dot) p.bump(n);
  const Token* tok = p.peek();
  if (!tok && p.at_end_of_input()) p.error_expected("identifier");
  if (!tok) p.error_here("unexpected token: " + p.describe_current(), Recovery::Recovered);
  if (tok->is_ident()) {
    const TokenText& w = tok->text;
    if (w == "await") {
      t[n].kind = NodeKind::ExprAwait;
      p.bump(n);
      return n;
    }
    if (!is_raw(w)) {
      if (w == "_") p.error_here("expected identifier, found reserved identifier `_`");
      if (w == "use") {
        if (p.at_open(Delimiter::Parenthesis, 1)) {
          p.bump(n);
          p.error_here("incorrect use of `use`");
        }
        p.defer_gate("ergonomic clones are experimental", tok->span);
        p.bump(n);
        return n;
      }
      if (w == "match") return postfix_match(p, n);
      if (is_reserved_keyword(w) && !is_path_keyword(w))
        p.error_here("expected identifier, found keyword `" + w + "`");
    }
    p.bump(n);
    NodeId generics = kNoNode;
    Span args_start;  // where the arguments start, after the `::`
    if (at_tok(p, "::")) {
      if (p.at_punct('<', 2)) {
        args_start = p.peek(2)->span;
        generics = parse_generic_args(p);
        p.add(n, generics);
      } else if (p.at_open(Delimiter::Parenthesis, 2)) {
        // `x.f::(A)()`: refused by rustc only after expansion.
        args_start = p.peek(2)->span;
        generics = parse_paren_args(p);
        p.add(n, generics);
      } else if (p.at_non_keyword_ident(2) && p.at_punct('<', 3)) {
        // `x.collect::Vec<u8>()`
        Span arg = p.peek(2)->span;
        p.error_at("generic parameters without surrounding angle brackets", arg, arg);
      }
    }
    if (p.at_open(Delimiter::Parenthesis)) {
      t[n].kind = NodeKind::ExprMethodCall;
      call_args(p, n);
    } else if (generics != kNoNode) {
      // rustc reports this after the parse, at the arguments: a syntax error
      // after them comes first.
      p.defer_gate("field expressions cannot have generic arguments", args_start);
    }
    return n;
  }
  NumLit num;
  if (tok->is_literal() && split_number(tok->text, num)) {
    std::string text = tok->text.str();
    if (num.is_float) {
      FloatIndex f = classify_float(num.symbol);
      if (f == FloatIndex::Error)
        p.error_here("unexpected token: `" + text + "`", Recovery::Recovered);
      if (f == FloatIndex::TrailingDot) pending_dot = true;
    }
    if (!num.suffix.empty()) p.error_here("suffixes on a tuple index are invalid");
    p.bump(n);
    return n;
  }
  p.error_here("unexpected token: " + p.describe_current(), Recovery::Recovered);
}

// `x.match { arms }` with `x.` in `n` (its gate reported after the parse).
RILLOW_NOINLINE NodeId postfix_match(Parser& p, NodeId n) {
  p.tree()[n].kind = NodeKind::ExprMatch;
  p.defer_gate("postfix match is experimental", p.peek()->span);
  p.bump(n);
  if (!p.at_open(Delimiter::Brace)) p.error_expected("`{`");
  match_body(p, n);
  return n;
}

}  // namespace

// The postfix operators after `e`: `?`, `.f`, `.0`, `.0.1`, `.f()`,
// `.f::<T>()`, `.await`, calls and indexing.
NodeId grammar::chain(Parser& p, Restrictions r, NodeId e) {
  Tree& t = p.tree();
  bool pending_dot = false;
  for (;;) {
    if (!pending_dot && p.at_punct('?')) {
      NodeId n = p.wrap(NodeKind::ExprTry, e);
      p.bump(n);
      e = n;
      continue;
    }
    if (pending_dot || at_tok(p, ".")) {
      bool dot = !pending_dot;
      pending_dot = false;
      e = dot_suffix(p, e, dot, pending_dot);
      continue;
    }
    // At a statement start `match x {} (a)` is two statements.
    if (r.has(kStmtExpr) && block_like(t, e)) return e;
    if (p.at_open(Delimiter::Parenthesis)) {
      NodeId n = p.wrap(NodeKind::ExprCall, e);
      call_args(p, n);
      e = n;
      continue;
    }
    if (p.at_open(Delimiter::Bracket)) {
      NodeId n = p.wrap(NodeKind::ExprIndex, e);
      p.enter(n, Delimiter::Bracket);
      p.add(n, expr_full(p, {}));
      p.leave(n);
      e = n;
      continue;
    }
    return e;
  }
}

namespace {

// ---------------------------------------------------------------------------
// Atoms

// `1`, `"s"`, `true`
RILLOW_NOINLINE NodeId lit_expr(Parser& p) {
  NodeId n = p.start(NodeKind::ExprLit);
  p.bump(n);
  return n;
}

// `Path { field: e, short, 0: e, ..base }` with `path` parsed.
RILLOW_NOINLINE NodeId struct_lit(Parser& p, NodeId path) {
  NodeId n = p.wrap(NodeKind::ExprStruct, path);
  p.enter(n, Delimiter::Brace);
  while (!p.at_end()) {
    if (at_tok(p, "..")) {
      p.bump_n(n, 2);
      if (p.at_end()) break;  // `S { .. }` in a destructuring assignment
      p.add(n, expr_full(p, {}));
      if (p.at_punct(',')) p.error_here("cannot use a comma after the base struct");
      break;
    }
    NodeId f = p.start(NodeKind::FieldInit);
    p.prepend_attrs(f, parse_outer_attrs(p));
    bool colon = at_tok(p, ":", 1);
    const Token* t = p.peek();
    NumLit num;
    if (colon && t->is_literal() && split_number(t->text, num) && !num.is_float) {
      if (!num.suffix.empty()) p.error_here("suffixes on a tuple index are invalid");
    } else if (!p.at_non_keyword_ident() || p.at_ident("_")) {
      p.error_expected("identifier");
    }
    p.bump(f);
    if (colon) {
      p.bump(f);
      p.add(f, expr_full(p, {}));
    }
    p.add(n, f);
    if (p.at_punct(',')) {
      p.bump(n);
      continue;
    }
    if (!p.at_end()) {
      if (colon) p.error_expected("one of `,`, `.`, `?`, `}`, or an operator");
      // rustc names the token after a field's name as it reads.
      const Token* tok = p.peek();
      if (tok->is_ident() || tok->is_literal())
        p.error_here("expected one of `,`, `:`, or `}`, found `" + tok->text + "`");
      p.error_expected("one of `,`, `:`, or `}`");
    }
  }
  p.leave(n, "`}`");
  return n;
}

// `if x { a: 1 } ..`, where no struct literal may stand: rustc reports one
// when the braces parse as its body (`match x { A, B => 1 }` is a match).
RILLOW_COLD void no_struct_lit_here(Parser& p, NodeId path) {
  if (!p.can_speculate() || !p.speculate([&] { struct_lit(p, path); })) {
    Span at = p.tree().first_span(path);
    p.error_at("struct literals are not allowed here", at, at);
  }
}

}  // namespace

// What a parsed path starts: a macro invocation, a struct literal or a path.
NodeId grammar::path_atom(Parser& p, Restrictions r, NodeId path) {
  Tree& t = p.tree();
  const Node& pn = t[path];
  bool qself = !pn.children.empty() && pn.children[0].is_node() &&
               t.kind(pn.children[0].as_node()) == NodeKind::QSelf;
  if (at_macro_bang(p)) {
    if (qself) p.error_here("macros cannot use qualified paths");
    return p.wrap(NodeKind::ExprMacro, parse_macro_call(p, path));
  }
  if (p.at_open(Delimiter::Brace)) {
    if (!r.has(kNoStruct)) {
      if (qself) p.error_here("usage of qualified paths in this context is experimental");
      return struct_lit(p, path);
    }
    if (looks_like_struct_body(p)) no_struct_lit_here(p, path);
  }
  return p.wrap(NodeKind::ExprPath, path);
}

namespace {

// `()`, `(e)`, `(e,)`, `(a, b)`
RILLOW_NOINLINE NodeId paren_expr(Parser& p, Restrictions r) {
  Tree& t = p.tree();
  NodeId n = p.start(NodeKind::ExprParen);
  p.enter(n, Delimiter::Parenthesis);
  Restrictions inner = r.only(kAllowLet);
  if (p.at_end()) {
    t[n].kind = NodeKind::ExprTuple;
    p.leave(n);
    return n;
  }
  p.add(n, expr_full(p, inner));
  if (p.at_punct(',')) {
    t[n].kind = NodeKind::ExprTuple;
    while (p.at_punct(',')) {
      p.bump(n);
      if (p.at_end()) break;
      p.add(n, expr_full(p, inner));
    }
  }
  if (!p.at_end()) p.recover_missing_comma([&] { expr_full(p, inner); });
  p.leave(n, "one of `)` or `,`");
  return n;
}

// `[]`, `[a, b]`, `[x; n]`
RILLOW_NOINLINE NodeId array_expr(Parser& p) {
  NodeId n = p.start(NodeKind::ExprArray);
  p.enter(n, Delimiter::Bracket);
  if (p.at_end()) {
    p.leave(n);
    return n;
  }
  p.add(n, expr_full(p, {}));
  if (p.at_punct(';')) {
    p.bump(n);
    p.add(n, expr_full(p, {}));
    p.leave(n, "`]`");
    return n;
  }
  while (p.at_punct(',')) {
    p.bump(n);
    if (p.at_end()) break;
    p.add(n, expr_full(p, {}));
  }
  p.leave(n, "one of `,`, `;`, or `]`");
  return n;
}

// An invisible group from a macro_rules! `$e:expr` capture.
RILLOW_NOINLINE NodeId group_expr(Parser& p) {
  NodeId g = p.start(NodeKind::ExprGroup);
  p.enter(g, Delimiter::None);
  p.add(g, expr_full(p, {}));
  p.leave(g);
  return g;
}

// A `|` that closes closure parameters (possibly the first half of `||`).
bool at_closure_bar(const Parser& p) {
  OpText op = op_at(p);
  return op == "|" || op == "||";
}

// `|a, b: T|` or `||` -> ClosureParams.
RILLOW_NOINLINE NodeId closure_params(Parser& p) {
  NodeId params = p.start(NodeKind::ClosureParams);
  OpText op = op_at(p);
  if (op == "||") {
    p.bump_n(params, 2);
    return params;
  }
  if (op != "|") p.error_expected("`|`");
  p.bump(params);
  while (!at_closure_bar(p)) {
    if (p.at_end()) p.error_expected("`|`");
    NodeId param = p.start(NodeKind::ClosureParam);
    p.prepend_attrs(param, parse_outer_attrs(p));
    p.add(param, parse_param_pat(p));
    if (at_tok(p, ":")) {
      p.bump(param);
      p.add(param, parse_type(p));
    }
    p.add(params, param);
    if (!p.at_punct(',')) break;
    p.bump(params);
  }
  if (!at_closure_bar(p)) p.error_expected("one of `,`, `:`, or `|`");
  p.bump(params);
  return params;
}

// `-> T { body }` of a closure, into `c`.
RILLOW_NOINLINE void closure_typed_body(Parser& p, NodeId c) {
  p.add(c, parse_ret_type(p));
  if (!at_block_start(p)) p.error_expected("`{`");
  p.add(c, block_expr(p));
}

// `[async] [move] |params| body` or `... |params| -> T { body }`.
RILLOW_NOINLINE NodeId closure_expr(Parser& p, Restrictions r) {
  NodeId c = p.start(NodeKind::ExprClosure);
  if (p.at_ident("async")) p.bump(c);
  if (p.at_ident("move")) p.bump(c);
  p.add(c, closure_params(p));
  if (at_tok(p, "->"))
    closure_typed_body(p, c);
  else
    p.add(c, expr_full(p, r.only(kNoStruct)));
  return c;
}

// The `let` in a condition must be an operand of a top-level `&&` chain:
// rejects `if !let ..`, `if (let ..)`, `if a || let ..` as rustc does.
RILLOW_NOINLINE void check_cond(Parser& p, NodeId cond) {
  const Tree& t = p.tree();
  enum : uint8_t { kOk, kOther, kOr };
  // A node to check, why a `let` in it is refused, and the `||` it is under.
  struct Item {
    NodeId n;
    uint8_t why;
    Span or_span;
  };
  std::vector<Item> stack;
  stack.push_back({cond, kOk, Span{}});
  while (!stack.empty()) {
    Item item = stack.back();
    NodeId n = item.n;
    uint8_t why = item.why;
    stack.pop_back();
    NodeKind k = t.kind(n);
    if (k == NodeKind::ExprLet) {
      // rustc points at the `||` (the nearest one around the `let`).
      if (why == kOr)
        p.error_at("`||` operators are not supported in let chain conditions", item.or_span,
                   item.or_span);
      if (why != kOk) {
        Span s = t.first_span(n);
        p.error_at("expected expression, found `let` statement", s, s);
      }
      continue;
    }
    uint8_t next = kOther;
    Span or_span = item.or_span;
    switch (k) {
      case NodeKind::ExprBinary: {
        std::string op = binary_operator(t, n);
        if (op == "&&") {
          next = why;
        } else if (op == "||") {
          next = why == kOther ? kOther : kOr;
          if (next == kOr) or_span = binop_span(t, n);
        }
        break;
      }
      case NodeKind::ExprUnary:
      case NodeKind::ExprRef:
      case NodeKind::ExprCast:
      case NodeKind::ExprRange:
      case NodeKind::ExprAssign:
      case NodeKind::ExprAssignOp:
      case NodeKind::ExprParen:
      case NodeKind::ExprTuple:
      case NodeKind::ExprTry:
      case NodeKind::ExprField:
      case NodeKind::ExprIndex:
      case NodeKind::ExprCall:
      case NodeKind::ExprMethodCall:
      case NodeKind::ExprAwait:
        break;
      default:
        continue;  // parsed with fresh restrictions: no `let` inside
    }
    const auto& kids = t[n].children;
    for (size_t i = kids.size(); i-- > 0;) {
      Child c = kids[i];
      if (c.is_node() && is_expr(t.kind(c.as_node())))
        stack.push_back({c.as_node(), next, or_span});
    }
  }
}

// The condition of `if` / `while`: struct literals excluded, let chains allowed.
RILLOW_NOINLINE NodeId cond_expr(Parser& p) {
  NodeId c = expr_res(p, kNoStruct | kAllowLet, parse_outer_attrs(p));
  check_cond(p, c);
  return c;
}

// `let Pat = scrutinee` inside a condition.
RILLOW_NOINLINE NodeId let_expr(Parser& p, Restrictions r) {
  if (!r.has(kAllowLet))
    p.error_here("expected expression, found `let` statement", Recovery::Recovered);
  NodeId n = p.start(NodeKind::ExprLet);
  p.bump(n);
  p.add(n, parse_pat(p));
  if (!at_tok(p, "=")) p.error_expected("`=`");
  p.bump(n);
  // No `let` inside the scrutinee: `if let a = let b = c` is rejected.
  p.add(n,
        assoc(p, r.without(kAllowLet), trailing_min_prec(NodeKind::ExprLet), parse_outer_attrs(p)));
  return n;
}

// rustc rejects attributes before the block of an `if` or `else` branch.
void no_branch_attrs(Parser& p) {
  if (p.at_punct('#')) p.error_here("outer attributes are not allowed on `if` and `else` branches");
}

// Whether the condition `cond` ends in a plain block (`x < { 1 }`), which
// rustc then takes for the missing block of its `if`.
bool ends_in_block(const Tree& t, NodeId cond) {
  if (t.kind(cond) != NodeKind::ExprBinary) return false;
  NodeId rhs = kNoNode;
  for (size_t i = 0; t.nth_node(cond, i) != kNoNode; ++i) rhs = t.nth_node(cond, i);
  return rhs != kNoNode && t.kind(rhs) == NodeKind::ExprBlock &&
         t.child_of_kind(rhs, NodeKind::Label) == kNoNode && !t.has_keyword(rhs, "async") &&
         !t.has_keyword(rhs, "const") && !t.has_keyword(rhs, "gen");
}

// `if cond { } [else if .. | else { }]`. Each `else if` is an ExprIf inside
// the one before; the chain is parsed in a loop.
RILLOW_NOINLINE NodeId if_expr(Parser& p) {
  Parser::DepthGuard guard(p);
  NodeId top = kNoNode;
  NodeId prev = kNoNode;  // the `if` whose `else` holds the next one
  for (;;) {
    NodeId n = p.start(NodeKind::ExprIf);
    if (prev == kNoNode) {
      top = n;
    } else {
      p.add(prev, n);
    }
    Span at = p.peek()->span;
    p.bump(n);  // if
    NodeId cond = cond_expr(p);
    p.add(n, cond);
    no_branch_attrs(p);
    if (p.at_ident("else") || (!at_block_start(p) && ends_in_block(p.tree(), cond)))
      p.error_at("this `if` expression is missing a block after the condition", at, at);
    if (!at_block_start(p)) expected_block(p);
    p.add(n, parse_block(p));
    if (!p.at_ident("else")) return top;
    p.bump(n);
    no_branch_attrs(p);
    if (p.at_ident("if")) {
      prev = n;
      continue;
    }
    if (!at_block_start(p)) expected_block(p);
    p.add(n, p.wrap(NodeKind::ExprBlock, parse_block(p)));
    return top;
  }
}

// A loop node of kind `k` with its optional label and keyword bumped.
NodeId loop_head(Parser& p, NodeKind k, NodeId label) {
  NodeId n = p.start(k);
  if (label != kNoNode) p.add(n, label);
  p.bump(n);
  return n;
}

// `[label] while cond { }`
RILLOW_NOINLINE NodeId while_expr(Parser& p, NodeId label) {
  NodeId n = loop_head(p, NodeKind::ExprWhile, label);
  p.add(n, cond_expr(p));
  p.add(n, parse_block(p));
  return n;
}

// `[label] loop { }`
RILLOW_NOINLINE NodeId loop_expr(Parser& p, NodeId label) {
  NodeId n = loop_head(p, NodeKind::ExprLoop, label);
  p.add(n, parse_block(p));
  return n;
}

// `[label] for pat in expr { }`, `[label] for await pat in stream { }`
RILLOW_NOINLINE NodeId for_loop_expr(Parser& p, NodeId label) {
  if (p.at_punct('<', 1)) p.error_here("`for<...>` binders for closures are experimental");
  // 2015 code may name a binding `await`: `for await in s`.
  bool is_await = p.at_ident("await", 1) && !p.at_ident("in", 2);
  NodeId n = loop_head(p, NodeKind::ExprFor, label);
  if (is_await) p.bump(n);
  p.add(n, parse_pat(p));
  // rustc points at a `=` written for `in`, else just after the pattern.
  if (at_tok(p, "=")) p.error_here("missing `in` in `for` loop");
  if (!p.at_ident("in")) p.error_after_previous("missing `in` in `for` loop");
  p.bump(n);
  p.add(n, expr_res(p, kNoStruct, parse_outer_attrs(p)));
  p.add(n, parse_block(p));
  return n;
}

// Whether a `=>` follows at this level before the next `,`.
bool arrow_before_comma(const Parser& p, size_t n = 0) {
  for (;; ++n) {
    if (p.at_end() && n == 0) return false;
    const Token* t = p.peek(n);
    if (!t || t->is_punct(',')) return false;
    if (at_tok(p, "=>", n)) return true;
  }
}

// A match arm that ends after its pattern (or guard), at `,` or the end.
RILLOW_COLD void arm_without_body(Parser& p, Span arm_start) {
  // `A, B => 1`: the `,` reads as part of the pattern.
  if (p.at_punct(',') && arrow_before_comma(p, 1)) p.error_here("unexpected `,` in pattern");
  p.error_at("`match` arm with no body", arm_start, arm_start);
}

// `attrs pat [if guard] => body [,]`
RILLOW_NOINLINE NodeId match_arm(Parser& p) {
  NodeId arm = p.start(NodeKind::MatchArm);
  p.prepend_attrs(arm, parse_outer_attrs(p));
  Span arm_start = p.peek() ? p.peek()->span : Span{};
  p.add(arm, parse_pat(p));
  if (p.at_end() || p.at_punct(',')) arm_without_body(p, arm_start);
  if (p.at_ident("if")) {
    p.bump(arm);
    NodeId guard = expr_res(p, kAllowLet, parse_outer_attrs(p));
    check_cond(p, guard);
    p.add(arm, guard);
    if (p.at_end() || p.at_punct(',')) arm_without_body(p, arm_start);
  }
  if (!at_tok(p, "=>")) p.error_expected("one of `=>`, `if`, or `|`");
  p.bump_n(arm, 2);
  NodeId body = expr_res(p, kStmtExpr, parse_outer_attrs(p));
  p.add(arm, body);
  if (p.at_punct(',')) {
    p.bump(arm);
  } else if (!p.at_end() && !block_like(p.tree(), body)) {
    // Another arm follows (`A => 1 B => 2`), or the body goes on wrongly.
    if (!at_tok(p, "=>") && arrow_before_comma(p))
      p.error_after_previous("expected `,` following `match` arm");
    p.error_expected("one of `,`, `.`, `?`, `}`, or an operator");
  }
  return arm;
}

// `match scrutinee { inner-attrs arms }`
RILLOW_NOINLINE NodeId match_expr(Parser& p) {
  NodeId n = p.start(NodeKind::ExprMatch);
  p.bump(n);
  p.add(n, expr_res(p, kNoStruct, parse_outer_attrs(p)));
  if (!p.at_open(Delimiter::Brace)) p.error_expected("`{`");
  match_body(p, n);
  return n;
}

// `{ inner-attrs arms }` of a match, into `n`.
RILLOW_NOINLINE void match_body(Parser& p, NodeId n) {
  p.enter(n, Delimiter::Brace);
  parse_inner_attrs(p, n);
  while (!p.at_end()) p.add(n, match_arm(p));
  p.leave(n);
}

// Rejects `'fn:` and `'_:`, as rustc does.
RILLOW_NOINLINE void check_label_name(Parser& p) {
  const Token& name = p.lifetime_name();
  if (!is_raw(name.text) && (name.text == "_" || is_reserved_keyword(name.text)))
    p.error_here("labels cannot use keyword names");
}

// `'a: loop {}`, `'a: {}`: a label and what it labels.
RILLOW_NOINLINE NodeId labeled_expr(Parser& p) {
  check_label_name(p);
  size_t after = p.after_lifetime();
  if (!at_tok(p, ":", after)) {
    if (p.at_ident("while", after) || p.at_ident("for", after) || p.at_ident("loop", after) ||
        at_block_start(p, after))
      p.error_here("labeled expression must be followed by `:`");
    // Point the error at what follows the lifetime, as after a label.
    parse_lifetime(p);
    p.error_here("expected `while`, `for`, `loop` or `{` after a label", Recovery::Recovered);
  }
  return labeled_body(p, parse_label(p));
}

// What a parsed label `label` labels: a loop or a block.
RILLOW_NOINLINE NodeId labeled_body(Parser& p, NodeId label) {
  if (p.at_ident("while")) return while_expr(p, label);
  if (p.at_ident("for")) return for_loop_expr(p, label);
  if (p.at_ident("loop")) return loop_expr(p, label);
  if (at_block_start(p)) {
    NodeId b = p.start(NodeKind::ExprBlock);
    p.add(b, label);
    p.add(b, parse_block(p));
    return b;
  }
  p.error_here("expected `while`, `for`, `loop` or `{` after a label");
}

// `break ['a] [value]`
RILLOW_NOINLINE NodeId break_expr(Parser& p, Restrictions r) {
  NodeId n = p.start(NodeKind::ExprBreak);
  p.bump(n);
  if (p.at_lifetime()) {
    check_label_name(p);
    if (at_tok(p, ":", p.after_lifetime()))
      p.error_here(
          "parentheses are required around this expression to avoid confusion with a labeled "
          "break expression");
    p.add(n, parse_lifetime(p));
  }
  if (p.at_open(Delimiter::Brace) && r.has(kNoStruct)) return n;
  if (can_begin_expr_at(p, 0)) p.add(n, expr_full(p, {}));
  return n;
}

// `return [value]`, with the keyword at the cursor.
RILLOW_NOINLINE NodeId return_expr(Parser& p) {
  NodeId n = p.start(NodeKind::ExprReturn);
  p.bump(n);
  if (can_begin_expr_at(p, 0)) p.add(n, expr_full(p, {}));
  return n;
}

// `yield [value]`
RILLOW_NOINLINE NodeId yield_expr(Parser& p, const Attrs& attrs) {
  NodeId n = start_attrs(p, NodeKind::ExprYield, attrs);
  p.expect_ident(n, "yield");
  if (can_begin_expr_at(p, 0)) p.add(n, expr_full(p, {}));
  return n;
}

// `kw { }` for `unsafe`, `const` and `try` blocks.
RILLOW_NOINLINE NodeId keyword_block(Parser& p, NodeKind k) {
  NodeId n = p.start(k);
  p.bump(n);
  p.add(n, parse_block(p));
  return n;
}

// `_` (the left side of a destructuring assignment).
RILLOW_NOINLINE NodeId underscore_expr(Parser& p) {
  NodeId n = p.start(NodeKind::ExprUnderscore);
  p.bump(n);
  return n;
}

// `continue ['a]`
RILLOW_NOINLINE NodeId continue_expr(Parser& p) {
  NodeId n = p.start(NodeKind::ExprContinue);
  p.bump(n);
  if (p.at_lifetime()) {
    check_label_name(p);
    p.add(n, parse_lifetime(p));
  } else if (p.peek() && p.peek()->is_ident()) {
    // rustc reads `continue name` (even `continue else`) as a label missing its `'`.
    p.error_here("expected a label, found an identifier");
  }
  return n;
}

// `async [move] { }`
RILLOW_NOINLINE NodeId async_block(Parser& p) {
  NodeId n = p.start(NodeKind::ExprAsync);
  p.bump(n);
  if (p.at_ident("move")) p.bump(n);
  p.add(n, parse_block(p));
  return n;
}

// A block used as an expression.
RILLOW_NOINLINE NodeId block_expr(Parser& p) { return p.wrap(NodeKind::ExprBlock, parse_block(p)); }

// A path and what it starts (a struct literal, a macro invocation).
RILLOW_NOINLINE NodeId path_expr(Parser& p, Restrictions r) {
  return path_atom(p, r, parse_path(p, PathStyle::Expr));
}

// `static || ..` (a coroutine) or `become f()` (`operand`: an expression
// follows the keyword, else a closure does): parsed, with the gate reported
// after the parse.
RILLOW_NOINLINE NodeId gated_prefix(Parser& p, Restrictions r, const char* gate, bool operand) {
  p.defer_gate(gate, p.peek()->span);
  NodeId n = p.start(operand ? NodeKind::ExprReturn : NodeKind::ExprClosure);
  p.bump(n);
  p.add(n, operand ? expr_full(p, {}) : closure_expr(p, r));
  return n;
}

// `box x`: rustc parses the operand, then reports the removed syntax.
RILLOW_NOINLINE NodeId box_expr(Parser& p, Restrictions r) {
  Parser::DepthGuard guard(p);  // `box box box ..` recurses
  Span at = p.peek()->span;
  NodeId n = p.start(NodeKind::ExprUnary);
  p.bump(n);
  Attrs attrs = parse_outer_attrs(p);
  p.add(n, at_range_op(p) ? prefix_range(p, r, std::move(attrs)) : prefix(p, r, std::move(attrs)));
  p.error_at("`box_syntax` has been removed", at, at, Recovery::Recovered);
}

// An atom: literal, path, struct literal, macro, group, block, closure,
// control flow, `let` (in conditions), `_`. Only dispatches, so that its
// frame, which every nesting level passes through, stays small.
RILLOW_NOINLINE NodeId bottom(Parser& p, Restrictions r) {
  const Token* t = p.peek();
  if (!t) p.error_expected("expression");
  switch (t->kind) {
    case TokenKind::Literal:
      return lit_expr(p);
    case TokenKind::Open:
      switch (t->delim) {
        case Delimiter::Parenthesis:
          return paren_expr(p, r);
        case Delimiter::Brace:
          // `{ a: 1 }`, `{ a, b }`: a struct literal without its path.
          if (looks_like_struct_body(p))
            p.error_here("struct literal body without path", Recovery::Recovered);
          return block_expr(p);
        case Delimiter::Bracket:
          return array_expr(p);
        case Delimiter::None:
          if (p.at_lifetime()) return labeled_expr(p);  // `$l: loop {}`
          return at_path_fragment(p) ? path_expr(p, r) : group_expr(p);
      }
      break;
    case TokenKind::Punct: {
      if (p.at_lifetime()) return labeled_expr(p);
      OpText op = op_at(p);
      if (op == "|" || op == "||") return closure_expr(p, r);
      if (op == "::" || op == "<" || op == "<<") return path_expr(p, r);
      break;
    }
    case TokenKind::Ident:
      break;
    case TokenKind::Close:
      break;
  }
  if (!t->is_ident()) p.error_expected("expression");
  std::string_view w = t->text;
  if (is_raw(w)) return path_expr(p, r);
  if (w == "true" || w == "false") return lit_expr(p);
  if (w == "_") return underscore_expr(p);
  if (w == "if") return if_expr(p);
  if (w == "match") return match_expr(p);
  if (w == "loop") return loop_expr(p, kNoNode);
  if (w == "while") return while_expr(p, kNoNode);
  if (w == "for") return for_loop_expr(p, kNoNode);
  if (w == "unsafe") return keyword_block(p, NodeKind::ExprUnsafe);
  if (try_block_ahead(p)) return keyword_block(p, NodeKind::ExprTryBlock);
  if (w == "const") {
    if (at_block_start(p, 1)) return keyword_block(p, NodeKind::ExprConst);
    if (closure_ahead(p, 1)) p.error_here("const closures are experimental");
    p.error_expected("expression");
  }
  if (w == "async") {
    if (at_block_start(p, 1) || (p.at_ident("move", 1) && at_block_start(p, 2)))
      return async_block(p);
    if (closure_ahead(p, 1)) return closure_expr(p, r);
  }
  if (w == "move" && p.at_ident("async", 1))
    p.error_here("the order of `move` and `async` is incorrect");
  if (w == "move") return closure_expr(p, r);
  if (w == "static" && (closure_ahead(p, 1) || p.at_ident("async", 1)))
    return gated_prefix(p, r, "coroutine syntax is experimental", false);
  if (w == "static") {
    // rustc reads a static closure, and wants its rest.
    p.bump(p.start(NodeKind::ExprClosure));
    p.error_expected("one of `async`, `move`, `use`, `|`, or `||`");
  }
  if (w == "return") return return_expr(p);
  if (w == "become") return gated_prefix(p, r, "`become` expression is experimental", true);
  if (w == "yield") return yield_expr(p, {});
  if (w == "break") return break_expr(p, r);
  if (w == "continue") return continue_expr(p);
  if (w == "let") return let_expr(p, r);
  if (w == "box") return box_expr(p, r);
  if (w == "do" && p.at_ident("yeet", 1)) p.error_here("`do yeet` expression is experimental");
  if (w == "use" && (closure_ahead(p, 1) || p.at_ident("async", 1)))
    p.error_here("ergonomic clones are experimental");
  if (w == "use") {
    // rustc reads the start of a `use` closure.
    NodeId n = p.start(NodeKind::ExprPath);
    p.bump(n);
    p.error_expected("one of `async`, `|`, or `||`");
  }
  if (w == "builtin" && p.at_punct('#', 1)) {
    const Token* name = p.peek(2);
    if (!name || !name->is_ident()) {
      NodeId skipped = p.start(NodeKind::ExprPath);
      p.bump_n(skipped, 2);
      p.error_here("expected identifier after `builtin #`");
    }
    p.error_here("`builtin #` syntax is unstable");
  }
  if (!is_reserved_keyword(w) || is_path_keyword(w)) return path_expr(p, r);
  p.error_expected("expression");
}

}  // namespace

// ===========================================================================
// The rules of this file declared in grammar.hpp

NodeId grammar::parse_expr(Parser& p, Restrictions r) {
  return expr_res(p, r, parse_outer_attrs(p));
}

NodeId grammar::parse_yield_expr(Parser& p, std::vector<NodeId> attrs) {
  return yield_expr(p, attrs);
}

NodeId grammar::parse_label(Parser& p) {
  if (!p.at_lifetime()) p.error_expected("label");
  check_label_name(p);
  NodeId l = p.start(NodeKind::Label);
  if (p.at_open(Delimiter::None)) {
    p.bump_tree(l);  // a `$l:lifetime` fragment, whole
  } else {
    p.bump_n(l, 2);
  }
  if (!at_tok(p, ":")) p.error_expected("`:`");
  p.bump(l);
  return l;
}

NodeId grammar::parse_lit_expr(Parser& p) {
  if (at_tok(p, "-") && p.at_literal(1)) {
    NodeId n = p.start(NodeKind::ExprUnary);
    p.bump(n);
    p.add(n, lit_expr(p));
    return n;
  }
  if (p.at_literal() || p.at_ident("true") || p.at_ident("false")) return lit_expr(p);
  p.error_expected("literal");
}

NodeId grammar::parse_block_expr(Parser& p) {
  if (at_block_start(p)) return p.wrap(NodeKind::ExprBlock, parse_block(p));
  return parse_lit_expr(p);
}

}  // namespace rillow
