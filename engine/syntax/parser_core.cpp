// Cursor, errors, depth accounting and the public entry points.
#include <optional>
#include <string>
#include <utility>

#include "syntax/grammar.hpp"
#include "syntax/grammar_util.hpp"
#include "syntax/parser_impl.hpp"
#include "test_hooks.hpp"

namespace rillow {

bool is_reserved_keyword(std::string_view s) {
  // Strict and reserved keywords of every edition, minus the 2018+ ones
  // (`async`, `await`, `dyn`, `try`) and `gen`, which are handled in context
  // so that code from any edition parses. Grouped by length: the parser asks
  // this of nearly every identifier it meets, so each is compared with the
  // few keywords of its length only.
  static constexpr std::string_view kKeywords[] = {
      // 2
      "as", "do", "fn", "if", "in",
      // 3
      "box", "for", "let", "mod", "mut", "pub", "ref", "use",
      // 4
      "else", "enum", "impl", "loop", "move", "priv", "self", "Self", "true", "type",
      // 5
      "break", "const", "crate", "false", "final", "macro", "match", "super", "trait",
      "where", "while", "yield",
      // 6
      "become", "extern", "return", "static", "struct", "typeof", "unsafe",
      // 7
      "unsized", "virtual",
      // 8
      "abstract", "continue", "override",
  };
  // Where each length's keywords start in kKeywords, for lengths 2 to 9.
  static constexpr unsigned char kStart[] = {0, 5, 13, 23, 35, 42, 44, 47};
  size_t n = s.size();
  if (n < 2 || n > 8) return false;
  for (size_t i = kStart[n - 2]; i < kStart[n - 1]; ++i)
    if (kKeywords[i][0] == s[0] && kKeywords[i] == s) return true;
  return false;
}

Parser::Parser(Tree& tree, TokenIndex begin, TokenIndex end, InputEnd input_end)
    : tree_(tree),
      begin_(begin),
      pos_(begin),
      end_(end),
      input_end_(input_end),
      speculation_budget_(2 * static_cast<int64_t>(end - begin) + 4096) {}

const Token* Parser::peek(size_t n) const {
  TokenIndex i = peek_index(n);
  return i < end_ ? &tree_.tokens()[i] : nullptr;
}

bool Parser::at_ident(std::string_view s, size_t n) const {
  const Token* t = peek(n);
  return t && t->is_ident(s);
}

bool Parser::at_non_keyword_ident(size_t n) const {
  const Token* t = peek(n);
  if (!t || !t->is_ident()) return false;
  if (t->text.size() > 2 && t->text[0] == 'r' && t->text[1] == '#') return true;
  return !is_reserved_keyword(t->text);
}

bool Parser::at_punct(char c, size_t n) const {
  const Token* t = peek(n);
  return t && t->is_punct(c);
}

bool Parser::at_op(std::string_view op, size_t n) const {
  TokenIndex i = peek_index(n);
  for (size_t k = 0; k < op.size(); ++k, ++i) {
    if (i >= end_) return false;
    const Token& t = tree_.tokens()[i];
    if (!t.is_punct(op[k])) return false;
    if (k + 1 < op.size() && t.spacing != Spacing::Joint) return false;
  }
  return true;
}

bool Parser::at_open(Delimiter d, size_t n) const {
  const Token* t = peek(n);
  return t && t->is_open(d);
}

bool Parser::at_literal(size_t n) const {
  const Token* t = peek(n);
  return t && t->is_literal();
}

namespace {

// How many invisible groups a fragment holding one lifetime or literal may be
// wrapped in (one per macro that forwarded it as a fragment of its own); the
// bound keeps the look-ahead constant inside deep runs of invisible groups.
constexpr int kMaxFragmentWrapping = 8;

// The index of the `'` of the lifetime starting at flat index `i` of `ts`
// (seeing through invisible groups that hold only it), or `end` if none
// starts there before `end`.
TokenIndex lifetime_quote(const TokenStream& ts, TokenIndex i, TokenIndex end) {
  TokenIndex limit = end;
  TokenIndex outer_close = end;  // the Close of the outermost fragment, if any
  for (int wraps = 0; i < limit && ts[i].is_open(Delimiter::None); ++wraps) {
    if (wraps == kMaxFragmentWrapping) return end;
    limit = i + ts[i].partner;
    if (outer_close == end) outer_close = limit;
    ++i;
  }
  if (i + 1 >= limit) return end;
  const Token& q = ts[i];
  if (!q.is_punct('\'') || q.spacing != Spacing::Joint || !ts[i + 1].is_ident()) return end;
  // Inside fragments: the lifetime and nothing else.
  if (outer_close != end)
    for (TokenIndex k = i + 2; k < outer_close; ++k)
      if (!ts[k].is_close()) return end;
  return i;
}

}  // namespace

bool Parser::at_lifetime(size_t n) const {
  TokenIndex i = peek_index(n);
  return lifetime_quote(tree_.tokens(), i, end_) != end_;
}

size_t Parser::after_lifetime(size_t n) const {
  return peek(n) && peek(n)->is_open(Delimiter::None) ? n + 1 : n + 2;
}

const Token& Parser::lifetime_name(size_t n) const {
  return tree_.tokens()[lifetime_quote(tree_.tokens(), peek_index(n), end_) + 1];
}

bool Parser::at_abi_literal(size_t n) const {
  const Token* t = peek(n);
  for (int wraps = 0; t && t->is_open(Delimiter::None) && t->partner >= 2; ++wraps) {
    if (wraps == kMaxFragmentWrapping) return false;
    const Token* inner = t + 1;  // a group's tokens are contiguous
    // Exactly one token tree inside.
    size_t len = inner->is_open() ? inner->partner + 1u : 1u;
    if (len + 1 != t->partner) return false;
    t = inner;
  }
  return t && t->is_literal() && !t->text.empty() && (t->text[0] == '"' || t->text[0] == 'r');
}

bool Parser::at_block(size_t n) const {
  const Token* t = peek(n);
  if (!t || !t->is_open()) return false;
  if (t->delim == Delimiter::Brace) return true;
  if (t->delim != Delimiter::None) return false;
  const Token* inner = t + 1;  // a group's tokens are contiguous
  return inner->is_open(Delimiter::Brace) && inner->partner + 1 == t->partner - 1;
}

void Parser::bump(NodeId parent) {
  if (pos_ >= end_) error_expected("a token");
  const Token& t = tree_.tokens()[pos_];
  if (t.is_open() || t.is_close()) {
    // Groups are entered or bumped whole, never half.
    bump_tree(parent);
    return;
  }
  test_hooks::on_consume(t);
  tree_[parent].children.push_back(Child::token(pos_));
  ++pos_;
}

void Parser::bump_n(NodeId parent, size_t count) {
  for (size_t i = 0; i < count; ++i) bump(parent);
}

void Parser::expect_ident(NodeId parent, std::string_view kw) {
  if (!at_ident(kw)) error_expected("`" + std::string(kw) + "`");
  bump(parent);
}

void Parser::expect_op(NodeId parent, std::string_view op) {
  if (!at_op(op)) error_expected("`" + std::string(op) + "`");
  bump_n(parent, op.size());
}

void Parser::expect_name(NodeId parent, std::string_view what) {
  if (!at_non_keyword_ident()) error_expected(what);
  bump(parent);
}

void Parser::enter(NodeId parent, Delimiter d) {
  if (!at_open(d)) {
    std::string_view open = delimiter_name(d, TokenKind::Open);
    error_expected(open.empty() ? "a group" : open);
  }
  const Token& t = tree_.tokens()[pos_];
  tree_[parent].children.push_back(Child::token(pos_));
  ends_.push_back(end_);
  end_ = pos_ + t.partner;
  ++pos_;
}

void Parser::leave(NodeId parent, std::string_view what) {
  if (pos_ < end_) {
    if (!what.empty()) error_expected(what);
    std::string_view close = delimiter_name(tree_.tokens()[end_].delim, TokenKind::Close);
    error_expected(close.empty() ? "end of group" : close);
  }
  tree_[parent].children.push_back(Child::token(end_));
  pos_ = end_ + 1;
  end_ = ends_.back();
  ends_.pop_back();
}

void Parser::bump_tree(NodeId parent) {
  TokenIndex e = tree_.tokens().tree_end(pos_);
  auto& ch = tree_[parent].children;
  for (TokenIndex i = pos_; i < e; ++i) ch.push_back(Child::token(i));
  pos_ = e;
}

RILLOW_NOINLINE NodeId Parser::start(NodeKind k) { return tree_.add_node(k); }

RILLOW_NOINLINE void Parser::add(NodeId parent, NodeId child) {
  tree_[parent].children.push_back(Child::node(child));
}

NodeId Parser::wrap(NodeKind k, NodeId first) {
  NodeId n = start(k);
  add(n, first);
  return n;
}

void Parser::prepend_attrs(NodeId n, const std::vector<NodeId>& attrs) {
  if (attrs.empty()) return;
  auto& ch = tree_[n].children;
  std::vector<Child> merged;
  merged.reserve(attrs.size() + ch.size());
  for (NodeId a : attrs) merged.push_back(Child::node(a));
  merged.insert(merged.end(), ch.begin(), ch.end());
  ch = std::move(merged);
}

namespace {

// Keywords rustc reserves without giving them a meaning, described as
// "reserved keyword" (`try` from 2018 on).
bool is_unused_keyword(std::string_view s) {
  static constexpr std::string_view kUnused[] = {
      "abstract", "become", "box",     "do",      "final", "macro", "override",
      "priv",     "typeof", "unsized", "virtual", "yield", "try",
  };
  for (std::string_view k : kUnused)
    if (k == s) return true;
  return false;
}

// The text of the doc comment that the attribute at `i` was lexed from, or
// nullopt: a doc comment becomes `# [doc = "text"]` (`#!` for an inner one)
// with every token at the comment's span, which no written attribute has.
std::optional<std::string> doc_comment_at(const TokenStream& ts, TokenIndex i, TokenIndex end) {
  if (ts[i].span.is_call_site()) return std::nullopt;  // tokens without positions
  TokenIndex k = i + 1;
  bool inner = k < end && ts[k].is_punct('!') && ts[k].span == ts[i].span;
  if (inner) ++k;
  if (k + 4 >= end || !ts[k].is_open(Delimiter::Bracket) || ts[k].partner != 4) return std::nullopt;
  for (TokenIndex j = k; j <= k + 4; ++j)
    if (ts[j].span != ts[i].span) return std::nullopt;
  if (!ts[k + 1].is_ident("doc") || !ts[k + 2].is_punct('=') || !ts[k + 3].is_literal())
    return std::nullopt;
  std::string_view lit = ts[k + 3].text;
  if (lit.size() < 2 || lit.front() != '"') return std::nullopt;
  // The body, with the escapes the lexer wrote undone (\u{..} kept).
  std::string body;
  for (size_t j = 1; j + 1 < lit.size(); ++j) {
    char c = lit[j];
    if (c == '\\' && j + 2 < lit.size()) {
      char e = lit[++j];
      body.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e == '0' ? '\0' : e);
      if (e == 'u') body.insert(body.size() - 1, "\\");
      continue;
    }
    body.push_back(c);
  }
  bool block = body.find('\n') != std::string::npos;
  if (block) return std::string(inner ? "/*!" : "/**") + body + "*/";
  return std::string(inner ? "//!" : "///") + body;
}

}  // namespace

std::string Parser::describe_current() const {
  const Token* t = peek();
  if (!t) {
    // The end of a group is its closing delimiter.
    if (ends_.empty() || end_ >= tree_.tokens().end_index()) return "end of input";
    std::string_view close = delimiter_name(tree_.tokens()[end_].delim, TokenKind::Close);
    return close.empty() ? "end of macro fragment" : std::string(close);
  }
  switch (t->kind) {
    case TokenKind::Ident:
      // rustc's token descriptions: `_` is a reserved identifier, the
      // keywords of the language (2018's `async`, `await`, `dyn` included)
      // are keywords, and the ones set aside for later reserved keywords.
      if (t->text == "_") return "reserved identifier `_`";
      if (is_unused_keyword(t->text)) return "reserved keyword `" + t->text + "`";
      if (is_reserved_keyword(t->text) || t->text == "async" || t->text == "await" ||
          t->text == "dyn")
        return "keyword `" + t->text + "`";
      return "`" + t->text + "`";
    case TokenKind::Literal:
      return "`" + t->text + "`";
    case TokenKind::Punct: {
      if (at_lifetime()) return "`'" + tree_.tokens()[pos_ + 1].text + "`";
      if (std::optional<std::string> doc = doc_comment_at(tree_.tokens(), pos_, end_))
        return "doc comment `" + *doc + "`";
      // One token, as rustc's lexer forms it: joint punctuation is glued
      // only into the multi-character operators (`::`, `..=`, `=>`, ...).
      std::string op(1, t->ch);
      for (TokenIndex i = pos_;
           i + 1 < end_ && tree_.tokens()[i].spacing == Spacing::Joint &&
           tree_.tokens()[i + 1].is_punct() && grammar::glues(op, tree_.tokens()[i + 1].ch);
           ++i)
        op.push_back(tree_.tokens()[i + 1].ch);
      return "`" + op + "`";
    }
    case TokenKind::Open: {
      std::string_view open = delimiter_name(t->delim, TokenKind::Open);
      return open.empty() ? "a macro fragment" : std::string(open);
    }
    case TokenKind::Close:
      break;
  }
  return "`?`";
}

bool Parser::at_end_of_input() const { return pos_ >= end_ && ends_.empty(); }

std::string Parser::expected_message(std::string_view what) const {
  std::string message;
  if (at_end_of_input() && input_end_.name.empty()) {
    message.append("unexpected end of input, expected ").append(what);
  } else {
    message.append("expected ").append(what).append(", found ");
    message += at_end_of_input() ? std::string(input_end_.name) : describe_current();
  }
  return message;
}

RILLOW_COLD void Parser::error_expected(std::string_view what, Recovery recovery) const {
  throw here(expected_message(what), recovery);
}

ParseError Parser::here(std::string_view message, Recovery recovery) const {
  ParseError err{std::string(message), input_end_.span, input_end_.span};
  err.at_end_of_input = at_end_of_input();
  if (!err.at_end_of_input)
    err.start = err.end = pos_ >= end_ ? tree_.tokens()[end_].span : tree_.tokens()[pos_].span;
  err.recovered = recovery == Recovery::Recovered;
  return err;
}

RILLOW_COLD void Parser::error_here(std::string_view message, Recovery recovery) const {
  throw here(message, recovery);
}

RILLOW_COLD void Parser::error_over(std::string_view message, NodeId n, Recovery recovery) const {
  error_at(message, tree_.first_span(n), tree_.last_span(n), recovery);
}

RILLOW_COLD void Parser::error_at(std::string_view message, Span start, Span end,
                                  Recovery recovery) const {
  ParseError err{std::string(message), start, end};
  err.recovered = recovery == Recovery::Recovered;
  throw err;
}

RILLOW_COLD void Parser::error_after_previous(std::string_view message, Recovery recovery) const {
  if (pos_ == begin_ || at_end_of_input()) error_here(message, recovery);
  Span s = tree_.tokens()[pos_ - 1].span.at_edge(SpanEdge::End);
  error_at(message, s, s, recovery);
}

namespace {

// Keywords that begin an item (rustc's can_begin_item).
bool begins_item(std::string_view s) {
  static constexpr std::string_view kItemKeywords[] = {
      "fn",     "use",   "struct", "enum",   "pub",   "trait", "extern", "impl",
      "unsafe", "const", "safe",   "static", "union", "macro", "mod",    "type",
  };
  for (std::string_view k : kItemKeywords)
    if (k == s) return true;
  return false;
}

}  // namespace

RILLOW_COLD void Parser::error_missing_semi(std::string_view what) const {
  if (pos_ == begin_ || at_end_of_input()) error_expected(what);
  const Token* t = peek();
  bool starts = t == nullptr ? tree_.tokens()[end_].is_close() &&
                                   tree_.tokens()[end_].delim == Delimiter::Brace
                             : t->is_punct('#') || grammar::can_begin_expr_at(*this, 0) ||
                                   (t->is_ident() && begins_item(t->text));
  Span cur = t ? t->span : tree_.tokens()[end_].span;
  Span prev = tree_.tokens()[pos_ - 1].span;
  // The span table knows where the line breaks are: the edge reaches the
  // current token only through the id after the previous token's.
  if (!starts || prev.id == 0 || size_t{cur.id} != size_t{prev.id} + 1 ||
      cur.part() != SpanEdge::Whole)
    error_expected(what);
  Span s = prev.at_edge(SpanEdge::EndAtLineBreak);
  error_at(expected_message(what), s, s);
}

Parser::DepthGuard::DepthGuard(Parser& p, int levels) : p_(p), levels_(levels) {
  p_.depth_ += levels_;
  if (p_.depth_ > kMaxDepth) {
    p_.depth_ -= levels_;
    ParseError err = p_.here(p_.too_deep_message(), Recovery::None);
    err.too_deep = true;
    throw err;
  }
}

Parser::DepthGuard::~DepthGuard() { p_.depth_ -= levels_; }

std::string Parser::too_deep_message() const {
  return "this code is nested too deeply: more than " + std::to_string(kMaxDepth) +
         " levels of expressions, blocks, types, patterns or items";
}

// ---------------------------------------------------------------------------
// Entry points

namespace {

// Adds `ts` to the tree (copied, or taken over when it is an rvalue) and
// parses it with `body`.
template <typename Stream, typename F>
ParseOutcome run(Tree& tree, Stream&& ts, F&& body) {
  ParseOutcome out;
  TokenIndex b = tree.add_tokens(std::forward<Stream>(ts));
  TokenIndex e = tree.tokens().end_index();
  Parser p(tree, b, e, InputEnd{});
  try {
    out.node = body(p);
    if (p.deferred()) throw *p.deferred();
  } catch (ParseError& err) {
    out.error = std::move(err);
    out.node = kNoNode;
  }
  return out;
}

// A StmtList of the statements up to the end of the input.
NodeId stmt_list(Parser& p) {
  NodeId list = p.start(NodeKind::StmtList);
  grammar::parse_stmts_into(p, list);
  return list;
}

// `n`, which must have taken the whole input.
NodeId whole_input(Parser& p, NodeId n) {
  if (!p.at_end()) p.error_expected("end of input");
  return n;
}

}  // namespace

ParseOutcome parse_stmts(Tree& tree, const TokenStream& ts) { return run(tree, ts, stmt_list); }

ParseOutcome parse_stmts_owned(Tree& tree, TokenStream&& ts) {
  return run(tree, std::move(ts), stmt_list);
}

ParseOutcome parse_expr(Tree& tree, const TokenStream& ts) {
  return run(tree, ts, [](Parser& p) { return whole_input(p, grammar::parse_expr(p)); });
}

ParseOutcome parse_type(Tree& tree, const TokenStream& ts) {
  return run(tree, ts, [](Parser& p) { return whole_input(p, grammar::parse_type(p)); });
}

ParseOutcome parse_pat(Tree& tree, const TokenStream& ts) {
  return run(tree, ts, [](Parser& p) { return whole_input(p, grammar::parse_pat(p)); });
}

ParseOutcome parse_items(Tree& tree, const TokenStream& ts) {
  return run(tree, ts, [](Parser& p) {
    NodeId list = p.start(NodeKind::StmtList);
    grammar::parse_items_into(p, list);
    return list;
  });
}

namespace {

// Parses tree.tokens()[begin, end) where they are with `body`, which may stop
// before `end`.
template <typename F>
InPlaceOutcome run_in_place(Tree& tree, TokenIndex begin, TokenIndex end, F&& body) {
  InPlaceOutcome out;
  size_t nodes = tree.node_count();
  Parser p(tree, begin, end, InputEnd{});
  try {
    out.node = body(p);
    if (p.deferred()) throw *p.deferred();
  } catch (ParseError& err) {
    out.error = std::move(err);
    out.node = kNoNode;
    tree.truncate_nodes(nodes);
  }
  out.stop = p.pos();
  return out;
}

}  // namespace

InPlaceOutcome parse_expr_front_in_place(Tree& tree, TokenIndex begin, TokenIndex end) {
  return run_in_place(tree, begin, end, [](Parser& p) { return grammar::parse_expr(p); });
}

InPlaceOutcome parse_stmts_in_place(Tree& tree, TokenIndex begin, TokenIndex end) {
  return run_in_place(tree, begin, end, stmt_list);
}

PartialOutcome parse_yield_partial(Tree& tree, const TokenStream& ts, InputEnd end) {
  PartialOutcome out;
  TokenIndex b = tree.add_tokens(ts);
  TokenIndex e = tree.tokens().end_index();
  Parser p(tree, b, e, end);
  try {
    out.value.node = grammar::parse_yield_expr(p, {});
    if (p.deferred()) throw *p.deferred();
    out.value.rest = tree.tokens().slice(p.pos(), e);
  } catch (ParseError& err) {
    out.error = std::move(err);
  }
  return out;
}

}  // namespace rillow
