// Templates: Rust tokens written as text, with `$name` holes, from which the
// engine builds the code it generates, as a token stream (the envelope) or as
// a node of a Tree (the lowerings inside the body).
//
// Template text is Rust tokens in canonical text, of a fixed alphabet: ASCII
// identifiers and lifetimes, punctuation and delimiters (no literals; it is
// read without the text lexer, which the proc-macro build leaves out). Where a
// token the template writes is placed, the span it gets, is decided by the
// template's default placement or by a mark written just before the token
// (before a group's opening delimiter, a mark places both of its delimiters):
//
//   @  the whole span of the anchor's edition token: its position, and its
//      hygiene and edition. Only for delimiters and punctuation that no name
//      resolves by, where the syntax or the drop order of the edition the user
//      writes in must hold (a block's temporaries, a `let` chain's end).
//   ~  the position of the anchor's first token, with the call site's
//      hygiene and edition.
//   ^  the position of the anchor's last token, with the call site's hygiene
//      and edition.
//   @~ the position of the anchor's first token, and @^ that of its last,
//      with the hygiene and edition of the anchor's edition token: for
//      keywords and delimiters whose edition rustc reads from the span of a
//      whole construct (an `async` block's captures), where that span must
//      still cover the construct.
//
// The marks are removed; none of `@`, `~`, `^` can stand in a template as
// itself. A placement stores placeholder spans (Span::kAnchorStart ...) that
// are replaced by an Anchor's spans when the template is used: only where
// rustc points moves, and, under `@`, the edition; what a name resolves to
// stays that of the call site.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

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

// What fills one `$name` hole of a template: `tokens`, which keep their own
// spans, or, when that is null, the node `node` of the tree the template is
// used with (kNoNode: nothing).
struct Hole {
  Hole(std::string_view hole_name, const TokenStream* hole_tokens)
      : name(hole_name), tokens(hole_tokens) {}
  Hole(std::string_view hole_name, NodeId hole_node) : name(hole_name), node(hole_node) {}

  std::string_view name;
  const TokenStream* tokens = nullptr;
  NodeId node = kNoNode;
};

// Template text read once: its tokens with the placeholder spans of their
// marks, and where its open holes fall. Throws std::logic_error for text
// that template_tokens refuses, and, when used, for a hole left unfilled (a
// bug in the engine, never in user input).
class Template {
 public:
  // Reads `text`, whose unmarked tokens are placed by `unmarked`; `fixed`
  // holes (tokens) are filled here, once, and placed with the template's own
  // tokens (placed_with_template); every other `$name` stays a hole.
  explicit Template(std::string_view text, Placement unmarked = Placement::CallSite,
                    std::initializer_list<Hole> fixed = {});

  // The tokens the template writes, placed against `anchor`, each hole
  // replaced by its fill (a node printed from `tree`). A hole inside a group
  // of the template fills inside that group.
  TokenStream build(std::initializer_list<Hole> holes = {}, const Anchor& anchor = Anchor{},
                    const Tree* tree = nullptr) const;

 private:
  friend class TreeTemplate;
  // An open hole: it goes before the template token `before`.
  struct HoleAt {
    uint32_t before;
    std::string name;
  };
  // The text, for messages.
  std::string text_;
  // The tokens, holes left out.
  TokenStream tokens_;
  // The open holes, in template order.
  std::vector<HoleAt> holes_;
  // The fill of `hole` among `holes`; throws if it has none.
  const Hole& fill_of(const HoleAt& hole, std::initializer_list<Hole> holes) const;
};

// A template whose tokens are stored in a Tree once: every use makes one node
// whose children are those tokens with the holes' nodes spliced in, and whose
// anchor places the tokens. It prints exactly as Template::build of the same
// template, filled with the printed nodes against the same anchor.
class TreeTemplate {
 public:
  // Stores the tokens of `tmpl` in `tree`, for nodes of kind `kind`.
  TreeTemplate(Tree& tree, NodeKind kind, Template tmpl);

  // A new node filling each hole with the node named for it, its tokens
  // placed against `anchor`; every hole must be named, and by a node.
  NodeId instantiate(Tree& tree, std::initializer_list<Hole> holes, const Anchor& anchor) const;

 private:
  // The template; its tokens are also the tree's from `first_` on.
  Template tmpl_;
  // Kind of the nodes made.
  NodeKind kind_;
  // Index of the first stored token in Tree::tokens.
  TokenIndex first_;
};

}  // namespace rillow
