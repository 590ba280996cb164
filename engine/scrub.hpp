// The body rewriter: lowers the `yield`, `?` and `for await` of a stream
// body, in its statements and in the raw tokens of macro invocations. Its
// replacements are built from the templates of contract.hpp (read as
// syntax/template.hpp says).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "syntax/parser.hpp"
#include "syntax/template.hpp"
#include "syntax/token.hpp"
#include "syntax/tree.hpp"
#include "syntax/walk.hpp"

namespace rillow {

// The mutable walk over the statements of one stream body. Created once per
// macro call; rewrites nodes in place in the Tree it walks.
class Scrub : public VisitorMut {
 public:
  // Sets up a walk over `tree` for the plain (`is_try` false) or fallible
  // form; `crate_path` must outlive the Scrub.
  Scrub(Tree& tree, bool is_try, const TokenStream& crate_path);

  // The runtime library's path, as the caller wrote it.
  const TokenStream& crate_path;
  // The fallible form: yielded values are sent wrapped in `Ok`.
  bool is_try;
  // Set once any `yield` has been lowered.
  bool has_yielded = false;

  // The replacements, each built on its first use (a body that lowers no
  // `?` never reads the `?` template).
  // The expression `()`, the value of a `yield` without one.
  const TreeTemplate& unit_template();
  // The lowered `yield` of this form; hole `value`.
  const TreeTemplate& yield_template();
  // The lowered `operand?`; hole `operand`.
  const TreeTemplate& try_template();
  // The same, spanned as the user's `operand?` (at_let_edge); hole `operand`.
  const TreeTemplate& try_let_edge_template();
  // The lowered `for await` loop: a block around hole `match`, the
  // for_await_match_template.
  const TreeTemplate& for_await_template();
  // The `match` of a lowered `for await` loop; holes `expr`, `label`, `pat`,
  // `body`.
  const TreeTemplate& for_await_match_template();
  // A `;` of the generated code, an empty statement.
  Child empty_stmt_token();
  // A parenthesized expression around hole `inner`.
  const TreeTemplate& paren_template();

  // Leaves closures, `async` blocks and `const` blocks alone; notes the `yield` and `?` nodes
  // at the head of a match arm's body; walks everything else.
  Walk visit_expr_mut(NodeId& expr) override;
  // Lowers `yield`, `?` and `for await` loops, whose operands are lowered
  // already.
  void leave_expr_mut(NodeId& expr) override;
  // Hands an item-position macro invocation to visit_macro_mut; nothing else
  // inside a nested item is entered.
  Walk visit_item_mut(NodeId& item) override;
  // Lowers the `yield`, `?` and `for await` in the tokens of an invocation
  // (lower_in_macro_tokens); the tokens of `stream!`, `try_stream!` and
  // `stringify!` invocations, here or nested in the tokens, are left as
  // written, and in a `macro_rules!` definition, or past kMaxScans nested
  // scans, only the `yield`s are lowered, by the token scan
  // (visit_token_stream).
  Walk visit_macro_mut(NodeId mac) override;
  // Notes the `yield` and `?` nodes at the head of an expression statement or
  // at the end of a `let ... else` initializer, then walks the statement.
  Walk visit_stmt_mut(NodeId& stmt) override;

  // Lowers the `yield`, `?` and `for await` in the tokens
  // tree().tokens()[begin, end) of an invocation with delimiter `delim`
  // where they read as expressions or statements of the body (so not in
  // their closures, `async` and `const` blocks and items), and the `yield`s
  // of the tokens that do not parse as the token scan does; appends the
  // tokens to `out`. True if anything was lowered (otherwise `out` is left
  // alone).
  bool lower_in_macro_tokens(TokenIndex begin, TokenIndex end, Delimiter delim, TokenStream& out);

  // Counts a lowering (see changes_).
  void count_change() { ++changes_; }

  // Scrubs one token stream in place; true if anything changed (otherwise
  // `tokens` is left exactly as it was). `end_span` is where an error at the
  // very end of `tokens` points (the closing delimiter around them).
  bool visit_token_stream(TokenStream& tokens, Span end_span = Span::call_site());

  // True if the lowering of the `yield` or `?` node `expr` must put its
  // block-like replacement in parentheses.
  bool needs_parens(NodeId expr) const { return noted(expr, kParenthesize); }
  // True if the `?` node `expr` begins or ends the initializer of a `let`
  // expression (`if let`, `while let`, a `let` chain): its lowering spans
  // itself as the user's, so that the `let` has the user's edition.
  bool at_let_edge(NodeId expr) const { return noted(expr, kLetEdge); }

 private:
  friend void visit_token_stream_impl(Scrub& scrub, TokenStream tokens, bool& modified,
                                      TokenStream& out, Span end_span);
  // The templates once built.
  std::optional<TreeTemplate> unit_, yield_, try_, try_let_edge_, for_await_, for_await_match_,
      paren_;
  std::optional<TokenIndex> empty_stmt_;
  // Where the lowerings of the `for` loops being walked go, innermost last
  // (pushed before a loop's children, taken after them).
  std::vector<Anchor> for_await_anchors_;
  // The loops and labelled blocks of the body the walk is inside, innermost
  // last: what a `break` or `continue` there leaves. A level of macro tokens
  // counts as an unlabeled loop: a macro may put its tokens in a loop of its
  // own, so an unlabeled `break` or `continue` there is left to the compiler.
  struct Breakable {
    bool for_await;     // a `for await` loop (lowered to a `loop`)
    std::string label;  // the label's name without its `'`, or empty
  };
  std::vector<Breakable> breakables_;
  // Counts a level of macro tokens in breakables_ while it lives.
  class InMacroTokens {
   public:
    explicit InMacroTokens(Scrub& s) : s_(s) { s_.breakables_.push_back({false, std::string()}); }
    ~InMacroTokens() { s_.breakables_.pop_back(); }
    InMacroTokens(const InMacroTokens&) = delete;
    InMacroTokens& operator=(const InMacroTokens&) = delete;

   private:
    Scrub& s_;
  };
  // Token scans active on the native stack: a `yield` in macro tokens may
  // hold a macro invocation whose tokens hold a `yield`, and so on; so may
  // an expression that lower_in_macro_tokens walks.
  int scans_ = 0;
  // How many lowerings and rewritten invocations there have been: a walk
  // that leaves it as it was changed nothing.
  size_t changes_ = 0;
  // The `yield` at tokens[i], in a level of macro tokens that ends at `end`,
  // as the token scan reads it: parsed from there, lowered and appended to
  // `out`; or, if it does not parse, the parser's error, and the rest of the
  // level is dropped. An error at the end of the level is at `level_end`.
  // Returns where the scan goes on.
  size_t lower_yield_in_tokens(const TokenStream& tokens, size_t i, size_t end, InputEnd level_end,
                               TokenStream& out);
  // Lowers what the walk reaches in `node`, parsed from macro tokens: an
  // expression, or (`stmts`) a StmtList. True if anything changed.
  bool lower_parsed(NodeId& node, bool stmts);
  // What is noted about a `yield`, `?` or `for await` node before it is
  // lowered.
  enum Note : uint8_t {
    // Its block-like replacement would end a statement early, end a `let
    // ... else` initializer with `}` or end a head's range with a block: it
    // is put in parentheses.
    kParenthesize = 1,
    // It begins or ends the initializer of a `let` expression (at_let_edge).
    kLetEdge = 2,
  };
  // The notes of the nodes, indexed by node id; ids past its end have none.
  std::vector<uint8_t> notes_;
  // Whether `n` has the note `note`.
  bool noted(NodeId n, Note note) const {
    return n.index() < notes_.size() && (notes_[n.index()] & note) != 0;
  }
  // Gives `n` the note `note`.
  void note(NodeId n, Note note) {
    if (n.index() >= notes_.size()) notes_.resize(n.index() + 1, 0);
    notes_[n.index()] |= note;
  }
  // Notes kParenthesize on the nodes of the leftmost path of `root`, which
  // begins a statement or a match arm's body, and on those of the ends of
  // the ranges on it, which begin like it.
  void note_head(NodeId root);
  // Notes kParenthesize on the nodes of the rightmost path of `init`, the
  // initializer of a `let ... else`.
  void note_let_else_end(NodeId init);
  // Notes kParenthesize on a `for await` loop that ends a range on the
  // rightmost path of `head`, the head of a `match`, `if`, `while` or `for`:
  // its replacement begins with `{`, which a range end there does not take.
  void note_head_range_ends(NodeId head);
  // Notes kLetEdge on the first `?` of the leftmost and of the rightmost path
  // of `init`, the initializer of a `let` expression.
  void note_let_edges(NodeId init);
};

// The scan behind visit_token_stream: appends the scrubbed `tokens` to `out`
// and sets `modified` if any `yield` was lowered or reported. Nested groups
// are scanned with an explicit stack, so nesting depth costs no native stack.
void visit_token_stream_impl(Scrub& scrub, TokenStream tokens, bool& modified, TokenStream& out,
                             Span end_span = Span::call_site());

}  // namespace rillow
