// How the compiler reads the engine's output. The invisible groups of tokens
// that a proc macro returns are read as their bare contents, so an output
// means what its tokens mean with the invisible delimiters left out. These
// helpers compare that reading with the one the engine intends (the parse of
// the output with its groups), for the fuzz targets and the C++ tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "syntax/parser.hpp"
#include "syntax/token.hpp"
#include "syntax/tree.hpp"

namespace rillow::reading {

// `ts` without its invisible delimiters.
inline TokenStream flattened(const TokenStream& ts) {
  TokenStream out;
  for (const Token& t : ts) {
    if ((t.is_open() || t.is_close()) && t.delim == Delimiter::None) continue;
    out.push(t);
  }
  return out;
}

// Appends the text of `t`, a token other than an invisible delimiter.
inline void append_text(std::string& out, const Token& t) {
  switch (t.kind) {
    case TokenKind::Ident:
    case TokenKind::Literal:
      out += t.text;
      break;
    case TokenKind::Punct:
      out.push_back(t.ch);
      break;
    case TokenKind::Open:
      out.push_back("({[ "[static_cast<int>(t.delim)]);
      break;
    case TokenKind::Close:
      out.push_back(")}] "[static_cast<int>(t.delim)]);
      break;
  }
}

// `ts` as text with ⟦ ⟧ for the invisible delimiters (tokens separated by
// spaces, but after a joint punctuation character).
inline std::string marked(const TokenStream& ts, size_t b, size_t e) {
  std::string out;
  bool glue = false;  // the previous token was a joint punctuation
  for (size_t i = b; i < e; ++i) {
    const Token& t = ts[i];
    if (!out.empty() && !glue) out.push_back(' ');
    glue = false;
    if ((t.is_open() || t.is_close()) && t.delim == Delimiter::None) {
      out += t.is_open() ? "⟦" : "⟧";
      continue;
    }
    append_text(out, t);
    glue = t.is_punct() && t.spacing == Spacing::Joint;
  }
  return out;
}
inline std::string marked(const TokenStream& ts) { return marked(ts, 0, ts.size()); }

// Kinds that only group what they hold: they are left out of a shape.
inline bool grouping_kind(NodeKind k) {
  switch (k) {
    case NodeKind::ExprGroup:
    case NodeKind::TypeGroup:
    case NodeKind::PatGroup:
    case NodeKind::StmtGroup:
    case NodeKind::ItemGroup:
    case NodeKind::ExprParen:
    case NodeKind::TypeParen:
    case NodeKind::PatParen:
    case NodeKind::ExprMacro:  // a macro statement reads as one either way
      return true;
    default:
      return false;
  }
}

// How the tree under `root` groups its tokens: every node as `(Kind ...)`
// with its tokens and child nodes in order, where invisible groups and
// parentheses (around expressions, types and patterns) are left out with
// their delimiters (the outer attributes of one go to the node it holds), as
// are empty statements, the `;` that ends a statement, the `::` that opens a
// turbofish and the `|` of or-patterns, and nested or-patterns are merged; a
// macro invocation statement reads as an expression statement of the
// invocation (its attributes on the invocation), and an empty visibility as
// none. Two parses of the same tokens
// with the same shape read them alike. Iterative, so any height is fine.
inline std::string shape(const Tree& tree, NodeId root) {
  struct Frame {
    NodeId node;
    size_t next;     // the next child to look at
    bool printed;    // whether `(Kind` was written for this node
    NodeKind outer;  // the kind of the nearest node written above this one
    std::string* out;
  };
  std::string result;
  std::string pending;  // attributes of a left-out group, for the node it holds
  std::string attr_text;
  std::vector<Frame> stack;
  auto enter = [&](NodeId n, NodeKind outer, std::string* out) {
    NodeKind k = tree.kind(n);
    if (k == NodeKind::EmptyStmt) return;
    if (k == NodeKind::Visibility) {
      bool any = false;
      for (Child c : tree[n].children)
        any = any || c.is_node() || tree.token(c).delim != Delimiter::None ||
              !(tree.token(c).is_open() || tree.token(c).is_close());
      if (!any) return;
    }
    bool print = !grouping_kind(k) && !(k == NodeKind::PatOr && outer == NodeKind::PatOr);
    if (print) {
      *out += std::string(" (") + kind_name(k == NodeKind::MacroStmt ? NodeKind::ExprStmt : k);
      if (out == &result) {
        *out += pending;
        pending.clear();
      }
    }
    stack.push_back({n, 0, print, print ? k : outer, out});
  };
  enter(root, NodeKind::StmtList, &result);
  while (!stack.empty()) {
    Frame& f = stack.back();
    const std::vector<Child>& ch = tree[f.node].children;
    if (f.next == ch.size()) {
      if (f.printed) *f.out += ")";
      bool attr_done = tree.kind(f.node) == NodeKind::Attr && f.out == &attr_text;
      stack.pop_back();
      if (attr_done && (stack.empty() || stack.back().out != &attr_text)) {
        pending += attr_text;
        attr_text.clear();
      }
      continue;
    }
    size_t i = f.next++;
    Child c = ch[i];
    NodeKind k = tree.kind(f.node);
    if (c.is_node()) {
      NodeKind outer = f.outer;
      std::string* out = f.out;
      // The attributes of a left-out group belong to what it holds, and so
      // do those of a macro invocation statement, which reads as the
      // expression statement of its invocation: `#[a] m!();` as `#[a] ⟦m!()⟧;`.
      bool holds_its_attrs = !f.printed || k == NodeKind::MacroStmt;
      if (holds_its_attrs && f.out == &result && tree.kind(c.as_node()) == NodeKind::Attr)
        out = &attr_text;
      enter(c.as_node(), outer, out);
      continue;
    }
    const Token& t = tree.token(c);
    if ((t.is_open() || t.is_close()) && t.delim == Delimiter::None) continue;
    if (grouping_kind(k) && (t.is_open() || t.is_close())) continue;
    if (t.is_punct(';') && (k == NodeKind::ExprStmt || k == NodeKind::LetStmt ||
                            k == NodeKind::MacroStmt))
      continue;
    if (k == NodeKind::GenericArgs && i < 2 && t.is_punct(':')) continue;
    if (k == NodeKind::PatOr && t.is_punct('|')) continue;
    std::string& out = *f.out;
    out += ' ';
    append_text(out, t);
  }
  return result + pending;
}

// Compares how statements `stmts` read with their invisible groups and how
// the compiler reads them (without): "" when both parse alike, else what
// differs. Statements that do not parse with their groups give "".
inline std::string flattening_changes(const TokenStream& stmts) {
  Tree grouped;
  ParseOutcome a = parse_stmts(grouped, stmts);
  if (!a.ok()) return "";
  Tree bare;
  TokenStream flat = flattened(stmts);
  ParseOutcome b = parse_stmts(bare, flat);
  if (!b.ok()) return "without invisible groups the statements do not parse: " + b.error->message;
  std::string with_groups = shape(grouped, a.node);
  std::string without = shape(bare, b.node);
  if (with_groups == without) return "";
  // Where they part, with some context.
  size_t at = 0;
  while (at < with_groups.size() && at < without.size() && with_groups[at] == without[at]) ++at;
  size_t from = at > 200 ? at - 200 : 0;
  return "read with invisible groups: ..." + with_groups.substr(from, 600) +
         "\nread without: ..." + without.substr(from, 600);
}

}  // namespace rillow::reading
