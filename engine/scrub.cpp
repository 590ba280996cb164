#include "scrub.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contract.hpp"
#include "regroup.hpp"
#include "syntax/error.hpp"
#include "syntax/parser.hpp"
#include "syntax/precedence.hpp"
#include "syntax/template.hpp"
#include "syntax/views.hpp"

namespace rillow {

namespace {

// How many scans of macro tokens may be active at once (an invocation whose
// tokens hold a `yield`, `?` or `for await`, in the tokens of another such
// invocation, and so on). Each level re-parses everything inside it, so the
// cost grows with the square of the nesting; no real body comes near this.
// Each level also holds a few native frames (the walk itself keeps its own
// stack), so this bounds the native stack of the rewriter too. Deeper
// invocations are read by the token scan alone, which goes no deeper: there
// a `yield` whose value holds a `yield` is refused.
constexpr int kMaxScans = 128;

// The error for a `yield` in macro tokens past kMaxScans.
std::string too_deep_message() {
  return "this code is nested too deeply: `yield` inside macro invocations inside `yield` values, "
         "more than " +
         std::to_string(kMaxScans) + " levels";
}

// ---- statement positions ---------------------------------------------------------

// The operand of `n` that ends where `n` ends (trailing_operand), where the
// notes of the lowerings look: the expressions in which the compiler looks
// for a `}` ending a `let ... else` initializer. A `yield` is not looked
// into: its lowering puts the value inside the parentheses of the send; nor
// is a closure, whose body is never lowered, or a `let`, whose initializer
// gets notes of its own (note_let_edges).
NodeId trailing_operand_to_lower(const Tree& tree, NodeId n) {
  NodeKind k = tree.kind(n);
  if (k == NodeKind::ExprYield || k == NodeKind::ExprClosure || k == NodeKind::ExprLet)
    return kNoNode;
  return trailing_operand(tree, n);
}

// True for the lowered kinds whose replacement is block-like (a `match`).
bool lowers_to_block(NodeKind k) { return k == NodeKind::ExprTry; }

// ---- building replacements -----------------------------------------------------

// The body block of a `for await` loop as a statement of the lowered loop:
// the same block with an empty statement (`semi`, a token of the generated
// code) after its inner attributes. A loop body is no statement of a block,
// and a one-line body of one expression (`{ if x { .. } }`) is fine there; as
// a statement it would be a block around one expression, which the compiler's
// `unused_braces` lint reports, in the user's code.
NodeId body_stmt(Tree& tree, NodeId block, Child semi) {
  std::vector<Child> children;
  children.reserve(tree[block].children.size() + 1);
  bool placed = false;
  for (Child c : tree[block].children) {
    bool before = c.is_token() ? tree.token(c).is_open() : tree.kind(c.as_node()) == NodeKind::Attr;
    if (!before && !placed) {
      children.push_back(semi);
      placed = true;
    }
    children.push_back(c);
  }
  NodeId n = tree.add_node(tree.kind(block));
  tree[n].children = std::move(children);
  return n;
}

// Moves the outer attributes of the replaced node `old` in front of its
// replacement `repl`, unchanged and in order.
void move_outer_attrs(Tree& tree, NodeId old, NodeId repl) {
  std::vector<NodeId> attrs = outer_attrs(tree, old);
  if (attrs.empty()) return;
  std::vector<Child> merged;
  merged.reserve(attrs.size() + tree[repl].children.size());
  for (NodeId a : attrs) merged.push_back(Child::node(a));
  for (Child c : tree[repl].children) merged.push_back(c);
  tree[repl].children = std::move(merged);
}

// ---- lowerings ---------------------------------------------------------------

// `yield value` (its value already lowered) -> the guarded send of the
// current form, at the `yield`.
void lower_yield(Scrub& scrub, NodeId& expr) {
  Tree& tree = scrub.tree();
  scrub.has_yielded = true;
  NodeId value = yield_value(tree, expr);
  Anchor at = Anchor::at(keyword_span(tree, expr, "yield"));
  if (value == kNoNode) value = scrub.unit_template().instantiate(tree, {}, at);
  NodeId repl = scrub.yield_template().instantiate(tree, {{"value", value}}, at);
  move_outer_attrs(tree, expr, repl);
  expr = repl;
  scrub.count_change();
}

// `operand?` (children already lowered) -> a match that sends the error, at
// the `?`.
void lower_try(Scrub& scrub, NodeId& expr) {
  Tree& tree = scrub.tree();
  NodeId operand = try_operand(tree, expr);
  Anchor at = Anchor::at(question_mark_span(tree, expr));
  const TreeTemplate& lowered =
      scrub.at_let_edge(expr) ? scrub.try_let_edge_template() : scrub.try_template();
  NodeId repl = lowered.instantiate(tree, {{"operand", operand}}, at);
  if (scrub.needs_parens(expr))
    repl = scrub.paren_template().instantiate(tree, {{"inner", repl}}, at);
  move_outer_attrs(tree, expr, repl);
  expr = repl;
  scrub.count_change();
}

// A `for await` loop (children already lowered) -> a loop awaiting the
// runtime's `next`, at the iterated expression, which `at` gives as written
// (before its lowering); a plain `for` loop is left. The loop's outer
// attributes go in front of the replacement, and the inner ones stay in its
// body, where they apply to what they applied to before.
void lower_for_await(Scrub& scrub, NodeId& expr, const Anchor& at) {
  Tree& tree = scrub.tree();
  if (!is_for_await(tree, expr)) return;
  // The iterated value becomes a `match` scrutinee.
  NodeId iterated = for_expr(tree, expr);
  if (has_bare_struct_literal(tree, iterated))
    iterated = scrub.paren_template().instantiate(tree, {{"inner", iterated}}, at);
  NodeId body = body_stmt(tree, for_body(tree, expr), scrub.empty_stmt_token());
  NodeId lowered = scrub.for_await_match_template().instantiate(tree,
                                                                {{"expr", iterated},
                                                                 {"label", for_label(tree, expr)},
                                                                 {"pat", for_pat(tree, expr)},
                                                                 {"body", body}},
                                                                at);
  NodeId repl = scrub.for_await_template().instantiate(tree, {{"match", lowered}}, at);
  if (scrub.needs_parens(expr))
    repl = scrub.paren_template().instantiate(tree, {{"inner", repl}}, at);
  move_outer_attrs(tree, expr, repl);
  expr = repl;
  scrub.count_change();
}

// True for the expressions that an unlabeled `break` or `continue` inside
// them leaves or stops at: loops, and blocks with a label.
bool is_breakable(const Tree& tree, NodeId n) {
  NodeKind k = tree.kind(n);
  return k == NodeKind::ExprLoop || k == NodeKind::ExprWhile || k == NodeKind::ExprFor ||
         (k == NodeKind::ExprBlock && tree.child_of_kind(n, NodeKind::Label) != kNoNode);
}

// The name of a label or of the lifetime of a `break` or `continue`, without
// its `'` (through the invisible group of a `$l:lifetime` fragment).
std::string label_name(const Tree& tree, NodeId n) {
  TokenStream tokens = tree.print(n);
  for (const Token& t : tokens.tokens())
    if (t.kind == TokenKind::Ident) return std::string(t.text.view());
  return std::string();
}

// A `break` or `continue` (the keyword `keyword`) that the compiler would
// reject as written, but not in the expansion -> the compiler's error for it
// (`message`), at the keyword. An unlabeled one outside every loop of the
// body stands in a labelled block of the expansion, where the compiler would
// report the label instead, which the user never wrote; a `break` with a
// value from a `for await` loop leaves the `loop` it is lowered to.
void reject_jump(Scrub& scrub, NodeId& expr, const char* keyword, const std::string& message) {
  Tree& tree = scrub.tree();
  Span at = keyword_span(tree, expr, keyword);
  TokenStream error = to_compile_error(ParseError{message, at, at});
  // An expression: `compile_error!(..)`, which no `-` or `(` after it can
  // take for the end of a statement, as they would a `{ }` invocation.
  for (Token& t : error.tokens())
    if (t.is_open(Delimiter::Brace) || t.is_close()) t.delim = Delimiter::Parenthesis;
  TokenIndex b = tree.add_tokens(error);
  NodeId n = tree.add_node(NodeKind::ExprMacro);
  for (uint32_t i = 0; i < error.size(); ++i) tree[n].children.push_back(Child::token(b + i));
  expr = n;
}

// Where the lowering of the `for` loop `f` goes if it is a `for await`: at its
// iterated expression as written, ending with the edition of its `for`.
Anchor for_await_anchor(const Tree& tree, NodeId f) {
  NodeId e = for_expr(tree, f);
  if (e == kNoNode) return Anchor{};
  return Anchor{tree.first_span(e), tree.last_span(e), keyword_span(tree, f, "for")};
}

// Parses the `yield` at tokens[i] as a Partial over the rest of its level,
// which ends at `end` (described by `level_end` for the errors there);
// `consumed` is set to the number of tokens the yield expression took.
//
// Every parse copies its tokens into the tree, so handing the parser the whole
// rest of the level for each of n `yield`s in one invocation would cost
// O(n * level) memory. An expression never continues past a `,` or `;` of its
// own level except inside closure parameters or generic arguments, which stay
// open (and so fail) when cut there; and a parse that stops before the end of
// what it was given never looked past it. So the parse first gets the tokens
// up to and including the next `,` or `;`, then up to the 2nd, 4th, 8th ...
// one, and finally the whole rest, and the first parse that stops before the
// end of its tokens is the answer.
PartialOutcome parse_yield_at(Tree& tree, const TokenStream& tokens, size_t i, size_t end,
                              InputEnd level_end, size_t& consumed) {
  size_t seps = 0;
  size_t next_try = 1;
  for (size_t j = tokens.tree_end(i); j < end; j = tokens.tree_end(j)) {
    if (!tokens[j].is_punct(',') && !tokens[j].is_punct(';')) continue;
    if (++seps < next_try) continue;
    next_try *= 2;
    TokenStream head = tokens.slice(i, j + 1);
    PartialOutcome parsed = parse_yield_partial(tree, head);
    if (parsed.ok() && !parsed.value.rest.empty()) {
      consumed = head.size() - parsed.value.rest.size();
      return parsed;
    }
  }
  TokenStream rest = tokens.slice(i, end);
  PartialOutcome parsed = parse_yield_partial(tree, rest, level_end);
  if (parsed.ok()) consumed = rest.size() - parsed.value.rest.size();
  return parsed;
}

// True if tokens [b, e) of `tokens` include the identifier `yield`.
bool holds_yield(const TokenStream& tokens, size_t b, size_t e) {
  for (size_t i = b; i < e; ++i)
    if (tokens[i].is_ident("yield")) return true;
  return false;
}

// True for the names of the macros whose tokens are left as written: this
// library's own, whose invocations are expanded on their own, and
// `stringify`, which only quotes its tokens.
bool keeps_its_tokens(std::string_view name) {
  return name == "stream" || name == "try_stream" || name == "stringify";
}

// ---- `?` and `for await` in macro tokens ---------------------------------------------

// How many tokens the parses of one lower_in_macro_tokens may go through, per
// token it scans, and on top: far more than any real invocation takes, and a
// bound on hostile ones, whose levels that do not parse would otherwise be
// read again at every level of groups below them.
constexpr int64_t kParseBudgetPerToken = 8;
constexpr int64_t kParseBudgetBase = 4096;

// True if tokens[i] follows a `'` that makes a lifetime of it (`'yield`,
// `'for`, `'stream`), one token to the compiler, not a keyword or a name.
bool after_quote(const TokenStream& tokens, size_t i) {
  return i > 0 && tokens[i - 1].is_punct('\'') && tokens[i - 1].joint();
}

// True if tokens[i] is the keyword `yield`.
bool yield_keyword(const TokenStream& tokens, size_t i) {
  return tokens[i].is_ident("yield") && !after_quote(tokens, i);
}

// True if tokens[i] begins a `?` or `for await` of the tokens of a macro.
bool try_or_for_await(const TokenStream& tokens, size_t i) {
  if (tokens[i].is_punct('?')) return true;
  return tokens[i].is_ident("for") && i + 1 < tokens.size() && tokens[i + 1].is_ident("await") &&
         !after_quote(tokens, i);
}

// True if tokens[i] begins what lower_in_macro_tokens lowers: a `yield`, a
// `?`, or the `for` of `for await`.
bool lowered_in_macro_tokens(const TokenStream& tokens, size_t i) {
  return yield_keyword(tokens, i) || try_or_for_await(tokens, i);
}

// True if tokens [b, e) include a `?` or the start of a `for await`.
bool holds_try_or_for_await(const TokenStream& tokens, size_t b, size_t e) {
  for (size_t i = b; i < e; ++i)
    if (try_or_for_await(tokens, i)) return true;
  return false;
}

// True if tokens[i], in the level that begins at `b` and ends at `e`, is the
// punctuation `c` on its own: not part of an operator such as `==`, `::`,
// `<=` or `=>`.
bool lone_punct(const TokenStream& tokens, size_t b, size_t i, size_t e, char c) {
  if (!tokens[i].is_punct(c)) return false;
  if (i > b && tokens[i - 1].is_punct() && tokens[i - 1].joint()) return false;
  return !(tokens[i].joint() && i + 1 < e && tokens[i + 1].is_punct());
}

// True if tokens[i] begins a `=>` in that level.
bool fat_arrow(const TokenStream& tokens, size_t b, size_t i, size_t e) {
  return tokens[i].is_punct('=') && tokens[i].joint() && i + 1 < e && tokens[i + 1].is_punct('>') &&
         !(i > b && tokens[i - 1].is_punct() && tokens[i - 1].joint());
}

// How many tokens the separator at tokens[i] of that level takes, or 0 if
// none starts there. The separators are those of the expression lists and
// the `key: value`, `name = value` and `pattern => handler` syntax that
// macros take (`vec!`, `println!`, `json!`, `select!`): an expression may
// start after each.
size_t separator_at(const TokenStream& tokens, size_t b, size_t i, size_t e) {
  if (tokens[i].is_punct(',') || tokens[i].is_punct(';')) return 1;
  if (fat_arrow(tokens, b, i, e)) return 2;
  return lone_punct(tokens, b, i, e, '=') || lone_punct(tokens, b, i, e, ':') ? 1 : 0;
}

// True if the level [b, e) has a `;` of its own (outside its groups).
bool has_own_semi(const TokenStream& tokens, size_t b, size_t e) {
  for (size_t i = b; i < e; i = tokens.tree_end(i))
    if (tokens[i].is_punct(';')) return true;
  return false;
}

// True if tokens[i], in a level that begins at `b`, stands where an
// expression starts whatever comes before the level: at the level's start,
// after a `,` or `;`, after an operator ending in `=` (assignments,
// comparisons, `=>`), or after `move` or `async`, which only a closure or a
// block follows.
bool closure_may_start(const TokenStream& tokens, size_t b, size_t i) {
  if (i == b) return true;
  const Token& p = tokens[i - 1];
  if (p.is_punct(',') || p.is_punct(';') || p.is_punct('=')) return true;
  if (p.is_punct('>') && i - 1 > b && tokens[i - 2].is_punct('=') && tokens[i - 2].joint())
    return true;
  return (p.is_ident("move") || p.is_ident("async")) && !after_quote(tokens, i - 1);
}

// If tokens[i], in a level that begins at `b` and ends at `e`, begins a
// block or closure whose body runs elsewhere than the stream's (`const {
// .. }`, `async { .. }`, `async move { .. }`, or a closure with a block for
// its body, `|x| { .. }`, `move || { .. }`), the index just past it;
// otherwise 0. For tokens that do not parse, where the token scan leaves
// such a body as the tree walk leaves it in what parses.
size_t foreign_body_end(const TokenStream& tokens, size_t b, size_t i, size_t e) {
  const Token& t = tokens[i];
  size_t body = 0;
  if ((t.is_ident("const") || t.is_ident("async")) && !after_quote(tokens, i)) {
    body = i + 1;
    if (t.is_ident("async") && body < e && tokens[body].is_ident("move")) ++body;
  } else if (t.is_punct('|') && closure_may_start(tokens, b, i)) {
    // The parameters end at the next `|` of the level: or-patterns among
    // them are in parentheses.
    size_t j = i + 1;
    while (j < e && !tokens[j].is_punct('|')) j = tokens.tree_end(j);
    if (j == e) return 0;
    body = j + 1;
  } else {
    return 0;
  }
  return body < e && tokens[body].is_open(Delimiter::Brace) ? tokens.tree_end(body) : 0;
}

}  // namespace

Scrub::Scrub(Tree& tree, bool is_try_form, const TokenStream& path)
    : VisitorMut(tree), crate_path(path), is_try(is_try_form) {}

const TreeTemplate& Scrub::unit_template() {
  if (!unit_) unit_.emplace(tree(), NodeKind::ExprTuple, Template("( )", Placement::AnchorStart));
  return *unit_;
}

const TreeTemplate& Scrub::yield_template() {
  if (!yield_)
    yield_.emplace(
        tree(), NodeKind::ExprAwait,
        Template(is_try ? contract::kTryYieldTemplate.view() : contract::kYieldTemplate.view(),
                 Placement::AnchorStart, {Hole(contract::kCratePathHole, &crate_path)}));
  return *yield_;
}

const TreeTemplate& Scrub::try_template() {
  if (!try_)
    try_.emplace(tree(), NodeKind::ExprMatch,
                 Template(is_try ? contract::kTryTryTemplate.view() : contract::kTryTemplate.view(),
                          Placement::AnchorStart, {Hole(contract::kCratePathHole, &crate_path)}));
  return *try_;
}

const TreeTemplate& Scrub::try_let_edge_template() {
  if (!try_let_edge_)
    try_let_edge_.emplace(tree(), NodeKind::ExprMatch,
                          Template(is_try ? contract::kTryTryLetEdgeTemplate.view()
                                          : contract::kTryLetEdgeTemplate.view(),
                                   Placement::AnchorStart,
                                   {Hole(contract::kCratePathHole, &crate_path)}));
  return *try_let_edge_;
}

const TreeTemplate& Scrub::for_await_template() {
  if (!for_await_)
    for_await_.emplace(tree(), NodeKind::ExprBlock,
                       Template(contract::kForAwaitTemplate, Placement::AnchorStart));
  return *for_await_;
}

const TreeTemplate& Scrub::for_await_match_template() {
  if (!for_await_match_) {
    for_await_match_.emplace(tree(), NodeKind::ExprMatch,
                             Template(contract::kForAwaitMatchTemplate, Placement::AnchorStart,
                                      {Hole(contract::kCratePathHole, &crate_path)}));
  }
  return *for_await_match_;
}

Child Scrub::empty_stmt_token() {
  if (!empty_stmt_) {
    TokenStream semi;
    semi.push_punct(';', Spacing::Alone);
    empty_stmt_ = tree().add_tokens(semi);
  }
  return Child::token(*empty_stmt_);
}

const TreeTemplate& Scrub::paren_template() {
  if (!paren_)
    paren_.emplace(tree(), NodeKind::ExprParen, Template("( $inner )", Placement::AnchorStart));
  return *paren_;
}

Walk Scrub::visit_expr_mut(NodeId& expr) {
  if (is_breakable(tree(), expr)) {
    NodeKind k = tree().kind(expr);
    NodeId label = tree().child_of_kind(expr, NodeKind::Label);
    breakables_.push_back({k == NodeKind::ExprFor && is_for_await(tree(), expr),
                           label == kNoNode ? std::string() : label_name(tree(), label)});
  }
  if (struct_free_head(tree().kind(expr))) {
    NodeKind k = tree().kind(expr);
    note_head_range_ends(k == NodeKind::ExprFor ? for_expr(tree(), expr)
                                                : tree().child_of_category(expr, NodeCategory::Expr));
  }
  switch (tree().kind(expr)) {
    // Their bodies run elsewhere: a `yield`, `?` or `for await` there is not
    // the stream's, and stays as written, for the compiler to report as in
    // an `async` block written by hand.
    case NodeKind::ExprAsync:
    case NodeKind::ExprClosure:
    case NodeKind::ExprConst:
      return Walk::Skip;
    case NodeKind::ExprFor:
      // Where its lowering goes is taken before its iterated value is lowered.
      for_await_anchors_.push_back(for_await_anchor(tree(), expr));
      return Walk::Children;
    case NodeKind::ExprLet:
      note_let_edges(tree().child_of_category(expr, NodeCategory::Expr));
      return Walk::Children;
    case NodeKind::ExprMatch:
      // An arm's body is read like a statement: a block-like expression at
      // its start ends it.
      for (NodeId arm : tree().children_of_kind(expr, NodeKind::MatchArm))
        note_head(arm_body(tree(), arm));
      return Walk::Children;
    default:
      return Walk::Children;
  }
}

void Scrub::leave_expr_mut(NodeId& expr) {
  if (is_breakable(tree(), expr)) breakables_.pop_back();
  switch (tree().kind(expr)) {
    case NodeKind::ExprYield:
      lower_yield(*this, expr);
      return;
    case NodeKind::ExprTry:
      lower_try(*this, expr);
      return;
    case NodeKind::ExprFor: {
      Anchor at = for_await_anchors_.back();
      for_await_anchors_.pop_back();
      lower_for_await(*this, expr, at);
      return;
    }
    case NodeKind::ExprBreak:
    case NodeKind::ExprContinue: {
      bool is_break = tree().kind(expr) == NodeKind::ExprBreak;
      const char* keyword = is_break ? "break" : "continue";
      NodeId lifetime = tree().child_of_kind(expr, NodeKind::Lifetime);
      if (lifetime == kNoNode && breakables_.empty()) {
        reject_jump(*this, expr, keyword, std::string("`") + keyword + "` inside `async` block");
        return;
      }
      if (!is_break || tree().child_of_category(expr, NodeCategory::Expr) == kNoNode) return;
      // What the `break` leaves: the innermost loop or labelled block, or the
      // one of its label.
      const Breakable* target = nullptr;
      if (lifetime == kNoNode) {
        target = &breakables_.back();
      } else {
        std::string name = label_name(tree(), lifetime);
        for (auto it = breakables_.rbegin(); it != breakables_.rend() && !target; ++it)
          if (it->label == name) target = &*it;
      }
      if (target && target->for_await)
        reject_jump(*this, expr, keyword, "`break` with value from a `for await` loop");
      return;
    }
    default:
      return;
  }
}

Walk Scrub::visit_item_mut(NodeId& item) {
  if (tree().kind(item) != NodeKind::ItemMacro) return Walk::Skip;
  NodeId mac = tree().child_of_kind(item, NodeKind::MacroCall);
  if (mac != kNoNode) visit_macro_mut(mac);
  return Walk::Skip;
}

Walk Scrub::visit_macro_mut(NodeId mac) {
  Tree& t = tree();
  if (keeps_its_tokens(macro_name(t, mac))) return Walk::Skip;
  // The invocation's group is the run of token children from its Open on.
  size_t first = 0;
  const std::vector<Child>& ch = t[mac].children;
  while (first < ch.size() && !(ch[first].is_token() && t.token(ch[first]).is_open())) ++first;
  if (first == ch.size()) return Walk::Skip;
  TokenIndex open = ch[first].token_index();
  TokenIndex close = open + t.tokens()[open].partner;
  // Most invocations hold no `yield`, `?` or `for await`: those are left
  // without copying them.
  bool yields = holds_yield(t.tokens(), (open + 1).index(), close.index());
  // A `macro_rules!` definition is an item: only its `yield`s are lowered,
  // wherever they stand in its tokens.
  bool rules = macro_name(t, mac) == "macro_rules";
  bool others = !rules && holds_try_or_for_await(t.tokens(), (open + 1).index(), close.index());
  if (!yields && !others) return Walk::Skip;
  TokenStream inner;
  bool changed = false;
  if (rules || scans_ >= kMaxScans) {
    // The tokens of a definition, or of an invocation nested too deeply to
    // be parsed: only the token scan reads them, which reports a `yield`
    // past kMaxScans.
    if (yields) {
      inner = t.tokens().slice(open + 1, close);
      changed = visit_token_stream(inner, t.tokens()[close].span);
    }
  } else if (lower_in_macro_tokens(open + 1, close, t.tokens()[open].delim, inner)) {
    changed = true;
  }
  if (!changed) return Walk::Skip;
  count_change();
  // The compiler gets the changed tokens back as new groups, which lose the
  // meaning of the invisible groups directly inside them.
  make_fragments_explicit(t, inner);
  TokenStream group;
  group.push(t.tokens()[open]);
  group.append(inner);
  group.push(t.tokens()[close]);
  TokenIndex b = t.add_tokens(group);
  std::vector<Child>& children = t[mac].children;
  children.erase(children.begin() + static_cast<std::ptrdiff_t>(first), children.end());
  for (uint32_t i = 0; i < group.size(); ++i) children.push_back(Child::token(b + i));
  return Walk::Skip;
}

Walk Scrub::visit_stmt_mut(NodeId& stmt) {
  const Tree& t = tree();
  if (t.kind(stmt) == NodeKind::ExprStmt) {
    note_head(t.child_of_category(stmt, NodeCategory::Expr));
  } else if (t.kind(stmt) == NodeKind::LetStmt && t.has_keyword(stmt, "else")) {
    note_let_else_end(t.child_of_category(stmt, NodeCategory::Expr));
  }
  return Walk::Children;
}

void Scrub::note_head(NodeId root) {
  // A block-like expression at the start of a statement ends it unless `.` or
  // `?` follows (cuts_block_start); so does the block-like replacement of a
  // `?` there (`f?(x)`, `-f?(x)`, `a .. f? + 1`), unless it is the whole
  // expression.
  const Tree& t = tree();
  any_at_statement_start(t, root, [&](NodeId n, NodeId parent, bool prefix) {
    if (parent != kNoNode && lowers_to_block(t.kind(n)) && cuts_block_start(t.kind(parent), prefix))
      note(n, kParenthesize);
    return false;
  });
}

void Scrub::note_let_else_end(NodeId init) {
  // The initializer of `let ... else` must not end with `}`.
  const Tree& t = tree();
  for (NodeId n = init; n != kNoNode; n = trailing_operand_to_lower(t, n))
    if (lowers_to_block(t.kind(n))) note(n, kParenthesize);
}

void Scrub::note_head_range_ends(NodeId head) {
  const Tree& t = tree();
  for (NodeId n = head; n != kNoNode; n = trailing_operand_to_lower(t, n)) {
    if (t.kind(n) != NodeKind::ExprRange) continue;
    NodeId end = trailing_operand(t, n);
    while (end != kNoNode && t.kind(end) == NodeKind::ExprGroup) end = trailing_operand(t, end);
    if (end != kNoNode && t.kind(end) == NodeKind::ExprFor && is_for_await(t, end))
      note(end, kParenthesize);
  }
}

void Scrub::note_let_edges(NodeId init) {
  // rustc spans an expression from its first token's span to its last one's,
  // and the `let` from its keyword to the initializer: a lowered `?` at
  // either edge would give the `let` the generated code's edition. Past the
  // first `?` on a path the edges are that `?`'s own tokens.
  const Tree& t = tree();
  if (init == kNoNode) return;
  for (NodeId n = init; n != kNoNode; n = leading_operand(t, n)) {
    if (lowers_to_block(t.kind(n))) {
      if (t.kind(n) == NodeKind::ExprTry) note(n, kLetEdge);
      break;
    }
  }
  for (NodeId n = init; n != kNoNode; n = trailing_operand_to_lower(t, n)) {
    if (lowers_to_block(t.kind(n))) {
      if (t.kind(n) == NodeKind::ExprTry) note(n, kLetEdge);
      break;
    }
  }
}

bool Scrub::visit_token_stream(TokenStream& tokens, Span end_span) {
  // Without any `yield` the scan would copy every token unchanged.
  if (!holds_yield(tokens, 0, tokens.size())) return false;
  TokenStream out;
  bool modified = false;
  ++scans_;
  try {
    visit_token_stream_impl(*this, tokens, modified, out, end_span);
  } catch (...) {
    --scans_;
    throw;
  }
  --scans_;
  if (modified) tokens = std::move(out);
  return modified;
}

bool Scrub::lower_parsed(NodeId& node, bool stmts) {
  size_t before = changes_;
  InMacroTokens in_tokens(*this);
  if (stmts) {
    walk_children(node);
  } else {
    // The macro may put the expression where a statement starts.
    note_head(node);
    visit(node);
  }
  if (changes_ == before) return false;
  make_fragments_explicit(tree(), node);
  return true;
}

bool Scrub::lower_in_macro_tokens(TokenIndex begin, TokenIndex end, Delimiter delim,
                                  TokenStream& out) {
  // The scan reads the tokens level by level: a level (the invocation's
  // tokens, or a group's) is parsed as statements when it is in braces or
  // holds a `;`; otherwise, or if that fails, an expression is parsed at its
  // start and after each separator (separator_at), and one that ends at the
  // level's end or at a separator is lowered. A group where an expression
  // would start but none parses (`{ "key": value }`) is read as a level of
  // its own. Nothing else is entered: the rest of the tokens, whatever
  // macro syntax they are, stay as written, and so do the closures, `async`
  // blocks and items of what parses (the walk leaves them).
  //
  // Parses are made in place, over the tree's tokens, and only where a `?`
  // or `for await` is ahead in the level. A parse that succeeds is never
  // read again; one that fails may be read again from a group inside it, so
  // the parses share a budget proportional to the tokens, and groups that
  // nest too deeply to parse are not parsed at all.
  if (scans_ >= kMaxScans) return false;  // left as written
  const size_t b = begin.index();
  const size_t n = end - begin;
  // marks[k]: how many `?` and `for await` tokens[b, b + k) hold.
  std::vector<uint32_t> marks(n + 1, 0);
  for (size_t k = 0; k < n; ++k)
    marks[k + 1] = marks[k] + (lowered_in_macro_tokens(tree().tokens(), b + k) ? 1 : 0);
  if (marks[n] == 0) return false;
  auto marked = [&](size_t x, size_t y) { return marks[y - b] > marks[x - b]; };
  // height[k]: how deep groups nest inside the group that opens at b + k. A
  // parse that meets a group nesting kMaxDepth deep fails: it is not tried.
  std::vector<uint32_t> height(n, 0);
  {
    std::vector<size_t> open;
    for (size_t k = 0; k < n; ++k) {
      const Token& t = tree().tokens()[b + k];
      if (t.is_open()) {
        open.push_back(k);
      } else if (t.is_close() && !open.empty()) {
        size_t o = open.back();
        open.pop_back();
        if (!open.empty()) height[open.back()] = std::max(height[open.back()], height[o] + 1);
      }
    }
  }
  // Whether the groups of tokens [x, y) of a level (and, with `segment`, of
  // its part up to the next `,` or `;`) nest too deeply to parse.
  auto too_deep = [&](size_t x, size_t y, bool segment) {
    const TokenStream& ts = tree().tokens();
    for (size_t k = x; k < y; k = ts.tree_end(k)) {
      if (segment && (ts[k].is_punct(',') || ts[k].is_punct(';'))) break;
      if (ts[k].is_open() && height[k - b] >= static_cast<uint32_t>(kMaxDepth)) return true;
    }
    return false;
  };
  int64_t budget = kParseBudgetPerToken * static_cast<int64_t>(n) + kParseBudgetBase;
  auto charge = [&](size_t from, TokenIndex stop) {
    budget -= static_cast<int64_t>(stop.index() > from ? stop.index() - from : 0) + 1;
  };
  ++scans_;
  struct Level {
    size_t begin, end;  // the level's tokens; `end` is its group's Close
    bool braces;        // in braces
  };
  std::vector<Level> levels{{b, b + n, delim == Delimiter::Brace}};
  TokenStream scanned;
  bool changed = false;
  // Appends the node parsed from tokens [from, to): lowered if anything in
  // it was, else its tokens as written.
  auto take = [&](NodeId node, size_t from, size_t to, bool stmts) {
    if (lower_parsed(node, stmts)) {
      tree().print(node, scanned);
      changed = true;
    } else {
      scanned.append(tree().tokens(), from, to);
    }
  };
  size_t i = b;
  bool level_start = true;  // at the start of the innermost level
  bool expr_start = true;   // where an expression may start
  try {
    for (;;) {
      const Level level = levels.back();
      if (level_start) {
        level_start = false;
        expr_start = true;
        if (budget > 0 && marked(i, level.end) &&
            (level.braces || has_own_semi(tree().tokens(), i, level.end)) &&
            !too_deep(i, level.end, false)) {
          InPlaceOutcome r = parse_stmts_in_place(tree(), TokenIndex(static_cast<uint32_t>(i)),
                                                  TokenIndex(static_cast<uint32_t>(level.end)));
          charge(i, r.stop);
          if (r.ok()) {
            take(r.node, i, level.end, true);
            i = level.end;
          } else if (r.error->too_deep) {
            // The expressions in it nest as deeply: the level stays as written.
            expr_start = false;
          }
        }
      }
      if (i == level.end) {
        if (levels.size() == 1) break;
        scanned.push(tree().tokens()[i]);  // the group's Close
        levels.pop_back();
        ++i;
        expr_start = false;
        continue;
      }
      if (expr_start) {
        expr_start = false;
        if (budget > 0 && marked(i, level.end)) {
          InPlaceOutcome r;
          if (too_deep(i, level.end, true)) {
            r.error = ParseError{};  // not tried: the group at `i` may be read on its own
          } else {
            r = parse_expr_front_in_place(tree(), TokenIndex(static_cast<uint32_t>(i)),
                                          TokenIndex(static_cast<uint32_t>(level.end)));
            charge(i, r.stop);
          }
          size_t stop = r.stop.index();
          if (r.ok() && (stop == level.end ||
                         separator_at(tree().tokens(), level.begin, stop, level.end) > 0)) {
            if (marked(i, stop)) {
              take(r.node, i, stop, false);
            } else {
              scanned.append(tree().tokens(), i, stop);
            }
            i = stop;
            continue;
          }
          // A group where an expression would start, but none that ends
          // at a separator does, is read on its own; unless it nests too
          // deeply to parse, then it stays as written.
          const Token& t = tree().tokens()[i];
          bool deep = r.error && r.error->too_deep;
          if (t.is_open() && budget > 0 && !deep) {
            size_t close = i + t.partner;
            if (marked(i + 1, close)) {
              scanned.push(t);
              levels.push_back(Level{i + 1, close, t.delim == Delimiter::Brace});
              ++i;
              level_start = true;
              continue;
            }
          }
        }
      }
      const TokenStream& ts = tree().tokens();
      if (size_t sep = separator_at(ts, level.begin, i, level.end)) {
        scanned.append(ts, i, i + sep);
        i += sep;
        expr_start = true;
        continue;
      }
      // What did not parse is read as the token scan reads it: a `yield`
      // is lowered with what follows it in the level, and so is one in a
      // group, unless in the tokens of a macro that keeps them or in a
      // closure's, `async` or `const` block's body.
      if (size_t e = foreign_body_end(ts, level.begin, i, level.end)) {
        scanned.append(ts, i, e);
        i = e;
        continue;
      }
      if (yield_keyword(ts, i)) {
        // Its end is the level's closing delimiter, or the end of the macro
        // arguments (named as rustc names them there).
        InputEnd input_end{ts[level.end].span, {}};
        if (levels.size() > 1)
          input_end.name = delimiter_name(ts[level.end].delim, TokenKind::Close);
        else if (!input_end.span.is_call_site())
          input_end.name = "end of macro arguments";
        i = lower_yield_in_tokens(ts, i, level.end, input_end, scanned);
        changed = true;
        continue;
      }
      if (ts[i].is_ident() && !after_quote(ts, i) && keeps_its_tokens(ts[i].text)) {
        size_t next = i + 1;
        if (next < level.end && ts[next].is_punct('!')) {
          ++next;
          if (next < level.end && ts[next].is_open()) next = ts.tree_end(next);
        }
        scanned.append(ts, i, next);
        i = next;
        continue;
      }
      size_t next = ts.tree_end(i);
      if (ts[i].is_open() && holds_yield(ts, i + 1, next - 1)) {
        bool modified = false;
        visit_token_stream_impl(*this, ts.slice(i, next), modified, scanned);
        changed = changed || modified;
      } else {
        scanned.append(ts, i, next);
      }
      i = next;
    }
  } catch (...) {
    --scans_;
    throw;
  }
  --scans_;
  if (changed) out = std::move(scanned);
  return changed;
}

size_t Scrub::lower_yield_in_tokens(const TokenStream& tokens, size_t i, size_t end,
                                    InputEnd level_end, TokenStream& out) {
  size_t consumed = 0;
  PartialOutcome parsed = parse_yield_at(tree(), tokens, i, end, level_end, consumed);
  // Past kMaxScans, a value with a `yield` in it (in the tokens of a macro
  // there, which would be scanned again) is refused: invocations nested in
  // invocations are read by this scan without going deeper.
  if (scans_ > kMaxScans && parsed.ok() && holds_yield(tokens, i + 1, i + consumed)) {
    Span at = tokens[i].span;
    parsed.error = ParseError{too_deep_message(), at, at};
  }
  if (!parsed.ok()) {
    out.append(to_compile_error(*parsed.error));
    return end;  // the rest of this level is dropped
  }
  NodeId node = parsed.value.node;
  {
    InMacroTokens in_tokens(*this);
    visit(node);
  }
  make_fragments_explicit(tree(), node);
  tree().print(node, out);
  return i + consumed;
}

void visit_token_stream_impl(Scrub& scrub, TokenStream tokens, bool& modified, TokenStream& out,
                             Span end_span) {
  // Index just past the current level: its group's Close, or the end. A group
  // whose contents are unchanged is copied token for token, so one flag for
  // the whole stream tells whether anything changed.
  std::vector<size_t> level_end{tokens.size()};
  std::vector<size_t> level_begin{0};
  size_t i = 0;
  for (;;) {
    size_t end = level_end.back();
    if (i == end) {
      if (level_end.size() == 1) break;
      out.push(tokens[i]);  // the group's Close, with its span
      level_end.pop_back();
      level_begin.pop_back();
      ++i;
      continue;
    }
    if (size_t e = foreign_body_end(tokens, level_begin.back(), i, end)) {
      out.append(tokens, i, e);
      i = e;
      continue;
    }
    const Token& t = tokens[i];
    if (t.is_open()) {
      out.push(t);  // same delimiter and span
      level_end.push_back(i + t.partner);
      level_begin.push_back(i + 1);
      ++i;
      continue;
    }
    // `'yield` (or `'stream`) is a lifetime, one token to the compiler, not
    // the keyword (or a macro name).
    bool lifetime = i > 0 && tokens[i - 1].is_punct('\'') && tokens[i - 1].joint();
    if (t.is_ident("yield") && !lifetime) {
      modified = true;
      // The parser sees only this level's tokens: their end is the closing
      // delimiter around them, or the end of the macro arguments these
      // tokens are (named as rustc names them there).
      InputEnd input_end{end_span, {}};
      if (level_end.size() > 1)
        input_end = {tokens[end].span, delimiter_name(tokens[end].delim, TokenKind::Close)};
      else if (!end_span.is_call_site())
        input_end.name = "end of macro arguments";
      i = scrub.lower_yield_in_tokens(tokens, i, end, input_end, out);
      continue;
    }
    if (t.is_ident() && !lifetime && keeps_its_tokens(t.text)) {
      // A nested invocation of these macros keeps its tokens.
      out.push(t);
      ++i;
      if (i < end && tokens[i].is_punct('!')) {
        out.push(tokens[i]);
        ++i;
        if (i < end && tokens[i].is_open()) {
          size_t e = tokens.tree_end(i);
          out.append(tokens, i, e);
          i = e;
        }
      }
      continue;
    }
    out.push(t);
    ++i;
  }
}

}  // namespace rillow
