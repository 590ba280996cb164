// Token builder for templates: token streams from template text with `$name`
// holes filled by token streams.
#pragma once

#include <initializer_list>
#include <string_view>
#include <utility>

#include "syntax/token.hpp"
#include "syntax/tree.hpp"

namespace rillow {

// One `$name` hole and the tokens it stands for: `tokens`, or, when that is
// null, what `tree` prints for `node` (printed straight into the result).
struct Hole {
  std::string_view name;
  const TokenStream* tokens;
  const Tree* tree = nullptr;
  NodeId node = kNoNode;
};

// Builds the stream written in `tmpl` (Rust tokens in canonical text). Every
// token the template writes carries the call-site span; each `$name` is
// replaced by the matching hole's tokens, which keep their own spans. A hole
// inside a group of the template fills inside that group. Throws
// std::logic_error for a template that does not lex or names an unknown hole
// (a bug in the engine, never in user input).
TokenStream quote(std::string_view tmpl, std::initializer_list<Hole> holes = {});

}  // namespace rillow
