// Internal: the cursor the grammar (syntax/grammar.hpp) runs over: the
// position in the token buffer and the groups entered, the nodes it builds,
// the errors it throws, the depth limit, speculation and deferred feature
// gates. It knows no grammar rule; parser_core.cpp implements it and the
// entry points of parser.hpp.
//
// Parse errors are thrown as ParseError by the cursor's error functions (the
// only way the grammar raises one) and caught by the entry points; the first
// error ends the parse. Node ids stay valid while the tree grows; never
// hold a Node& across a call that may add nodes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "syntax/error.hpp"
#include "syntax/parser.hpp"
#include "syntax/tree.hpp"

namespace rillow {

// The cursor over one parse: what the grammar's functions take as `p`.
class Parser {
 public:
  // Parses tree.tokens[begin, end). `input_end` is where an error at the
  // very end of the input points, and how its message names that end.
  Parser(Tree& tree, TokenIndex begin, TokenIndex end, InputEnd input_end);

  // The n-th token tree ahead at the current nesting level, or nullptr past
  // the end of the level. For a group this is its Open token.
  const Token* peek(size_t n = 0) const;
  // Flat index of the n-th token tree ahead (== level end when past it).
  TokenIndex peek_index(size_t n = 0) const {
    TokenIndex i = pos_;
    while (n > 0 && i < end_) {
      i = tree_.tokens().tree_end(i);
      --n;
    }
    return i < end_ ? i : end_;
  }
  bool at_end() const { return pos_ >= end_; }
  // At the end of the whole input, not just of the current group.
  bool at_end_of_input() const;
  bool at_ident(std::string_view s, size_t n = 0) const;
  // An identifier that is not a reserved keyword (raw identifiers included).
  bool at_non_keyword_ident(size_t n = 0) const;
  bool at_punct(char c, size_t n = 0) const;
  // A multi-character operator such as "::", "->", "..=", "<<=": its
  // characters are consecutive Punct tokens, all but the last one Joint.
  bool at_op(std::string_view op, size_t n = 0) const;
  bool at_open(Delimiter d, size_t n = 0) const;
  bool at_literal(size_t n = 0) const;
  // `'` (joint) followed by an identifier, or an invisible group holding
  // just that (a `$l:lifetime` fragment).
  bool at_lifetime(size_t n = 0) const;
  // The offset just past the lifetime at offset `n` (two token trees, or one
  // for a fragment).
  size_t after_lifetime(size_t n = 0) const;
  // The identifier of the lifetime at offset `n`.
  const Token& lifetime_name(size_t n = 0) const;
  // A string literal, or an invisible group holding just one (a
  // `$l:literal` fragment): what an ABI may be.
  bool at_abi_literal(size_t n = 0) const;
  // `{`, or an invisible group holding just a brace group (a `$b:block`
  // fragment): the start of a block.
  bool at_block(size_t n = 0) const;

  // Moves the current (non-group) token into `parent`'s children.
  void bump(NodeId parent);
  // Moves `count` single tokens (e.g. the puncts of an operator).
  void bump_n(NodeId parent, size_t count);
  // Expects and bumps identifier `kw` / operator `op`, else throws.
  void expect_ident(NodeId parent, std::string_view kw);
  void expect_op(NodeId parent, std::string_view op);
  // Any identifier (keywords rejected unless allowed); describes `what`.
  void expect_name(NodeId parent, std::string_view what);
  // Enters the group at the cursor: bumps its Open token into `parent` and
  // limits the cursor to its contents. Throws if it is not a `d` group.
  void enter(NodeId parent, Delimiter d);
  // Leaves the current group: the cursor must be at its end, else the error
  // "expected `<close>`, found ..." (or `what` if given); bumps the Close.
  void leave(NodeId parent, std::string_view what = {});
  // Bumps a whole token tree (a group with all its contents) into `parent`
  // as raw tokens, e.g. a macro invocation's body.
  void bump_tree(NodeId parent);

  // The one way the grammar builds nodes: a new node of kind `k`, and then
  // `child` appended to `parent`'s children. Out of line on purpose, like
  // the helpers of grammar_util.hpp: an inlined push_back would add its
  // temporaries to every recursive frame of the grammar.
  NodeId start(NodeKind k);
  void add(NodeId parent, NodeId child);
  // A new node of kind `k` whose first child is `first` (used to wrap a
  // finished left-hand side, e.g. in `a + b`).
  NodeId wrap(NodeKind k, NodeId first);
  // Inserts `attrs` (Attr nodes) as the leading children of `n`.
  void prepend_attrs(NodeId n, const std::vector<NodeId>& attrs);

  // ---- Syntax errors: how the grammar raises one, worded like rustc's.
  // Each throws a ParseError; `recovery` says whether rustc parses on after
  // it. They are out of line, cold and take views, so that a call adds no
  // temporaries to the grammar's recursive frames (a message built with `+`
  // is a temporary of the caller's, on the error path only).
  //
  // "expected <what>, found <current token>"; at the end of the input,
  // "expected <what>, found <InputEnd::name>", or "unexpected end of input,
  // expected <what>" for an unnamed end. Inside a group, its closing
  // delimiter is the current token.
  [[noreturn]] void error_expected(std::string_view what, Recovery recovery = Recovery::None) const;
  // `message` at the current token (the group's closing delimiter at the end
  // of its contents, the InputEnd at the end of the input).
  [[noreturn]] void error_here(std::string_view message, Recovery recovery = Recovery::None) const;
  // `message` over the tokens of node `n`.
  [[noreturn]] void error_over(std::string_view message, NodeId n,
                               Recovery recovery = Recovery::None) const;
  // `message` from span `start` to span `end`.
  [[noreturn]] void error_at(std::string_view message, Span start, Span end,
                             Recovery recovery = Recovery::None) const;
  // An error about a missing token, at the empty span just after the
  // previous token, where rustc points for missing function parameters or a
  // missing `in` (at the current token when there is none before it here).
  [[noreturn]] void error_after_previous(std::string_view message,
                                         Recovery recovery = Recovery::None) const;
  // error_expected for a missing `;` (`what` names it), placed as rustc
  // places it: just after the previous token when a line break follows that
  // token and the current one could begin a statement or item, or closes
  // the block; at the current token otherwise.
  [[noreturn]] void error_missing_semi(std::string_view what) const;
  // How the current token reads in a message: "`;`", "keyword `fn`", "`foo`".
  std::string describe_current() const;

  // Counts `levels` levels of nesting while it lives; throws past kMaxDepth.
  class DepthGuard {
   public:
    explicit DepthGuard(Parser& p, int levels = 1);
    ~DepthGuard();
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

   private:
    Parser& p_;
    int levels_;
  };
  std::string too_deep_message() const;

  Tree& tree() { return tree_; }
  const Tree& tree() const { return tree_; }
  TokenIndex pos() const { return pos_; }

  // A point to come back to after a speculative parse that threw, as rustc
  // tries a reading and falls back on another: the cursor, the groups
  // entered and the nodes added since (which must not have been attached
  // to older nodes).
  struct Checkpoint {
    TokenIndex pos;
    TokenIndex end;
    size_t groups;
    size_t nodes;
    bool deferred;
  };
  Checkpoint checkpoint() const {
    return Checkpoint{pos_, end_, ends_.size(), tree_.node_count(), deferred_.has_value()};
  }
  void rewind(const Checkpoint& c) {
    pos_ = c.pos;
    end_ = c.end;
    ends_.resize(c.groups);
    tree_.truncate_nodes(c.nodes);
    if (!c.deferred) deferred_.reset();
  }

  // A feature gate over syntax that parsed: rustc checks gates only after
  // the whole parse, so any syntax error comes first. Keeps the first one;
  // the entry points report it when the parse succeeds.
  void defer_gate(std::string message, Span at) {
    if (!deferred_) deferred_ = ParseError{std::move(message), at, at};
  }
  const std::optional<ParseError>& deferred() const { return deferred_; }
  // Whether a speculative parse may start here: not inside another one, and
  // while the tokens they went through stay within a budget proportional to
  // the input, so that nested trials cannot make a parse quadratic.
  bool can_speculate() const { return !speculating_ && speculation_budget_ > 0; }
  // Runs `f` from here and comes back (rewind); the ParseError it threw, if
  // any. Call only when can_speculate().
  template <typename F>
  std::optional<ParseError> speculate(F&& f) {
    Checkpoint c = checkpoint();
    struct Flag {
      bool& b;
      ~Flag() { b = false; }
    } flag{speculating_};
    speculating_ = true;
    std::optional<ParseError> err;
    try {
      f();
    } catch (ParseError& e) {
      err = std::move(e);
    }
    speculation_budget_ -= static_cast<int64_t>(pos_ > c.pos ? pos_ - c.pos : 0) + 1;
    rewind(c);
    return err;
  }
  // In a comma-separated list (call arguments, tuples, parameters,
  // patterns) whose `,` is missing before the cursor, rustc parses the next
  // element as if it were there, and an error it recovers from in that
  // element comes before the one about the `,`: throws such an error.
  template <typename F>
  void recover_missing_comma(F&& parse_element) {
    if (at_end() || !can_speculate()) return;
    std::optional<ParseError> err = speculate(parse_element);
    if (err && err->recovered) throw std::move(*err);
  }

 private:
  friend class DepthGuard;
  // The error error_here throws.
  ParseError here(std::string_view message, Recovery recovery) const;
  // The message of error_expected: the one place that words "expected X,
  // found Y" and "unexpected end of input, expected X".
  std::string expected_message(std::string_view what) const;
  Tree& tree_;
  TokenIndex begin_;  // the first token parsed
  TokenIndex pos_;
  TokenIndex end_;
  InputEnd input_end_;
  std::vector<TokenIndex> ends_;  // saved level ends while inside groups
  int depth_ = 0;
  bool speculating_ = false;
  std::optional<ParseError> deferred_;  // see defer_gate()
  int64_t speculation_budget_;          // tokens speculative parses may still go through
};

// Reserved keywords in every edition rustc accepts (strict and reserved ones,
// plus `async`, `await`, `dyn`, `try`, `gen`? are edition-dependent: see the
// implementation for which ones count).
bool is_reserved_keyword(std::string_view s);

}  // namespace rillow
