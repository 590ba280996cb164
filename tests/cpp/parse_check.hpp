// Checks shared by the parser's table tests: a snippet's expected outcome, the
// exact round trip of what parsed and the shape of its tree (tree_dump.hpp),
// pinned in the test's expected file (expect.hpp).
#pragma once

#include <gtest/gtest.h>

#include "expect.hpp"
#include "syntax/lexer.hpp"
#include "syntax/parser.hpp"
#include "syntax/tree.hpp"
#include "tree_dump.hpp"

namespace rillow::testing {

// One snippet and its expected outcome: `error` is nullptr when it must parse,
// otherwise the exact message.
struct Case {
  const char* src;
  const char* error;
};

// A parser entry point (parse_stmts, parse_expr, parse_items, ...).
using ParseFn = ParseOutcome (*)(Tree&, const TokenStream&);

// Checks that printing `root` gives back exactly `tokens`.
inline void expect_round_trip(const Tree& tree, NodeId root, const TokenStream& tokens) {
  TokenStream printed = tree.print(root);
  EXPECT_EQ(tree.print_size(root), tokens.size());
  EXPECT_EQ(to_string(printed), to_string(tokens));
  ASSERT_EQ(printed.size(), tokens.size());
  for (size_t i = 0; i < printed.size(); ++i)
    EXPECT_TRUE(same_token(printed[i], tokens[i])) << "token " << i;
}

// Lexes `c.src` (a span per token), parses it with `parse` and checks the
// outcome: the exact error, or success with an exact round trip and the tree
// that `shapes` expects.
inline void check_case(ExpectFile& shapes, ParseFn parse, const Case& c) {
  SCOPED_TRACE(c.src);
  SourceMap map;
  LexOutcome lexed = lex(c.src, map);
  ASSERT_TRUE(lexed.ok()) << lexed.error->message;
  Tree tree;
  ParseOutcome out = parse(tree, lexed.tokens);
  if (c.error != nullptr) {
    ASSERT_FALSE(out.ok()) << "parsed, but rustc rejects it";
    EXPECT_EQ(out.error->message, c.error);
    return;
  }
  ASSERT_TRUE(out.ok()) << out.error->message;
  expect_round_trip(tree, out.node, lexed.tokens);
  shapes.check(c.src, dump_tree(tree, out.node));
}

}  // namespace rillow::testing
