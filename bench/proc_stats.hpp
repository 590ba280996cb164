// The process's CPU times and minor page faults, for benchmark counters that
// show how much of a run the kernel spent mapping fresh memory.
#pragma once

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <benchmark/benchmark.h>

#include <cstdint>

namespace rillow::bench {

// User and system CPU seconds and minor page faults so far (zero where
// getrusage does not exist).
struct ProcStats {
  double user = 0;
  double sys = 0;
  double faults = 0;

  static ProcStats now() {
    ProcStats s;
#ifndef _WIN32
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    s.user =
        static_cast<double>(ru.ru_utime.tv_sec) + 1e-6 * static_cast<double>(ru.ru_utime.tv_usec);
    s.sys =
        static_cast<double>(ru.ru_stime.tv_sec) + 1e-6 * static_cast<double>(ru.ru_stime.tv_usec);
    s.faults = static_cast<double>(ru.ru_minflt);
#endif
    return s;
  }
};

// Adds the counters `faults_per_ktok` (minor page faults per 1000 items of
// the timed loop) and `sys_pct` (the system's share of its CPU time) for the
// loop that ran between `before` and now.
inline void add_fault_counters(benchmark::State& state, const ProcStats& before, int64_t items) {
  ProcStats after = ProcStats::now();
  double total = static_cast<double>(state.iterations()) * static_cast<double>(items);
  double cpu = (after.user - before.user) + (after.sys - before.sys);
  state.counters["faults_per_ktok"] =
      total > 0 ? 1000.0 * (after.faults - before.faults) / total : 0;
  state.counters["sys_pct"] = cpu > 0 ? 100.0 * (after.sys - before.sys) / cpu : 0;
}

}  // namespace rillow::bench
