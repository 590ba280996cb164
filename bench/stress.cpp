// Runs one hostile case (tests/cpp/hostile.hpp) through the C boundary and prints
// its time and the process's peak memory. One case per process, so that the
// peak belongs to that case alone; bench/stress.sh runs the table.
//
//   rillow_stress --list           the cases: name, unit, default size
//   rillow_stress CASE [N]         one case at size N (default: the table's)
//   rillow_stress --dump CASE      the case's body at the tests' size, as text
//                                  that `rillow-expand --invisible-groups` reads
//   rillow_stress --dump-body N    a benchmark body of about N tokens, as text
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bodies.hpp"
#include "bridge.h"
#include "hostile.hpp"  // tests/cpp/hostile.hpp
#include "wire.hpp"

namespace {

// Milliseconds since `start`.
double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// True if the output records hold `compile_error` (an error expansion).
bool has_compile_error(const RillowBuffer& out) {
  static constexpr char kName[] = "compile_error";
  const char* p = reinterpret_cast<const char*>(out.data);
  for (size_t i = 0; i + sizeof(kName) - 1 <= out.len; ++i) {
    if (std::memcmp(p + i, kName, sizeof(kName) - 1) == 0) return true;
  }
  return false;
}

// The process's peak resident memory in MiB (0 where it cannot be read).
double peak_mib() {
#ifdef _WIN32
  return 0;
#else
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
#endif
}

// Writes `ts` as source text: tokens apart, joint punctuation glued to what
// follows, invisible groups between ⟦ and ⟧.
void print_text(const rillow::TokenStream& ts) {
  using rillow::Delimiter;
  using rillow::TokenKind;
  std::string out;
  for (const rillow::Token& t : ts) {
    switch (t.kind) {
      case TokenKind::Open:
        out += t.delim == Delimiter::None          ? "\u27e6"
               : t.delim == Delimiter::Parenthesis ? "("
               : t.delim == Delimiter::Brace       ? "{"
                                                   : "[";
        break;
      case TokenKind::Close:
        out += t.delim == Delimiter::None          ? "\u27e7"
               : t.delim == Delimiter::Parenthesis ? ")"
               : t.delim == Delimiter::Brace       ? "}"
                                                   : "]";
        break;
      case TokenKind::Punct:
        out += t.ch;
        if (t.joint()) continue;
        break;
      default:
        out += t.text.view();
        break;
    }
    out += ' ';
  }
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace rillow;
  if (argc == 3 && std::strcmp(argv[1], "--dump-body") == 0) {
    print_text(hostile::lexed(bench::generate_body(std::strtoull(argv[2], nullptr, 10))));
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--dump") == 0) {
    for (const hostile::Case& c : hostile::kCases) {
      if (std::strcmp(c.name, argv[2]) == 0) {
        print_text(c.make(c.test_n));
        return 0;
      }
    }
    std::fprintf(stderr, "unknown case %s\n", argv[2]);
    return 2;
  }
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const hostile::Case& c : hostile::kCases) {
      std::printf("%s %s %zu\n", c.name, c.size_unit, c.default_n);
    }
    return 0;
  }
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr,
                 "usage: rillow_stress --list | CASE [N] | --dump CASE | --dump-body N\n");
    return 2;
  }
  const hostile::Case* found = nullptr;
  for (const hostile::Case& c : hostile::kCases) {
    if (std::strcmp(c.name, argv[1]) == 0) found = &c;
  }
  if (found == nullptr) {
    std::fprintf(stderr, "unknown case %s\n", argv[1]);
    return 2;
  }
  size_t n = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : found->default_n;

  auto t0 = std::chrono::steady_clock::now();
  TokenStream body = found->make(n);
  TokenStream input = hostile::lexed("(::rillow)");
  input.append(body);
  double build_ms = ms_since(t0);
  std::vector<uint8_t> in = rillow::wire::encode_input(input);

  auto t1 = std::chrono::steady_clock::now();
  RillowBuffer out{nullptr, 0};
  int status = rillow_expand(0, in.data(), in.size(), &out);
  double expand_ms = ms_since(t1);

  const char* outcome = status == RILLOW_OK ? (has_compile_error(out) ? "compile-error" : "expands")
                        : status == RILLOW_ABORT ? "abort"
                                                 : "INTERNAL-ERROR";
  size_t out_len = out.len;
  rillow_buffer_free(&out);
  std::printf(
      "%-16s %8zu %-6s %8zu tokens  input %8.1f ms  expand %8.1f ms  peak %7.1f MiB  %s"
      "  (%zu output bytes)\n",
      found->name, n, found->size_unit, input.size(), build_ms, expand_ms, peak_mib(), outcome,
      out_len);
  return status == RILLOW_INTERNAL_ERROR ? 1 : 0;
}
