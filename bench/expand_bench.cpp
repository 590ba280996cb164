// Expansion throughput of both forms, in input tokens per second, on the
// generated bodies of 10^3 to 10^6 tokens; the cost per element of inputs
// that would expose quadratic lowerings: chains of `?`, nested `yield`s, deep
// groups; and the cost per link of chains that are flat in the source (a
// binary operator, a method call, an `else if`) at 10^3 to 10^5 links, with
// the growth of that cost measured side by side in one run. The input is
// what the bridge hands over: the `(crate_path) body` tokens, every token
// with its own span. The page-fault counters are those of
// bench/syntax_bench.cpp. Last, the function form (stream_fn!) against the
// bang macro on the same generated body, side by side in one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bodies.hpp"
#include "expand.hpp"
#include "proc_stats.hpp"
#include "stream_fn.hpp"
#include "syntax/lexer.hpp"

namespace {

using namespace rillow;

// A plain or a fallible expansion.
using ExpandFn = Expansion (*)(const TokenStream&);

// `(::rillow) body` lexed, with span ids numbered as the bridge
// numbers them (index + 1); empty if it does not lex.
TokenStream invocation(const std::string& body) {
  LexOutcome lexed = lex("(::rillow) " + body);
  if (!lexed.ok()) return {};
  TokenStream& ts = lexed.tokens;
  for (size_t i = 0; i < ts.size(); ++i) {
    ts[i].span = Span{static_cast<uint32_t>(i + 1)};
  }
  return std::move(ts);
}

// Expands `body` once per iteration; `items` is what one expansion counts
// for (input tokens, or elements of a scaling input). An abort or a
// compile-error expansion is reported as the benchmark's error.
void run_expand(benchmark::State& state, ExpandFn fn, const std::string& body, int64_t items) {
  TokenStream input = invocation(body);
  if (input.empty()) {
    state.SkipWithError("body does not lex");
    return;
  }
  Expansion first = fn(input);
  if (first.aborted) {
    state.SkipWithError(first.abort_message.c_str());
    return;
  }
  const TokenStream& out = first.tokens;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i].is_ident("compile_error")) {
      // `compile_error ! ( "message" )`
      std::string what = "compile error";
      if (i + 3 < out.size() && out[i + 3].is_literal()) what += ": " + out[i + 3].text;
      state.SkipWithError(what.c_str());
      return;
    }
  }
  size_t out_tokens = first.tokens.size();
  bench::ProcStats before = bench::ProcStats::now();
  for (auto _ : state) {
    Expansion e = fn(input);
    benchmark::DoNotOptimize(e.tokens.size());
  }
  bench::add_fault_counters(state, before, items);
  state.SetItemsProcessed(state.iterations() * items);
  state.counters["in_tokens"] = static_cast<double>(input.size());
  state.counters["out_tokens"] = static_cast<double>(out_tokens);
}

// Expands the generated body of about range(0) tokens; items are its tokens.
void expand_body(benchmark::State& state, ExpandFn fn) {
  std::string body = bench::generate_body(static_cast<size_t>(state.range(0)));
  int64_t tokens = static_cast<int64_t>(invocation(body).size());
  run_expand(state, fn, body, tokens);
}

// `s` repeated `n` times.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Runs a scaling input of range(0) elements: items are elements, and the
// `ns_per_element` counter is the cost of one.
void expand_scaling(benchmark::State& state, ExpandFn fn, std::string (*make)(size_t)) {
  size_t n = static_cast<size_t>(state.range(0));
  run_expand(state, fn, make(n), static_cast<int64_t>(n));
  state.counters["ns_per_element"] = benchmark::Counter(
      static_cast<double>(n) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// `let v = a()?.m1()?.m2()? ... ;` with n `?`.
std::string try_chain(size_t n) {
  std::string s = "let v = a()?";
  for (size_t i = 1; i < n; ++i) s += ".m" + std::to_string(i) + "()?";
  return s + "; yield v;";
}
// `yield (yield (yield ... 1))`, n `yield`s.
std::string nested_yield_parens(size_t n) {
  return repeat("yield (", n - 1) + "yield 1" + repeat(")", n - 1) + ";";
}
// `yield { yield { ... yield 1 } }`, n `yield`s.
std::string nested_yield_blocks(size_t n) {
  return repeat("yield { ", n - 1) + "yield 1" + repeat(" }", n - 1) + ";";
}
// `yield ((( ... x? ... )));` n groups deep around a `?`.
std::string deep_groups(size_t n) {
  return "yield " + repeat("(", n) + "x?" + repeat(")", n) + ";";
}

// `let v = 1 + 1 + ... ;` with n `+`, then `yield v;`.
std::string sum_chain(size_t n) { return "let v = 1" + repeat(" + 1", n) + "; yield v;"; }
// `yield v.a().a() ... ;` with n calls.
std::string method_chain(size_t n) { return "yield v" + repeat(".a()", n) + ";"; }
// `if x == 0 { yield 0; } else if ... else { yield 2; }` with n `else if`.
std::string else_if_chain(size_t n) {
  return "if x == 0 { yield 0; }" + repeat(" else if x == 1 { yield 1; }", n) +
         " else { yield 2; }";
}

// The cost per link of a chain of 10^5 links against that of 10^3 links, in
// one run: each iteration expands the short chain 100 times and the long one
// once (the same number of links), timing each. `growth` is the ratio of the
// two costs per link; linear expansion keeps it near 1.
void chain_growth(benchmark::State& state, std::string (*make)(size_t)) {
  constexpr size_t kShort = 1000;
  constexpr size_t kLong = 100000;
  TokenStream short_input = invocation(make(kShort));
  TokenStream long_input = invocation(make(kLong));
  using Clock = std::chrono::steady_clock;
  Clock::duration short_time{}, long_time{};
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    for (size_t i = 0; i < kLong / kShort; ++i) {
      Expansion e = stream_inner(short_input);
      benchmark::DoNotOptimize(e.tokens.size());
    }
    Clock::time_point t1 = Clock::now();
    Expansion e = stream_inner(long_input);
    benchmark::DoNotOptimize(e.tokens.size());
    long_time += Clock::now() - t1;
    short_time += t1 - t0;
  }
  double links = static_cast<double>(state.iterations()) * static_cast<double>(kLong);
  double short_ns = std::chrono::duration<double, std::nano>(short_time).count() / links;
  double long_ns = std::chrono::duration<double, std::nano>(long_time).count() / links;
  state.counters["ns_per_link_1e3"] = short_ns;
  state.counters["ns_per_link_1e5"] = long_ns;
  state.counters["growth"] = long_ns / short_ns;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(2 * kLong));
}

// The tokens inside the braces of the first `stream ! { ... }` of `ts`, after
// a `(::rillow)` group: the input of the stream_inner call that the
// `stream!` invocation in stream_fn's output makes. Empty if there is none.
TokenStream inner_invocation(const TokenStream& ts) {
  for (size_t i = 0; i + 2 < ts.size(); ++i) {
    if (ts[i].is_ident("stream") && ts[i + 1].is_punct('!') &&
        ts[i + 2].is_open(Delimiter::Brace)) {
      TokenStream out = invocation("");
      out.append(ts, i + 3, ts.tree_end(i + 2) - 1);
      return out;
    }
  }
  return {};
}

// The function form against the bang macro on the generated body of about
// range(0) tokens. The bang macro is stream_inner on `(::rillow) body`; the
// function form is what rustc runs for `stream_fn! { (item = u32) async fn
// f(a: u32, b: &str) { body } }`: stream_fn on `(::rillow) (item = u32) async
// fn ...`, then stream_inner on the body of the `stream!` invocation it makes
// (the body with the arguments' `let`s in front). Each iteration times one of
// each, in turn; `fn_over_bang` is the ratio of the function form's time to
// the bang macro's, and `stream_fn_part` the share of stream_fn's own call in
// it. The macro_rules! hops between the calls (and the token bridge to the
// compiler) are rustc's and not counted.
void stream_fn_against_bang(benchmark::State& state) {
  std::string body = bench::generate_body(static_cast<size_t>(state.range(0)));
  TokenStream bang = invocation(body);
  TokenStream fn = invocation("(item = u32) async fn f(a: u32, b: &str) { " + body + " }");
  Expansion made = stream_fn(fn);
  TokenStream inner = inner_invocation(made.tokens);
  if (bang.empty() || fn.empty() || made.aborted || inner.empty()) {
    state.SkipWithError("the function form does not expand to a stream! invocation");
    return;
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration bang_time{}, fn_time{}, inner_time{};
  for (auto _ : state) {
    // Each expansion is freed inside its own timed part.
    Clock::time_point t0 = Clock::now();
    benchmark::DoNotOptimize(stream_inner(bang).tokens.size());
    Clock::time_point t1 = Clock::now();
    benchmark::DoNotOptimize(stream_fn(fn).tokens.size());
    Clock::time_point t2 = Clock::now();
    benchmark::DoNotOptimize(stream_inner(inner).tokens.size());
    Clock::time_point t3 = Clock::now();
    bang_time += t1 - t0;
    fn_time += t2 - t1;
    inner_time += t3 - t2;
  }
  auto us = [&](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["bang_us"] = us(bang_time);
  state.counters["fn_us"] = us(fn_time + inner_time);
  state.counters["fn_over_bang"] = us(fn_time + inner_time) / us(bang_time);
  state.counters["stream_fn_part"] = us(fn_time) / us(fn_time + inner_time);
  state.counters["in_tokens"] = static_cast<double>(bang.size());
}

void BM_ExpandBody_Plain(benchmark::State& s) { expand_body(s, stream_inner); }
void BM_ExpandBody_Try(benchmark::State& s) { expand_body(s, try_stream_inner); }
void BM_TryChain_Plain(benchmark::State& s) { expand_scaling(s, stream_inner, try_chain); }
void BM_TryChain_Try(benchmark::State& s) { expand_scaling(s, try_stream_inner, try_chain); }
void BM_NestedYieldParens_Plain(benchmark::State& s) {
  expand_scaling(s, stream_inner, nested_yield_parens);
}
void BM_NestedYieldParens_Try(benchmark::State& s) {
  expand_scaling(s, try_stream_inner, nested_yield_parens);
}
void BM_NestedYieldBlocks_Plain(benchmark::State& s) {
  expand_scaling(s, stream_inner, nested_yield_blocks);
}
void BM_NestedYieldBlocks_Try(benchmark::State& s) {
  expand_scaling(s, try_stream_inner, nested_yield_blocks);
}
void BM_DeepGroups_Plain(benchmark::State& s) { expand_scaling(s, stream_inner, deep_groups); }
void BM_DeepGroups_Try(benchmark::State& s) { expand_scaling(s, try_stream_inner, deep_groups); }
void BM_FlatChain_Sum(benchmark::State& s) { expand_scaling(s, stream_inner, sum_chain); }
void BM_FlatChain_Method(benchmark::State& s) { expand_scaling(s, stream_inner, method_chain); }
void BM_FlatChain_ElseIf(benchmark::State& s) { expand_scaling(s, stream_inner, else_if_chain); }
void BM_FlatChainGrowth_Sum(benchmark::State& s) { chain_growth(s, sum_chain); }
void BM_FlatChainGrowth_Method(benchmark::State& s) { chain_growth(s, method_chain); }
void BM_FlatChainGrowth_ElseIf(benchmark::State& s) { chain_growth(s, else_if_chain); }
void BM_StreamFnAgainstBang(benchmark::State& s) { stream_fn_against_bang(s); }

// The nests stay inside the parser's depth limit for the input: each `yield (`
// is two levels, each `yield {` three. The chains (flat in the source, `?`
// chains too) take no levels.
#define RILLOW_BODY_SIZES RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond)
#define RILLOW_CHAIN_SIZES \
  Arg(10)->Arg(30)->Arg(100)->Arg(300)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)
#define RILLOW_NEST_SIZES Arg(10)->Arg(30)->Arg(100)->Arg(300)->Unit(benchmark::kMicrosecond)
#define RILLOW_GROUP_SIZES Arg(10)->Arg(100)->Arg(900)->Unit(benchmark::kMicrosecond)
#define RILLOW_FLAT_CHAIN_SIZES \
  RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_ExpandBody_Plain)->RILLOW_BODY_SIZES;
BENCHMARK(BM_ExpandBody_Try)->RILLOW_BODY_SIZES;
BENCHMARK(BM_TryChain_Plain)->RILLOW_CHAIN_SIZES;
BENCHMARK(BM_TryChain_Try)->RILLOW_CHAIN_SIZES;
BENCHMARK(BM_NestedYieldParens_Plain)->RILLOW_NEST_SIZES;
BENCHMARK(BM_NestedYieldParens_Try)->RILLOW_NEST_SIZES;
BENCHMARK(BM_NestedYieldBlocks_Plain)->RILLOW_NEST_SIZES;
BENCHMARK(BM_NestedYieldBlocks_Try)->RILLOW_NEST_SIZES;
BENCHMARK(BM_DeepGroups_Plain)->RILLOW_GROUP_SIZES;
BENCHMARK(BM_DeepGroups_Try)->RILLOW_GROUP_SIZES;
BENCHMARK(BM_FlatChain_Sum)->RILLOW_FLAT_CHAIN_SIZES;
BENCHMARK(BM_FlatChain_Method)->RILLOW_FLAT_CHAIN_SIZES;
BENCHMARK(BM_FlatChain_ElseIf)->RILLOW_FLAT_CHAIN_SIZES;
BENCHMARK(BM_FlatChainGrowth_Sum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatChainGrowth_Method)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatChainGrowth_ElseIf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamFnAgainstBang)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
