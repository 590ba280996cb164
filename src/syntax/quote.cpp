/*
 * Builds token streams from template text with named holes. The text is lexed, then each mark
 * character is dropped after lending its placeholder span to the token behind it. Hole contents
 * are spliced in next, and the placeholders on the remaining template tokens are resolved against
 * the caller's anchor. Bad templates and unknown holes throw std::logic_error.
 */
#include "syntax/quote.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include "syntax/lexer.hpp"

namespace rillow {

namespace {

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

}  // namespace

Span placed_with_template(Span own, Placement unmarked) {
  return unmarked == Placement::AnchorStart ? own.located_at(mark_span('~')) : own;
}

// Marks are consumed wherever they occur, so a template cannot emit `@`, `~` or `^` itself: `^=`
// yields just `=`, placed at the end anchor.
TokenStream template_tokens(std::string_view text, Placement unmarked) {
  LexOutcome lexed = lex(text);
  if (!lexed.ok()) {
    throw std::logic_error("template `" + std::string(text) +
                           "` does not lex: " + lexed.error->message);
  }
  const TokenStream& in = lexed.tokens;
  Span plain = unmarked == Placement::AnchorStart ? mark_span('~') : Span::call_site();
  TokenStream out;
  out.tokens().reserve(in.size());
  // Per input token: the span a mark gave it (a group's Close gets its Open's).
  std::vector<Span> marked(in.size(), plain);
  for (size_t i = 0; i < in.size(); ++i) {
    const Token& t = in[i];
    if (is_mark(t)) {
      if (i + 1 == in.size() || in[i + 1].is_close() || is_mark(in[i + 1]))
        throw std::logic_error("template `" + std::string(text) + "` has a mark before nothing");
      Span s = mark_span(t.ch);
      marked[i + 1] = s;
      // `partner` is the distance from Open to Close. In `~{ a }` the mark is token 0 and the Open
      // token 1 with partner 2, so entries 1 and 3 change while `a` keeps the plain span.
      if (in[i + 1].is_open()) marked[i + 1 + in[i + 1].partner] = s;
      continue;
    }
    Token placed = t;
    placed.span = marked[i];
    out.push(std::move(placed));
  }
  return out;
}

TokenStream quote(std::string_view tmpl, std::initializer_list<Hole> holes, const Anchor& anchor,
                  Placement unmarked) {
  TokenStream in = template_tokens(tmpl, unmarked);
  size_t reserve = in.size();
  for (const Hole& h : holes) {
    if (h.tokens) {
      reserve += h.tokens->size();
    } else if (h.tree) {
      reserve += h.tree->print_size(h.node);
    }
  }
  TokenStream out;
  out.tokens().reserve(reserve);
  std::vector<Token>& toks = in.tokens();
  for (size_t i = 0; i < toks.size(); ++i) {
    // A `$` not followed by an identifier is ordinary output.
    if (toks[i].is_punct('$') && i + 1 < toks.size() && toks[i + 1].is_ident()) {
      const TokenText& name = toks[i + 1].text;
      const Hole* hole = nullptr;
      // With duplicate names the first hole wins; holes the template never names are ignored.
      for (const Hole& h : holes) {
        if (h.name == name) {
          hole = &h;
          break;
        }
      }
      if (!hole || (!hole->tokens && !hole->tree)) {
        throw std::logic_error("quote: template `" + std::string(tmpl) + "` names unknown hole `$" +
                               name + "`");
      }
      if (hole->tokens) {
        out.append(*hole->tokens);
      } else {
        hole->tree->print(hole->node, out);
      }
      // Skips the name too. The `$` goes with any mark placed on it, so marking a hole has no
      // effect.
      ++i;
      continue;
    }
    toks[i].span = resolve(toks[i].span, anchor);
    out.push(std::move(toks[i]));
  }
  return out;
}

}  // namespace rillow
