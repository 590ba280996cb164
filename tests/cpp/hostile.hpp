// Hostile stream bodies, shared by tests/cpp/hostile_test.cpp (each must
// expand or give an ordinary compile error) and bench/stress.cpp (time and
// peak memory per case and size).
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "syntax/lexer.hpp"
#include "syntax/token.hpp"

namespace rillow::hostile {

// What a case must come to.
enum class Outcome { Expands, CompileError };

// One hostile body, `n` being its size (nesting depth, chain length, tokens
// or bytes, as the case says).
struct Case {
  const char* name;
  const char* size_unit;  // what `n` counts
  size_t default_n;       // the size the stress run uses first
  size_t test_n;          // the size the tests use (smaller only where the
                          // output is too large for a sanitized test run)
  Outcome outcome;        // at both sizes
  TokenStream (*make)(size_t n);
};

// `s` repeated `n` times.
inline std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The tokens of `src`, with a span per token; a case that does not lex is a
// broken table.
inline TokenStream lexed(const std::string& src) {
  SourceMap map;
  LexOutcome r = lex(src, map);
  if (!r.ok()) {
    std::fprintf(stderr, "hostile case does not lex: %s\n", r.error->message.c_str());
    std::abort();
  }
  return std::move(r.tokens);
}

// Delimiter of level `i` of a nest: `d`, or every kind in turn when `mixed`.
inline Delimiter level_delim(Delimiter d, bool mixed, size_t i) {
  return mixed ? static_cast<Delimiter>(i % 4) : d;
}

// `prefix` tokens, then `n` nested groups (of `d`, or all kinds in turn) around
// `inner`, then `suffix` tokens.
inline TokenStream nest(std::string_view prefix, size_t n, Delimiter d, bool mixed,
                        std::string_view inner, std::string_view suffix) {
  TokenStream out = lexed(std::string(prefix));
  for (size_t i = 0; i < n; ++i) out.open(level_delim(d, mixed, i));
  out.append(lexed(std::string(inner)));
  for (size_t i = 0; i < n; ++i) out.close();
  out.append(lexed(std::string(suffix)));
  return out;
}

inline TokenStream parens(size_t n) {
  return lexed("let v = " + repeat("(", n) + "1" + repeat(")", n) + "; yield v;");
}
inline TokenStream brackets(size_t n) {
  return lexed("yield " + repeat("[", n) + "1" + repeat("]", n) + ";");
}
inline TokenStream braces(size_t n) {
  return lexed("yield " + repeat("{", n) + "1" + repeat("}", n) + ";");
}
inline TokenStream closures(size_t n) { return lexed("yield " + repeat("|x| ", n) + "x;"); }
inline TokenStream loops(size_t n) {
  return lexed(repeat("loop { ", n) + "yield 1;" + repeat(" }", n));
}
inline TokenStream try_chain(size_t n) {
  return lexed("let v = f()" + repeat("?", n) + "; yield v;");
}
inline TokenStream nested_yields(size_t n) { return lexed(repeat("yield ", n) + "1;"); }
// About `n` tokens of statements that the rewriter leaves alone, and one
// `yield` at the end.
inline TokenStream flat_tokens(size_t n) {
  return lexed(repeat("let x = y + f(1); ", n / 10) + "yield x;");
}
// About `n` tokens of statements with one `yield` and one `?` each: the
// output is some 15 times the input.
inline TokenStream flat_yields(size_t n) { return lexed(repeat("yield f(x)?; ", n / 7)); }
// A string literal of `n` bytes of contents.
inline TokenStream string_literal(size_t n) {
  return lexed("yield \"" + std::string(n, 'a') + "\";");
}
// An identifier of `n` bytes, bound and yielded.
inline TokenStream identifier(size_t n) {
  std::string id = "x" + std::string(n - 1, '_');
  return lexed("let " + id + " = 1; yield " + id + ";");
}
// `n` macro invocations nested in each other's tokens, `yield` at the bottom.
inline TokenStream macro_nest(size_t n) {
  return lexed(repeat("m!(", n) + "yield 1" + repeat(")", n) + ";");
}
// 127 levels (just inside the rewriter's limit) of `m!(x, x, ..., yield ...)`,
// each `yield` value holding the next invocation, about `n` tokens in all:
// every level scans and re-parses everything below it.
inline TokenStream macro_yield_nest(size_t n) {
  constexpr size_t kLevels = 127;
  std::string pad = repeat("x, ", n / kLevels / 2);
  std::string src = "1";
  for (size_t i = 0; i < kLevels; ++i) src = "m!(" + pad + "yield " + src + ")";
  return lexed(src + ";");
}
// `n` groups of every kind in turn (invisible ones included) around a yielded
// value.
inline TokenStream mixed_groups(size_t n) {
  return nest("yield", n, Delimiter::None, true, "1", ";");
}
// `n` invisible groups around a yielded value.
inline TokenStream invisible_groups(size_t n) {
  return nest("yield", n, Delimiter::None, false, "1", ";");
}
// `n` groups of every kind in turn inside macro tokens, `yield` at the bottom.
inline TokenStream macro_groups(size_t n) {
  return nest("m!", n, Delimiter::None, true, "yield 1", ";");
}

// ---- chains that are flat in the source ----------------------------------------

// One kind of chain: `make(n)` is an expression of `n` links.
struct Chain {
  const char* name;
  std::string (*make)(size_t n);
};

// The chains, every kind of link there is: binary operators left to right
// and assignments right to left, casts, prefix operators, postfix operators
// and `else if`.
constexpr Chain kChains[] = {
    {"sum", [](size_t n) { return "1" + repeat(" + 1", n); }},
    {"precedence", [](size_t n) { return "a" + repeat(" * b + c << d", n / 3); }},
    {"and", [](size_t n) { return "a" + repeat(" && b", n); }},
    {"assign", [](size_t n) { return "a" + repeat(" = a", n); }},
    {"compound_assign", [](size_t n) { return "a" + repeat(" += a -= b", n / 2); }},
    {"cast", [](size_t n) { return "a" + repeat(" as u64", n); }},
    {"not", [](size_t n) { return repeat("!", n) + "a"; }},
    {"neg", [](size_t n) { return repeat("- ", n) + "a"; }},
    {"deref", [](size_t n) { return repeat("* ", n) + "a"; }},
    {"borrow", [](size_t n) { return repeat("&", n) + "a"; }},
    {"method", [](size_t n) { return "v" + repeat(".a()", n); }},
    {"turbofish", [](size_t n) { return "v" + repeat(".a::<u8>(1, x)", n); }},
    {"field", [](size_t n) { return "v" + repeat(".f", n); }},
    {"tuple_index", [](size_t n) { return "v" + repeat(".0", n); }},
    {"index", [](size_t n) { return "v" + repeat("[0]", n); }},
    {"call", [](size_t n) { return "f" + repeat("()", n); }},
    {"await", [](size_t n) { return "s" + repeat(".await", n); }},
    {"try", [](size_t n) { return "r" + repeat("?", n); }},
    {"mixed_postfix", [](size_t n) { return "v" + repeat("?.a()[0].f.await", n / 5); }},
    {"else_if",
     [](size_t n) {
       return "if x == 0 { 0 }" + repeat(" else if x == 1 { 1 }", n) + " else { 2 }";
     }},
    {"else_if_let",
     [](size_t n) {
       return "if let Some(y) = x && y > 0 { y }" + repeat(" else if let Ok(y) = x { y }", n) +
              " else { 0 }";
     }},
};

// `let v = chain;` over `n` links of the chain `c`.
inline TokenStream chain_stmt(const Chain& c, size_t n) {
  return lexed("let v = " + c.make(n) + ";");
}

inline TokenStream chain_sum(size_t n) {
  return lexed("let v = 1" + repeat(" + 1", n) + "; yield v;");
}
inline TokenStream chain_method(size_t n) { return lexed("yield v" + repeat(".a()", n) + ";"); }
inline TokenStream chain_else_if(size_t n) {
  return lexed("if x == 0 { yield 0; }" + repeat(" else if x == 1 { yield 1; }", n) +
               " else { yield 2; }");
}

// The table.
constexpr Case kCases[] = {
    {"parens", "depth", 100000, 100000, Outcome::CompileError, parens},
    {"brackets", "depth", 100000, 100000, Outcome::CompileError, brackets},
    {"braces", "depth", 100000, 100000, Outcome::CompileError, braces},
    {"closures", "depth", 100000, 100000, Outcome::CompileError, closures},
    {"loops", "depth", 100000, 100000, Outcome::CompileError, loops},
    {"try_chain", "links", 10000, 10000, Outcome::Expands, try_chain},
    {"nested_yields", "depth", 10000, 10000, Outcome::CompileError, nested_yields},
    {"flat_tokens", "tokens", 1000000, 1000000, Outcome::Expands, flat_tokens},
    {"flat_yields", "tokens", 1000000, 100000, Outcome::Expands, flat_yields},
    {"string_literal", "bytes", 1 << 20, 1 << 20, Outcome::Expands, string_literal},
    {"identifier", "bytes", 64 << 10, 64 << 10, Outcome::Expands, identifier},
    {"macro_nest", "depth", 100000, 100000, Outcome::Expands, macro_nest},
    {"macro_yield_nest", "tokens", 100000, 10000, Outcome::Expands, macro_yield_nest},
    {"mixed_groups", "depth", 100000, 100000, Outcome::CompileError, mixed_groups},
    {"invisible_groups", "depth", 100000, 100000, Outcome::CompileError, invisible_groups},
    {"macro_groups", "depth", 100000, 100000, Outcome::Expands, macro_groups},
    {"chain_sum", "links", 100000, 100000, Outcome::Expands, chain_sum},
    {"chain_method", "links", 100000, 100000, Outcome::Expands, chain_method},
    {"chain_else_if", "links", 100000, 100000, Outcome::Expands, chain_else_if},
};

}  // namespace rillow::hostile
