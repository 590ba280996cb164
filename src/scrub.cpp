#include "scrub.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "regroup.hpp"
#include "syntax/error.hpp"
#include "syntax/parser.hpp"
#include "syntax/template.hpp"
#include "syntax/views.hpp"

namespace rillow {

namespace {

// ---- templates ---------------------------------------------------------------

// Each lowering stands where the construct it lowers stands (the `yield`, the
// `?`, the iterated expression of the loop), with the hygiene and edition of
// the generated code. Its blocks keep that edition (2021): such a block lets
// the temporaries of its tail go on to the enclosing statement, as if it were
// not there, and the user's own blocks and statements decide when they drop.

// The lowered `yield`: a never-taken guard naming the envelope's label, then
// the send.
constexpr std::string_view kYieldTemplate =
    "{ # [ allow ( unreachable_code ) ] if false { break '__rillow_private_check_scope "
    "( loop { } ) ; } $send }";
// The send of the plain form.
constexpr std::string_view kSendTemplate = "__yield_tx . send ( $value ) . await";
// The send of the fallible form.
constexpr std::string_view kTrySendTemplate =
    "__yield_tx . send ( :: core :: result :: Result :: Ok ( $value ) ) . await";
// The lowered `operand?`.
constexpr std::string_view kTryTemplate =
    "match $operand { :: core :: result :: Result :: Ok ( v ) => v , :: core :: result :: Result "
    ":: Err ( e ) => { __yield_tx . send ( :: core :: result :: Result :: Err ( e . into ( ) ) ) . "
    "await ; return ; } }";
// The lowered `operand?` at the edge of a `let` initializer: the `match` and
// its braces have the span of the `?` (`@`, syntax/template.hpp), so that the
// expression, and the `let` around it, have the user's edition (`let` chains
// from 2024 on) as rustc combines their first and last tokens' spans. Only
// there: a `match` spanned as the user's is linted as the user's.
constexpr std::string_view kTryLetEdgeTemplate =
    "@ match $operand @ { :: core :: result :: Result :: Ok ( v ) => v , :: core :: result :: "
    "Result :: Err ( e ) => { __yield_tx . send ( :: core :: result :: Result :: Err ( e . into ( "
    ") ) ) . await ; return ; } }";
// The lowered marked `for` loop. The iterated value is bound the way `for`
// binds it: as the scrutinee of a `match`, whose temporaries live until the
// loop ends, in a statement of its own, so that they drop there even when the
// loop is the tail of a block. The `match` is a node of its own, so that the
// scrutinee stands where the regrouping sees a head before a block.
constexpr std::string_view kForAwaitTemplate = "{ $match ; }";
constexpr std::string_view kForAwaitMatchTemplate =
    "match $expr { mut __pinned => { let mut __pinned = unsafe { :: core :: pin :: Pin :: "
    "new_unchecked ( & mut __pinned ) } ; $label loop { let $pat = match $crate_path :: __private "
    ":: next ( & mut __pinned ) . await { :: core :: option :: Option :: Some ( e ) => e , :: core "
    ":: option :: Option :: None => break , } ; $body } } }";

// How many token scans may be active at once (a `yield` in macro tokens whose
// value holds a macro invocation with a `yield` in its tokens, and so on).
// Each level re-parses everything inside it, so the cost grows with the
// square of the nesting; no real body comes near this. Each level also holds
// a few native frames (the walk itself keeps its own stack), so this bounds
// the native stack of the rewriter too.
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

// True for the lowered kinds whose replacement is block-like (a `match` or a
// block).
bool lowers_to_block(NodeKind k) { return k == NodeKind::ExprTry || k == NodeKind::ExprYield; }

// True if `attr` is the marker that the for-await pass puts on a loop.
bool is_await_marker(const Tree& tree, NodeId attr) { return attr_path_is(tree, attr, "await_"); }

// ---- building replacements -----------------------------------------------------

// Text of the lowered `yield` of one form: the guard with the send put in.
std::string yield_text(bool is_try) {
  std::string text(kYieldTemplate);
  constexpr std::string_view kSendHole = "$send";
  text.replace(text.find(kSendHole), kSendHole.size(), is_try ? kTrySendTemplate : kSendTemplate);
  return text;
}

// A Block like `block` without its Attr children (a block without its inner
// attributes).
NodeId without_attrs(Tree& tree, NodeId block) {
  std::vector<Child> kept;
  kept.reserve(tree[block].children.size());
  for (Child c : tree[block].children)
    if (c.is_token() || tree.kind(c.as_node()) != NodeKind::Attr) kept.push_back(c);
  NodeId n = tree.add_node(tree.kind(block));
  tree[n].children = std::move(kept);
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
  if (scrub.needs_parens(expr))
    repl = scrub.paren_template().instantiate(tree, {{"inner", repl}}, at);
  move_outer_attrs(tree, expr, repl);
  expr = repl;
}

// `operand?` (children already lowered) -> a match that sends the error, at
// the `?`.
void lower_try(Scrub& scrub, NodeId& expr) {
  Tree& tree = scrub.tree();
  NodeId operand = try_operand(tree, expr);
  Anchor at = Anchor::at(question_mark_span(tree, expr));
  if (has_bare_struct_literal(tree, operand))
    operand = scrub.paren_template().instantiate(tree, {{"inner", operand}}, at);
  const TreeTemplate& lowered =
      scrub.at_let_edge(expr) ? scrub.try_let_edge_template() : scrub.try_template();
  NodeId repl = lowered.instantiate(tree, {{"operand", operand}}, at);
  if (scrub.needs_parens(expr))
    repl = scrub.paren_template().instantiate(tree, {{"inner", repl}}, at);
  move_outer_attrs(tree, expr, repl);
  expr = repl;
}

// A `for` loop (children already lowered) carrying exactly the marker
// attribute -> a loop awaiting the runtime's `next`, at the iterated
// expression, which `at` gives as written (before its lowering); any other
// loop is left.
void lower_for_await(Scrub& scrub, NodeId& expr, const Anchor& at) {
  Tree& tree = scrub.tree();
  NodeId body = for_body(tree, expr);
  std::vector<NodeId> attrs = outer_attrs(tree, expr);
  size_t outer = attrs.size();
  if (body != kNoNode) {
    std::vector<NodeId> inner = block_inner_attrs(tree, body);
    attrs.insert(attrs.end(), inner.begin(), inner.end());
  }
  if (attrs.size() != 1 || !is_await_marker(tree, attrs[0])) return;
  // The iterated value becomes a `match` scrutinee.
  NodeId iterated = for_expr(tree, expr);
  if (has_bare_struct_literal(tree, iterated))
    iterated = scrub.paren_template().instantiate(tree, {{"inner", iterated}}, at);
  NodeId pat = for_pat(tree, expr);
  if (tree.kind(bare_pat(tree, pat)) == NodeKind::PatOr)
    pat = scrub.pat_paren_template().instantiate(tree, {{"inner", pat}}, at);
  // The marker is the loop's only attribute; when it was written inside the
  // body it leaves with the old loop too.
  if (outer != 1) body = without_attrs(tree, body);
  NodeId lowered = scrub.for_await_match_template().instantiate(
      tree, {{"expr", iterated}, {"label", for_label(tree, expr)}, {"pat", pat}, {"body", body}},
      at);
  expr = scrub.for_await_template().instantiate(tree, {{"match", lowered}}, at);
}

// Where the lowering of the `for` loop `f` goes if it is marked: at its
// iterated expression as written, ending with the edition of its `for`.
Anchor for_await_anchor(const Tree& tree, NodeId f) {
  NodeId e = for_expr(tree, f);
  if (e == kNoNode) return Anchor{};
  return Anchor{tree.first_span(e), tree.last_span(e), keyword_span(tree, f, "for")};
}

// Parses the `yield` at tokens[i] as a Partial over the rest of its level,
// which ends at `end`; `consumed` is set to the number of tokens the yield
// expression took.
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
                              size_t& consumed) {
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
  PartialOutcome parsed = parse_yield_partial(tree, rest);
  if (parsed.ok()) consumed = rest.size() - parsed.value.rest.size();
  return parsed;
}

// True if tokens [b, e) of `tokens` include the identifier `yield`.
bool holds_yield(const TokenStream& tokens, size_t b, size_t e) {
  for (size_t i = b; i < e; ++i)
    if (tokens[i].is_ident("yield")) return true;
  return false;
}

// True for the names of this library's own macros, whose invocations are
// expanded on their own and so are never scrubbed from outside.
bool is_stream_macro(std::string_view name) { return name == "stream" || name == "try_stream"; }

}  // namespace

Scrub::Scrub(Tree& tree, bool is_try_form, const TokenStream& path)
    : VisitorMut(tree), crate_path(path), is_try(is_try_form) {}

const TreeTemplate& Scrub::unit_template() {
  if (!unit_) unit_.emplace(tree(), NodeKind::ExprTuple, Template("( )", Placement::AnchorStart));
  return *unit_;
}

const TreeTemplate& Scrub::yield_template() {
  if (!yield_)
    yield_.emplace(tree(), NodeKind::ExprBlock,
                   Template(yield_text(is_try), Placement::AnchorStart));
  return *yield_;
}

const TreeTemplate& Scrub::try_template() {
  if (!try_)
    try_.emplace(tree(), NodeKind::ExprMatch, Template(kTryTemplate, Placement::AnchorStart));
  return *try_;
}

const TreeTemplate& Scrub::try_let_edge_template() {
  if (!try_let_edge_)
    try_let_edge_.emplace(tree(), NodeKind::ExprMatch,
                          Template(kTryLetEdgeTemplate, Placement::AnchorStart));
  return *try_let_edge_;
}

const TreeTemplate& Scrub::for_await_template() {
  if (!for_await_)
    for_await_.emplace(tree(), NodeKind::ExprBlock,
                       Template(kForAwaitTemplate, Placement::AnchorStart));
  return *for_await_;
}

const TreeTemplate& Scrub::for_await_match_template() {
  if (!for_await_match_) {
    for_await_match_.emplace(tree(), NodeKind::ExprMatch,
                             Template(kForAwaitMatchTemplate, Placement::AnchorStart,
                                      {Hole("crate_path", &crate_path)}));
  }
  return *for_await_match_;
}

const TreeTemplate& Scrub::paren_template() {
  if (!paren_)
    paren_.emplace(tree(), NodeKind::ExprParen, Template("( $inner )", Placement::AnchorStart));
  return *paren_;
}

const TreeTemplate& Scrub::pat_paren_template() {
  if (!pat_paren_)
    pat_paren_.emplace(tree(), NodeKind::PatParen, Template("( $inner )", Placement::AnchorStart));
  return *pat_paren_;
}

Walk Scrub::visit_expr_mut(NodeId& expr) {
  switch (tree().kind(expr)) {
    case NodeKind::ExprAsync:
    case NodeKind::ExprClosure:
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
  if (is_stream_macro(macro_name(t, mac))) return Walk::Skip;
  // The invocation's group is the run of token children from its Open on.
  size_t first = 0;
  const std::vector<Child>& ch = t[mac].children;
  while (first < ch.size() && !(ch[first].is_token() && t.token(ch[first]).is_open())) ++first;
  if (first == ch.size()) return Walk::Skip;
  TokenIndex open = ch[first].token_index();
  TokenIndex close = open + t.tokens()[open].partner;
  // Most invocations hold no `yield`: those are left without copying them.
  if (!holds_yield(t.tokens(), (open + 1).index(), close.index())) return Walk::Skip;
  TokenStream inner = t.tokens().slice(open + 1, close);
  if (!visit_token_stream(inner, t.tokens()[close].span)) return Walk::Skip;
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
  // `?` follows; so does its replacement of a `yield` or `?` there, unless it
  // is the whole expression. The operand of a prefix operator there is read
  // the same way, but the operator's expression is no block: only a call or
  // an index after a block-like operand start is cut off (`-f?(x)`). rustc
  // reads the end of a range there with the statement's rules too
  // (`a .. f? + 1`), so the end's start is such a start as well.
  const Tree& t = tree();
  std::vector<NodeId> starts{root};
  while (!starts.empty()) {
    NodeId n = starts.back();
    starts.pop_back();
    NodeId parent = kNoNode;  // the nearest node above `n` that is not a group
    bool prefix = false;      // under a prefix operator
    while (n != kNoNode) {
      NodeKind k = t.kind(n);
      if (parent != kNoNode && lowers_to_block(k)) {
        NodeKind pk = t.kind(parent);
        if (prefix ? pk == NodeKind::ExprCall || pk == NodeKind::ExprIndex : !continues_block(pk))
          note(n, kParenthesize);
      }
      NodeId end = k == NodeKind::ExprRange && !prefix ? trailing_operand(t, n) : kNoNode;
      if (end != kNoNode) starts.push_back(end);
      if (k != NodeKind::ExprGroup) parent = n;
      NodeId next = leading_operand(t, n);
      if (next == kNoNode && (k == NodeKind::ExprUnary || k == NodeKind::ExprRef)) {
        next = trailing_operand_to_lower(t, n);
        prefix = true;
      }
      n = next;
    }
  }
}

void Scrub::note_let_else_end(NodeId init) {
  // The initializer of `let ... else` must not end with `}`.
  const Tree& t = tree();
  for (NodeId n = init; n != kNoNode; n = trailing_operand_to_lower(t, n))
    if (lowers_to_block(t.kind(n))) note(n, kParenthesize);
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

void visit_token_stream_impl(Scrub& scrub, TokenStream tokens, bool& modified, TokenStream& out,
                             Span end_span) {
  // Index just past the current level: its group's Close, or the end. A group
  // whose contents are unchanged is copied token for token, so one flag for
  // the whole stream tells whether anything changed.
  std::vector<size_t> level_end{tokens.size()};
  size_t i = 0;
  for (;;) {
    size_t end = level_end.back();
    if (i == end) {
      if (level_end.size() == 1) break;
      out.push(tokens[i]);  // the group's Close, with its span
      level_end.pop_back();
      ++i;
      continue;
    }
    const Token& t = tokens[i];
    if (t.is_open()) {
      out.push(t);  // same delimiter and span
      level_end.push_back(i + t.partner);
      ++i;
      continue;
    }
    // `'yield` (or `'stream`) is a lifetime, one token to the compiler, not
    // the keyword (or a macro name).
    bool lifetime = i > 0 && tokens[i - 1].is_punct('\'') && tokens[i - 1].joint();
    if (t.is_ident("yield") && !lifetime) {
      modified = true;
      Span level_end_span = level_end.size() == 1 ? end_span : tokens[end].span;
      PartialOutcome parsed;
      size_t consumed = 0;
      if (scrub.scans_ > kMaxScans) {
        parsed.error = ParseError{too_deep_message(), t.span, t.span};
      } else {
        parsed = parse_yield_at(scrub.tree(), tokens, i, end, consumed);
      }
      if (!parsed.ok()) {
        ParseError err = std::move(*parsed.error);
        // The parser sees only this level's tokens: its end of input is the
        // closing delimiter around them, or the end of the macro arguments
        // these tokens are (worded as rustc words them there).
        if (err.at_end_of_input) {
          err.start = err.end = level_end_span;
          const char* found = nullptr;
          if (level_end.size() > 1) {
            const Token& close = tokens[end];
            found = close.delim == Delimiter::Parenthesis ? "`)`"
                    : close.delim == Delimiter::Brace     ? "`}`"
                    : close.delim == Delimiter::Bracket   ? "`]`"
                                                          : nullptr;
          } else if (!end_span.is_call_site()) {
            found = "end of macro arguments";
          }
          if (found && !err.expected.empty())
            err.message = "expected " + err.expected + ", found " + found;
        }
        out.append(to_compile_error(err));
        i = end;  // the rest of this level is dropped
        continue;
      }
      NodeId node = parsed.value.node;
      scrub.visit(node);
      make_fragments_explicit(scrub.tree(), node);
      scrub.tree().print(node, out);
      i += consumed;
      continue;
    }
    if (t.is_ident() && !lifetime && is_stream_macro(t.text)) {
      // A nested invocation of these macros is expanded on its own.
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
