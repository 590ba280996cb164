// Fault injection for the tests of the C boundary.
//
// Only a build that defines RILLOW_TEST_HOOKS (the C++ test build, see
// CMakeLists.txt) has it; the proc-macro crate's build never defines it, so
// there the hook is an empty inline function and no input can reach it. With
// the define, an identifier spelled `__rillow_test_throw_bad_alloc`,
// `__rillow_test_throw_logic_error` or `__rillow_test_throw_int` throws that
// exception at the moment the parser consumes it: deep inside the front end,
// or inside the rewriter when it parses a `yield` in macro tokens.
#pragma once

#include "syntax/token.hpp"

#ifdef RILLOW_TEST_HOOKS
#include <new>
#include <stdexcept>
#include <string_view>
#endif

namespace rillow::test_hooks {

// Throws the exception `t` names, if it is one of the hook identifiers.
inline void on_consume(const Token& t) {
#ifdef RILLOW_TEST_HOOKS
  constexpr std::string_view kPrefix = "__rillow_test_throw_";
  if (!t.is_ident() || std::string_view(t.text).compare(0, kPrefix.size(), kPrefix) != 0) return;
  std::string_view what = std::string_view(t.text).substr(kPrefix.size());
  if (what == "bad_alloc") throw std::bad_alloc();
  if (what == "logic_error") throw std::logic_error("injected by a test hook");
  if (what == "int") throw 7;
#else
  (void)t;
#endif
}

}  // namespace rillow::test_hooks
