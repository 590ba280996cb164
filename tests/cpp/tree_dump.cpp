#include "tree_dump.hpp"

#include <vector>

namespace rillow::testing {
namespace {

// Appends `text`, control characters escaped so that a dump stays one line
// per root child.
void put_text(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out.push_back(c);
    }
  }
}

// Whether `c` is a PathSegment holding exactly one identifier.
bool plain_segment(const Tree& t, Child c) {
  if (!c.is_node() || t.kind(c.as_node()) != NodeKind::PathSegment) return false;
  const std::vector<Child>& ch = t[c.as_node()].children;
  return ch.size() == 1 && ch[0].is_token() && t.token(ch[0]).is_ident();
}

// Whether node `n` is a Path of plain segments and `::` tokens only.
bool plain_path(const Tree& t, NodeId n) {
  if (t.kind(n) != NodeKind::Path) return false;
  bool segment = false;
  for (Child c : t[n].children) {
    if (c.is_token()) {
      if (!t.token(c).is_punct(':')) return false;
    } else if (plain_segment(t, c)) {
      segment = true;
    } else {
      return false;
    }
  }
  return segment;
}

// Appends the text of a plain path.
void put_plain_path(const Tree& t, NodeId n, std::string& out) {
  for (Child c : t[n].children) {
    const Token& tok = c.is_token() ? t.token(c) : t.token(t[c.as_node()].children[0]);
    if (tok.is_punct()) {
      out.push_back(tok.ch);
    } else {
      put_text(out, tok.text);
    }
  }
}

// Appends the word of token children starting at `ch[i]`; returns the index
// after the last token it took.
size_t put_token_word(const Tree& t, const std::vector<Child>& ch, size_t i, std::string& out) {
  const Token& tok = t.token(ch[i]);
  switch (tok.kind) {
    case TokenKind::Ident:
    case TokenKind::Literal:
      put_text(out, tok.text);
      return i + 1;
    case TokenKind::Open:
      out += tok.delim == Delimiter::Parenthesis ? "("
             : tok.delim == Delimiter::Bracket   ? "["
             : tok.delim == Delimiter::Brace     ? "{"
                                                 : "$(";
      return i + 1;
    case TokenKind::Close:
      out += tok.delim == Delimiter::Parenthesis ? ")"
             : tok.delim == Delimiter::Bracket   ? "]"
             : tok.delim == Delimiter::Brace     ? "}"
                                                 : "$)";
      return i + 1;
    case TokenKind::Punct:
      break;
  }
  // A joint run of punctuation, or `'` joined to a name.
  size_t j = i;
  for (;;) {
    const Token& p = t.token(ch[j]);
    out.push_back(p.ch);
    ++j;
    if (p.spacing != Spacing::Joint || j == ch.size() || !ch[j].is_token()) break;
    const Token& next = t.token(ch[j]);
    if (next.is_punct()) continue;
    if (p.ch == '\'' && next.is_ident()) {
      put_text(out, next.text);
      ++j;
    }
    break;
  }
  return j;
}

// Dumps longer than this go over several lines.
constexpr size_t kWidth = 100;
// Lines start no further in than this: below it a deep tree stays on one line,
// so that the dump grows with the tree, not with its depth squared.
constexpr size_t kMaxIndent = 40;

// A node being measured or dumped: its children from `next` on are still to
// go. `order` numbers the nodes as both walks meet them; `len` is the length
// of the node's one-line dump so far; `indent` is the column its child nodes'
// lines start two columns right of, or kOneLine when it stays on one line (the
// root never does).
struct Frame {
  NodeId node;
  size_t next;
  size_t order;
  size_t len;
  size_t indent;
};

constexpr size_t kOneLine = static_cast<size_t>(-1);

// The length of each node's one-line dump, by the order in which a walk from
// `root` meets the nodes it opens (plain paths are words, not opened).
std::vector<size_t> one_line_lengths(const Tree& tree, NodeId root) {
  std::vector<size_t> lens;
  std::vector<Frame> stack;
  std::string word;
  auto enter = [&](NodeId n) -> size_t {  // the length of a word, or 0 for an opened node
    if (plain_path(tree, n)) {
      word.clear();
      put_plain_path(tree, n, word);
      return word.size();
    }
    stack.push_back({n, 0, lens.size(), 1 + std::string_view(kind_name(tree.kind(n))).size(), 0});
    lens.push_back(0);
    return 0;
  };
  enter(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    const std::vector<Child>& ch = tree[f.node].children;
    if (f.next == ch.size()) {
      lens[f.order] = f.len + 1;
      size_t done = lens[f.order];
      stack.pop_back();
      if (!stack.empty()) stack.back().len += 1 + done;
      continue;
    }
    if (ch[f.next].is_token()) {
      word.clear();
      f.next = put_token_word(tree, ch, f.next, word);
      f.len += 1 + word.size();
      continue;
    }
    NodeId child = ch[f.next++].as_node();
    size_t w = enter(child);  // may grow the stack: `f` is not used after this
    if (w != 0) stack[stack.size() - 1].len += 1 + w;
  }
  return lens;
}

}  // namespace

std::string dump_tree(const Tree& tree, NodeId root) {
  const std::vector<size_t> lens = one_line_lengths(tree, root);
  std::string out;
  std::vector<Frame> stack;
  size_t order = 0;
  // Opens node `n` (or writes it whole when it is a plain path); `indent` is
  // the column its line starts at when its parent is broken over lines.
  auto enter = [&](NodeId n, size_t indent, bool parent_one_line) {
    if (plain_path(tree, n)) {
      put_plain_path(tree, n, out);
      return;
    }
    bool one_line = parent_one_line ||
                    (stack.size() > 0 && (indent + lens[order] <= kWidth || indent >= kMaxIndent));
    out += '(';
    out += kind_name(tree.kind(n));
    stack.push_back({n, 0, order++, 0, one_line ? kOneLine : indent});
  };
  enter(root, 0, false);
  while (!stack.empty()) {
    Frame& f = stack.back();
    const std::vector<Child>& ch = tree[f.node].children;
    if (f.next == ch.size()) {
      out += ')';
      stack.pop_back();
      continue;
    }
    Child c = ch[f.next];
    if (c.is_token()) {
      out += ' ';
      f.next = put_token_word(tree, ch, f.next, out);
      continue;
    }
    ++f.next;
    // In a node broken over lines each child node starts a line of its own.
    bool one_line = f.indent == kOneLine;
    size_t indent = one_line ? 0 : f.indent + 2;
    if (one_line) {
      out += ' ';
    } else {
      out += '\n';
      out.append(indent, ' ');
    }
    enter(c.as_node(), indent, one_line);  // may grow the stack: `f` is not used after this
  }
  return out;
}

}  // namespace rillow::testing
