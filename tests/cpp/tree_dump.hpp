// A compact dump of a syntax tree's shape, for tests that pin what the parser
// built: kinds, nesting and tokens, as one S-expression per node.
//
//   (ExprBinary (ExprPath a) << (ExprBinary (ExprLit 1) + (ExprPath b)))
//
// - A node is `(Kind child ...)`; a token child is its text: identifiers and
//   literals as written (newlines, carriage returns and tabs as \n, \r, \t),
//   group delimiters as `(` `)` `[` `]` `{` `}`, invisible ones as `$(` `$)`.
// - A run of sibling punctuation tokens joined by Joint spacing is one word
//   (`<<`, `::`, `..=`), and so is a joint `'` with the identifier after it
//   (`'a`): spacing the parser did not glue shows as separate words (`| |`).
// - A path of plain segments (identifiers and `::` only) is its text: the
//   Path node with its PathSegment nodes prints as `a::b`. Any other path
//   prints node by node.
// - Layout: each child node of the root starts a line of its own, and so does
//   each child node of any node whose one-line dump would pass column 100,
//   two columns further in than its parent, down to column 40; tokens stay on
//   the line they follow.
//
// Iterative: trees thousands of levels deep print without recursion.
#pragma once

#include <string>

#include "syntax/tree.hpp"

namespace rillow::testing {

// The dump of the tree under `root`.
std::string dump_tree(const Tree& tree, NodeId root);

}  // namespace rillow::testing
