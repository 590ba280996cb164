#!/usr/bin/env bash
# The C++ test suite under AddressSanitizer (leak checking on) and
# UndefinedBehaviorSanitizer, built with clang. Any sanitizer report stops the
# test that hit it (halt_on_error, -fno-sanitize-recover=all), so the run
# fails on the first report.
#
#   RILLOW_ASAN_BUILD_DIR  build directory (default build-asan)
#   RILLOW_JOBS            build and test jobs (default nproc, at most 4)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${RILLOW_ASAN_BUILD_DIR:-build-asan}"
cores="$(nproc)"
jobs="${RILLOW_JOBS:-$((cores < 4 ? cores : 4))}"

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=exitcode=23

echo "== sanitizers: configure and build ($build_dir, clang, ASan + UBSan)"
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DRILLOW_WERROR=ON -DRILLOW_SANITIZE=ON \
  -DRILLOW_TESTS=ON -DRILLOW_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" -j "$jobs"

echo "== sanitizers: C++ tests"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
