// Token builder for templates: token streams from template text with `$name`
// holes filled by token streams.
//
// Template text is Rust tokens in canonical text, of a fixed alphabet: ASCII
// identifiers and lifetimes, punctuation and delimiters (no literals; it is
// read without the text lexer, which the proc-macro build leaves out). Where a token the template
// writes is placed, the span it gets, is decided by the template's default
// placement or by a mark written just before the token (before a group's
// opening delimiter, a mark places both of its delimiters):
//
//   @  the whole span of the anchor's edition token: its position, and its
//      hygiene and edition. Only for delimiters and punctuation that no name
//      resolves by, where the syntax or the drop order of the edition the user
//      writes in must hold (a block's temporaries, a `let` chain's end).
//   ~  the position of the anchor's first token, with the call site's
//      hygiene and edition.
//   ^  the position of the anchor's last token, with the call site's hygiene
//      and edition.
//
// The marks are removed; none of `@`, `~`, `^` can stand in a template as
// itself. A placement stores placeholder spans (Span::kAnchorStart ...) that
// are replaced by an Anchor's spans when the template is used: only where
// rustc points moves, and, under `@`, the edition; what a name resolves to
// stays that of the call site.
#pragma once

#include <initializer_list>
#include <string_view>
#include <utility>

#include "syntax/token.hpp"
#include "syntax/tree.hpp"

namespace rillow {

// Where the tokens that a template writes without a mark go.
enum class Placement : uint8_t {
  // At the call site, whatever the anchor.
  CallSite,
  // At the anchor's first token, with the call site's hygiene and edition.
  AnchorStart,
};

// The tokens of template text with the placeholder spans of their marks, or
// of `unmarked` for those without one; the marks are removed and every
// `$name` hole stays as its two tokens `$` `name`. Throws std::logic_error for
// text outside the alphabet, with unbalanced groups or a mark before nothing.
TokenStream template_tokens(std::string_view text, Placement unmarked);

// A token copied into a template (a piece filled in when the template is
// built, such as the runtime path) that is placed with the template's own
// tokens: moved to the position `unmarked` gives them, keeping its hygiene
// and edition.
Span placed_with_template(Span own, Placement unmarked);

// One `$name` hole and the tokens it stands for: `tokens`, or, when that is
// null, what `tree` prints for `node` (printed straight into the result).
struct Hole {
  std::string_view name;
  const TokenStream* tokens;
  const Tree* tree = nullptr;
  NodeId node = kNoNode;
};

// Builds the stream written in `tmpl`: the tokens the template writes are
// placed by their marks and `unmarked`, against `anchor`; each `$name` is
// replaced by the matching hole's tokens, which keep their own spans. A hole
// inside a group of the template fills inside that group. Throws
// std::logic_error for a template that template_tokens refuses or that names
// an unknown hole (a bug in the engine, never in user input).
TokenStream quote(std::string_view tmpl, std::initializer_list<Hole> holes = {},
                  const Anchor& anchor = Anchor{}, Placement unmarked = Placement::CallSite);

}  // namespace rillow
