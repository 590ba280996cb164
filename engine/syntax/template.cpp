#include "syntax/template.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace rillow {

namespace {

// ---- template text -----------------------------------------------------------

// Template text is a small, fixed alphabet (ASCII identifiers, lifetimes,
// punctuation, delimiters, spaces), which is read here without the lexer, so
// that the proc-macro build does not compile the lexer at all: the macro's
// own input comes as the compiler's tokens. The tokens are those the lexer
// makes of the same text (tests/cpp/template_test.cpp compares them); text
// outside the alphabet, such as a literal or a raw identifier, is refused
// rather than read differently.

[[noreturn]] void bad_template(std::string_view text, const std::string& why) {
  throw std::logic_error("template `" + std::string(text) + "` " + why);
}

bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_continue(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The delimiter a bracket character opens or closes, or nullopt.
std::optional<Delimiter> bracket_delimiter(char c) {
  switch (c) {
    case '(':
    case ')':
      return Delimiter::Parenthesis;
    case '[':
    case ']':
      return Delimiter::Bracket;
    case '{':
    case '}':
      return Delimiter::Brace;
    default:
      return std::nullopt;
  }
}

// The tokens of template text, every one at the call site, as lex() makes
// them: a punctuation character is joint when another one follows it
// directly, a lifetime is a joint `'` and an identifier. Throws
// std::logic_error for text outside the alphabet or with unbalanced groups.
TokenStream tokenize_template(std::string_view text) {
  TokenStream out;
  out.tokens().reserve(text.size() / 2 + 1);
  std::vector<Delimiter> open;
  size_t i = 0;
  const size_t n = text.size();
  auto at = [&](size_t p) { return p < n ? text[p] : '\0'; };
  // An identifier from `p`; refuses one that the lexer would read as a
  // prefix (`r#x`, `b"x"`, `c'x'`) or go on reading past ASCII.
  auto ident_end = [&](size_t p) {
    while (is_ident_continue(at(p))) ++p;
    char next = at(p);
    if (next == '#' || next == '"' || next == '\'' || static_cast<unsigned char>(next) >= 0x80)
      bad_template(text, "has a prefixed or non-ASCII identifier");
    return p;
  };
  while (i < n) {
    char c = text[i];
    if (is_space(c)) {
      ++i;
    } else if (is_ident_start(c)) {
      size_t e = ident_end(i);
      out.push_ident(text.substr(i, e - i));
      i = e;
    } else if (c == '\'') {
      if (!is_ident_start(at(i + 1))) bad_template(text, "has a `'` that starts no lifetime");
      size_t e = ident_end(i + 1);
      out.push_punct('\'', Spacing::Joint);
      out.push_ident(text.substr(i + 1, e - i - 1));
      i = e;
    } else if (is_operator_char(c)) {
      if (c == '/' && (at(i + 1) == '/' || at(i + 1) == '*')) bad_template(text, "has a comment");
      out.push_punct(c, is_operator_char(at(i + 1)) ? Spacing::Joint : Spacing::Alone);
      ++i;
    } else if (std::optional<Delimiter> d = bracket_delimiter(c)) {
      if (c == '(' || c == '[' || c == '{') {
        open.push_back(*d);
        out.open(*d);
      } else {
        if (open.empty() || open.back() != *d) bad_template(text, "has unbalanced delimiters");
        open.pop_back();
        out.close();
      }
      ++i;
    } else {
      bad_template(text, std::string("has `") + c + "`, which templates do not use");
    }
  }
  if (!open.empty()) bad_template(text, "has unbalanced delimiters");
  return out;
}

// The placeholder span of a mark character, or of the unmarked placement.
Span mark_span(char mark) {
  Span s;
  switch (mark) {
    case '@':
      s.id = Span::kAnchorEdition;
      s.ctxt = Span::kAnchorEdition;
      break;
    case '~':
      s.id = Span::kAnchorStart;
      break;
    case '^':
      s.id = Span::kAnchorEnd;
      break;
    default:
      break;
  }
  return s;
}

// True for the characters that mark a placement.
bool is_mark(const Token& t) { return t.is_punct('@') || t.is_punct('~') || t.is_punct('^'); }

// The placeholder span of `@~` or `@^`: the position of `~` or `^` with the
// hygiene and edition of `@`.
Span edition_mark_span(char position) {
  Span s = mark_span(position);
  s.ctxt = Span::kAnchorEdition;
  return s;
}

}  // namespace

Span placed_with_template(Span own, Placement unmarked) {
  return unmarked == Placement::AnchorStart ? own.located_at(mark_span('~')) : own;
}

TokenStream template_tokens(std::string_view text, Placement unmarked) {
  const TokenStream in = tokenize_template(text);
  Span plain = unmarked == Placement::AnchorStart ? mark_span('~') : Span::call_site();
  TokenStream out;
  out.tokens().reserve(in.size());
  // Per input token: the span a mark gave it (a group's Close gets its Open's).
  std::vector<Span> marked(in.size(), plain);
  for (size_t i = 0; i < in.size(); ++i) {
    const Token& t = in[i];
    if (is_mark(t)) {
      // `@~` and `@^` are one mark of two characters.
      size_t mark_end = i + 1;
      Span s = mark_span(t.ch);
      if (t.is_punct('@') && mark_end < in.size() &&
          (in[mark_end].is_punct('~') || in[mark_end].is_punct('^')))
        s = edition_mark_span(in[mark_end++].ch);
      if (mark_end == in.size() || in[mark_end].is_close() || is_mark(in[mark_end]))
        bad_template(text, "has a mark before nothing");
      marked[mark_end] = s;
      if (in[mark_end].is_open()) marked[mark_end + in[mark_end].partner] = s;
      i = mark_end - 1;
      continue;
    }
    Token placed = t;
    placed.span = marked[i];
    out.push(std::move(placed));
  }
  return out;
}

Template::Template(std::string_view text, Placement unmarked, std::initializer_list<Hole> fixed)
    : text_(text) {
  TokenStream read = template_tokens(text, unmarked);
  tokens_.tokens().reserve(read.size());
  for (size_t i = 0; i < read.size(); ++i) {
    if (read[i].is_punct('$') && i + 1 < read.size() && read[i + 1].is_ident()) {
      std::string_view name = read[i + 1].text;
      const TokenStream* filled = nullptr;
      for (const Hole& f : fixed)
        if (f.name == name) filled = f.tokens;
      if (filled) {
        // Part of the template from now on: placed with its tokens.
        for (const Token& t : *filled) {
          Token placed = t;
          placed.span = placed_with_template(t.span, unmarked);
          tokens_.push(std::move(placed));
        }
      } else {
        holes_.push_back(HoleAt{static_cast<uint32_t>(tokens_.size()), std::string(name)});
      }
      ++i;
      continue;
    }
    tokens_.push(read[i]);
  }
}

const Hole& Template::fill_of(const HoleAt& hole, std::initializer_list<Hole> holes) const {
  for (const Hole& h : holes)
    if (h.name == hole.name) return h;
  throw std::logic_error("template `" + text_ + "` names unknown hole `$" + hole.name + "`");
}

TokenStream Template::build(std::initializer_list<Hole> holes, const Anchor& anchor,
                            const Tree* tree) const {
  size_t reserve = tokens_.size();
  for (const Hole& h : holes) {
    if (h.tokens) {
      reserve += h.tokens->size();
    } else if (tree && h.node != kNoNode) {
      reserve += tree->print_size(h.node);
    }
  }
  TokenStream out;
  out.tokens().reserve(reserve);
  auto copy_upto = [&](size_t& next, size_t end) {
    for (; next < end; ++next) {
      Token t = tokens_[next];
      t.span = resolve(t.span, anchor);
      out.push(std::move(t));
    }
  };
  size_t next = 0;  // the next template token to copy
  for (const HoleAt& hole : holes_) {
    copy_upto(next, hole.before);
    const Hole& fill = fill_of(hole, holes);
    if (fill.tokens) {
      out.append(*fill.tokens);
    } else if (fill.node != kNoNode) {
      if (!tree) throw std::logic_error("template `" + text_ + "` filled with a node, no tree");
      tree->print(fill.node, out);
    }
  }
  copy_upto(next, tokens_.size());
  return out;
}

TreeTemplate::TreeTemplate(Tree& tree, NodeKind kind, Template tmpl)
    : tmpl_(std::move(tmpl)), kind_(kind), first_(tree.add_tokens(tmpl_.tokens_)) {}

NodeId TreeTemplate::instantiate(Tree& tree, std::initializer_list<Hole> holes,
                                 const Anchor& anchor) const {
  const uint32_t size = static_cast<uint32_t>(tmpl_.tokens_.size());
  std::vector<Child> children;
  children.reserve(size + tmpl_.holes_.size());
  uint32_t next = 0;  // the next stored token to add
  for (const Template::HoleAt& hole : tmpl_.holes_) {
    for (; next < hole.before; ++next) children.push_back(Child::token(first_ + next));
    const Hole& fill = tmpl_.fill_of(hole, holes);
    if (fill.tokens)
      throw std::logic_error("template hole `$" + hole.name + "` filled with tokens");
    if (fill.node != kNoNode) children.push_back(Child::node(fill.node));
  }
  for (; next < size; ++next) children.push_back(Child::token(first_ + next));
  NodeId n = tree.add_node(kind_);
  tree[n].children = std::move(children);
  tree.set_anchor(n, anchor);
  return n;
}

}  // namespace rillow
