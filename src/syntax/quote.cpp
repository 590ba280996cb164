#include "syntax/quote.hpp"

#include <stdexcept>
#include <string>

#include "syntax/lexer.hpp"

namespace rillow {

TokenStream quote(std::string_view tmpl, std::initializer_list<Hole> holes) {
  LexOutcome lexed = lex(tmpl);
  if (!lexed.ok()) {
    throw std::logic_error("quote: template `" + std::string(tmpl) +
                           "` does not lex: " + lexed.error->message);
  }
  std::vector<Token>& in = lexed.tokens.tokens();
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
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i].is_punct('$') && i + 1 < in.size() && in[i + 1].is_ident()) {
      const TokenText& name = in[i + 1].text;
      const Hole* hole = nullptr;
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
      ++i;
      continue;
    }
    out.push(std::move(in[i]));
  }
  return out;
}

}  // namespace rillow
