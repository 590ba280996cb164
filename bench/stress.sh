#!/usr/bin/env bash
# Time and peak memory of every hostile body (tests/cpp/hostile.hpp), each in its
# own process through the C boundary (rillow_expand): once at the table's size,
# then a few cases at doubling sizes, so that linear growth shows.
#
#   bench/stress.sh            the table, then the series
#   bench/stress.sh CASE N...  one case at the given sizes
#   RILLOW_STRESS_BUILD_DIR    build directory (default build-stress, release)
#   RILLOW_JOBS                build jobs (default nproc, at most 4)
#
# Columns: case, size and its unit, input tokens (with the `(::rillow)`
# group), time to build the input (lexing included), time of rillow_expand
# (decode, expand, encode), the process's peak resident memory, and what the
# body came to.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${RILLOW_STRESS_BUILD_DIR:-build-stress}"
cores="$(nproc)"
jobs="${RILLOW_JOBS:-$((cores < 4 ? cores : 4))}"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRILLOW_TESTS=OFF \
  -DRILLOW_BENCH=ON > /dev/null
cmake --build "$build_dir" -j "$jobs" --target rillow_stress > /dev/null
stress="$build_dir/bench/rillow_stress"

if [ $# -ge 1 ]; then
  name="$1"
  shift
  for n in "$@"; do "$stress" "$name" "$n"; done
  exit 0
fi

echo "== the table"
"$stress" --list | while read -r name _unit _n; do "$stress" "$name"; done

echo "== growth"
for n in 25000 50000 100000 200000; do "$stress" parens "$n"; done
for n in 25000 50000 100000 200000; do "$stress" macro_nest "$n"; done
for n in 250000 500000 1000000 2000000; do "$stress" flat_tokens "$n"; done
for n in 25000 50000 100000 200000; do "$stress" chain_sum "$n"; done
for n in 25000 50000 100000 200000; do "$stress" chain_else_if "$n"; done
for n in 125000 250000 500000 1000000; do "$stress" flat_yields "$n"; done
for n in 262144 1048576 4194304; do "$stress" string_literal "$n"; done
# Chains of `?` and nested `yield`s: every lowering wraps its operand's node
# without printing or parsing it again, so these grow linearly too.
for n in 100 200 400 800; do "$stress" try_chain "$n"; done
for n in 100 200 400 800; do "$stress" nested_yields "$n"; done
# O(n x levels): 127 levels of macros in `yield` values, at growing sizes.
for n in 25000 50000 100000 200000; do "$stress" macro_yield_nest "$n"; done
