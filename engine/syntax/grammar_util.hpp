// Small helpers shared by the grammar files (expr.cpp, stmt.cpp, attr.cpp,
// item.cpp, type.cpp, pat.cpp). They are kept out of line on purpose: the
// recursive descent passes through them on every nesting level, and inlined
// copies would add their temporaries to every recursive frame (noticeably
// under sanitizers), so deep input would need more stack. The grammar's
// errors are the cursor's (Parser::error_*), out of line for the same reason.
#pragma once

#include <string_view>

#include "syntax/parser_impl.hpp"

#if defined(_MSC_VER)
#define RILLOW_COLD __declspec(noinline)
#define RILLOW_NOINLINE __declspec(noinline)
#else
#define RILLOW_COLD __attribute__((noinline, cold))
#define RILLOW_NOINLINE __attribute__((noinline))
#endif

namespace rillow::grammar {

// True at a lone `:` (not the start of `::`).
bool at_colon(const Parser& p, size_t n = 0);
// `self`, `super`, `crate` and `Self` may name path segments.
bool is_path_keyword(std::string_view s);
// An identifier that can be a path segment (`$crate` from macros included).
bool at_segment_ident(const Parser& p, size_t n = 0);
// Whether a path (or a QSelf `<T>::..`) starts at offset `n`.
bool at_path_start(const Parser& p, size_t n = 0);
// Whether rustc glues the punctuation token `cur` (one to three characters)
// with a following joint character `c` into one token: `:` `:` is `::`,
// `..` `=` is `..=`, but `;` `;` stays two tokens.
bool glues(std::string_view cur, char c);
// The text of the punctuation token at tree offset `n`, glued as rustc glues
// it (see op_at).
struct OpText {
  char buf[3] = {0, 0, 0};
  uint8_t len = 0;
  std::string_view view() const { return std::string_view(buf, len); }
  bool operator==(std::string_view s) const { return view() == s; }
  bool operator!=(std::string_view s) const { return view() != s; }
};
// The glued operator at tree offset `n` (empty when no punctuation is there):
// a run of Joint puncts that together form one of rustc's tokens.
OpText op_at(const Parser& p, size_t n = 0);
// Exactly the operator `op` at offset `n` (not the start of a longer one):
// `at_tok(p, "=")` is a lone `=`, not the start of `==` or `=>`.
bool at_tok(const Parser& p, std::string_view op, size_t n = 0);
// Whether the token tree at offset `n` is an invisible group holding exactly
// a path (`a::b`, `S<u8>`, `Vec::<u8>::new`): a `$p:path` fragment, or an
// expression or pattern fragment that is one. `type_generics` is set when a
// segment takes generic arguments without `::` (`S<u8>`), as in types.
bool at_path_group(const Parser& p, size_t n, bool* type_generics);

}  // namespace rillow::grammar
