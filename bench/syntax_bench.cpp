// Lexing and parse-plus-print throughput, in tokens per second, on generated
// bodies from 10^3 to 10^6 tokens and on a large real file. The per-token
// cost should stay flat as bodies grow: compare the items_per_second column
// across sizes in one run. `faults_per_ktok` (minor page faults per 1000
// tokens) and `sys_pct` (the kernel's share of the CPU time) show how much of
// a run went to mapping fresh memory.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "bodies.hpp"
#include "proc_stats.hpp"
#include "syntax/lexer.hpp"
#include "syntax/parser.hpp"

namespace {

using namespace rillow;

std::string real_file() {
  // The largest file of the packaged crates the round-trip check uses, or
  // empty when it is not installed.
  const char* candidates[] = {
      "/usr/share/cargo/registry/regex-syntax-0.6.27/src/ast/parse.rs",
      "/usr/share/cargo/registry/libc-0.2.139/src/unix/linux_like/linux/mod.rs",
  };
  for (const char* path : candidates) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::stringstream buf;
      buf << in.rdbuf();
      return buf.str();
    }
  }
  return {};
}

void run_lex(benchmark::State& state, const std::string& src) {
  size_t tokens = lex(src).tokens.size();
  bench::ProcStats before = bench::ProcStats::now();
  for (auto _ : state) {
    LexOutcome out = lex(src);
    benchmark::DoNotOptimize(out.tokens.size());
  }
  bench::add_fault_counters(state, before, static_cast<int64_t>(tokens));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * tokens));
  state.counters["tokens"] = static_cast<double>(tokens);
}

void run_parse_print(benchmark::State& state, const std::string& src, bool items) {
  LexOutcome lexed = lex(src);
  if (!lexed.ok()) {
    state.SkipWithError("input does not lex");
    return;
  }
  bench::ProcStats before = bench::ProcStats::now();
  for (auto _ : state) {
    Tree tree;
    ParseOutcome parsed = items ? parse_items(tree, lexed.tokens) : parse_stmts(tree, lexed.tokens);
    if (!parsed.ok()) {
      state.SkipWithError(parsed.error->message.c_str());
      return;
    }
    TokenStream printed = tree.print(parsed.node);
    benchmark::DoNotOptimize(printed.size());
  }
  bench::add_fault_counters(state, before, static_cast<int64_t>(lexed.tokens.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lexed.tokens.size()));
  state.counters["tokens"] = static_cast<double>(lexed.tokens.size());
}

void BM_LexBody(benchmark::State& state) {
  run_lex(state, bench::generate_body(static_cast<size_t>(state.range(0))));
}
void BM_ParsePrintBody(benchmark::State& state) {
  run_parse_print(state, bench::generate_body(static_cast<size_t>(state.range(0))), false);
}
void BM_LexRealFile(benchmark::State& state) {
  std::string src = real_file();
  if (src.empty()) {
    state.SkipWithError("no packaged crate source installed");
    return;
  }
  run_lex(state, src);
}
void BM_ParsePrintRealFile(benchmark::State& state) {
  std::string src = real_file();
  if (src.empty()) {
    state.SkipWithError("no packaged crate source installed");
    return;
  }
  run_parse_print(state, src, true);
}

BENCHMARK(BM_LexBody)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParsePrintBody)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LexRealFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParsePrintRealFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
