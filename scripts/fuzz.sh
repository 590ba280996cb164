#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang, -fsanitize=fuzzer,address,
# undefined, writes the seed corpus into the build directory
# (fuzz/make_corpus.py), replays the inputs that once found faults
# (fuzz/regressions/<target>/), then runs each target for a fixed time from
# the seeds and those inputs. Fails if a replayed input fails, or if any target
# finds a crash, a sanitizer report, an invariant violation, a timeout or an
# out-of-memory input; the inputs are kept in the work directory as crash-* /
# timeout-* / oom-* files.
#
#   scripts/fuzz.sh [SECONDS]      seconds per target (default 60, or
#                                  RILLOW_FUZZ_SECONDS)
#   RILLOW_FUZZ_BUILD_DIR          build directory (default build-fuzzers)
#   RILLOW_FUZZ_WORKERS            parallel fuzzing processes per target
#                                  (default 1)
#   RILLOW_FUZZ_TARGETS            targets to run (default "fuzz_lex fuzz_tree
#                                  fuzz_wire")
#   RILLOW_FUZZ_TIMEOUT            seconds one input may take before it counts
#                                  as a finding (default 60)
#   RILLOW_FUZZ_KEEP_GOING=1       do not stop at the first crash: run the
#                                  whole time (libFuzzer's fork mode) and
#                                  collect every crashing input
#   RILLOW_JOBS                    build jobs (default nproc, at most 4)
#
# The long run (30 minutes per target, two processes each, every crash kept):
#   RILLOW_FUZZ_WORKERS=2 RILLOW_FUZZ_KEEP_GOING=1 scripts/fuzz.sh 1800
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

seconds="${1:-${RILLOW_FUZZ_SECONDS:-60}}"
build_dir="${RILLOW_FUZZ_BUILD_DIR:-build-fuzzers}"
workers="${RILLOW_FUZZ_WORKERS:-1}"
targets="${RILLOW_FUZZ_TARGETS:-fuzz_lex fuzz_tree fuzz_wire}"
timeout="${RILLOW_FUZZ_TIMEOUT:-60}"
cores="$(nproc)"
jobs="${RILLOW_JOBS:-$((cores < 4 ? cores : 4))}"

echo "== fuzz: configure and build ($build_dir)"
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DRILLOW_WERROR=ON -DRILLOW_FUZZ=ON \
  -DRILLOW_TESTS=OFF -DRILLOW_BENCH=OFF
# shellcheck disable=SC2086
cmake --build "$build_dir" -j "$jobs" --target $targets

echo "== fuzz: seed corpus ($build_dir/fuzz-seeds)"
python3 fuzz/make_corpus.py --out "$root/$build_dir/fuzz-seeds"

failed=0
for target in $targets; do
  regressions="$root/fuzz/regressions/$target"
  if [ -d "$regressions" ]; then
    echo "== fuzz: $target replays fuzz/regressions/$target"
    if ! "$root/$build_dir/fuzz/$target" "$regressions"/* > "$root/$build_dir/replay-$target.log" 2>&1; then
      echo "FAIL: $target on a regression input"
      tail -n 40 "$root/$build_dir/replay-$target.log"
      failed=1
      continue
    fi
  fi
done
[ "$failed" -eq 0 ] || exit 1

for target in $targets; do
  work="$root/$build_dir/fuzz-work/$target"
  mkdir -p "$work/corpus"
  rm -f "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$work"/fuzz-*.log
  seeds=("$root/$build_dir/fuzz-seeds/corpus")
  [ "$target" = fuzz_wire ] && seeds=("$root/$build_dir/fuzz-seeds/corpus-wire")
  [ -d "$root/fuzz/regressions/$target" ] && seeds+=("$root/fuzz/regressions/$target")
  dict=()
  [ "$target" = fuzz_lex ] && dict=(-dict="$root/fuzz/rust.dict")
  echo "== fuzz: $target for ${seconds}s ($workers process(es))"
  args=("${dict[@]}" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=4096 -print_final_stats=1
        -artifact_prefix="$work/" "$work/corpus" "${seeds[@]}")
  status=0
  if [ "${RILLOW_FUZZ_KEEP_GOING:-0}" = 1 ]; then
    (cd "$work" && "$root/$build_dir/fuzz/$target" -fork="$workers" -ignore_crashes=1 \
      -ignore_timeouts=1 -ignore_ooms=1 "${args[@]}" > "$work/fuzz-0.log" 2>&1) || status=$?
    grep -E "^(stat::|Done|SUMMARY|==[0-9]+==ERROR|invariant violated)|INFO: fuzzed for" \
      "$work/fuzz-0.log" | sort | uniq -c || true
    tail -n 3 "$work/fuzz-0.log"
  elif [ "$workers" -gt 1 ]; then
    (cd "$work" && "$root/$build_dir/fuzz/$target" -jobs="$workers" -workers="$workers" \
      "${args[@]}") || status=$?
    for log in "$work"/fuzz-*.log; do
      grep -E "^(stat::|Done|SUMMARY|==[0-9]+==ERROR|invariant violated)" "$log" || true
    done
  else
    "$root/$build_dir/fuzz/$target" "${args[@]}" > "$work/fuzz-0.log" 2>&1 || status=$?
    grep -E "^(stat::|Done|SUMMARY|==[0-9]+==ERROR|invariant violated)" "$work/fuzz-0.log" || true
  fi
  found="$(find "$work" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' \) | sort)"
  if [ "$status" -ne 0 ] || [ -n "$found" ]; then
    echo "FAIL: $target (exit $status)"
    [ -n "$found" ] && echo "$found"
    tail -n 60 "$work"/fuzz-*.log
    failed=1
  else
    echo "ok: $target"
  fi
done
exit "$failed"
