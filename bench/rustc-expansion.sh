#!/usr/bin/env bash
# Expansion inside rustc: one generated crate of COUNT functions, each returning
# a `stream!` or `try_stream!` of a realistic body (about 100 to 300 tokens:
# yield, ?, for await, match, closures, labelled loops, macro calls), built
#
#   real            with the real macros, through the runtime crate `rillow`;
#   floor_walk      with bench/floor/floor_walk, a macro that walks its input
#                   once into a flat buffer and rebuilds it;
#   floor_identity  with bench/floor/floor_identity, which hands its input back;
#   syn_walk        with bench/syn-baseline's walk_inner, which parses its input
#                   with syn, walks it with visit_mut and quotes it back: the
#                   least a syn-based implementation of the macros pays.
#
# What is fair: a floor cannot lower `yield`, so a floor given the user's body
# would leave rustc nothing valid to compile, and a build that stops at the
# first error says nothing. The floor crates therefore hold the bodies already
# expanded (by rillow-expand, the same engine), passed through the floor's
# `stream_inner!((::rillow) ...)`. After expansion all three crates are the
# same code, so the same typecheck and code generation follow, and the
# difference in build time is the cost of expansion. The floors receive the
# expanded tokens (about twice as many as the bodies), so rustc lexes more
# source for them and floor_walk walks more input than the real macros do;
# both make the floors a little dearer, i.e. the ratios a little kinder to us
# than a floor fed the short bodies would be. --passes reports rustc's own
# macro-expansion pass time, which isolates the expansion.
#
# Only the generated crate is timed: its dependencies (the runtime, our macros
# built as a dependency, the floors, futures-core) are built once first. The
# proc macros are then compiled the way a user's build compiles them (host
# dependencies: opt-level 0 in both profiles, unless build.rs sets its own
# C++ flags). Every variant is timed in turn, best of N, pinned to 2 cores.
#
#   bench/rustc-expansion.sh [--count N] [--runs N] [--modes "check debug release check-incr"]
#                            [--passes] [--reuse-src]
#
# The macros, runtime and engine are built from a snapshot of the working tree
# in $BENCH_OUT/expansion/src; --reuse-src keeps the previous snapshot, so
# that compile flags can be tried by editing its build.rs.
# Modes: check (cargo check), debug (cargo build), release (cargo build
# --release), all with CARGO_INCREMENTAL=0; check-incr is cargo check with the
# incremental cache on, as in an edit-and-check loop, where the typecheck is
# largely reused but every macro expansion runs again.
# Targets: real/floor_walk <= 1.25; real/syn_walk <= 0.5 for the expansion
# pass (--passes).
set -euo pipefail
. "$(dirname "$0")/lib.sh"

count=200
runs=5
modes="check debug release check-incr"
passes=0
reuse=0
while [ $# -gt 0 ]; do
  case $1 in
    --count) count=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --modes) modes=$2; shift 2 ;;
    --passes) passes=1; shift ;;
    --reuse-src) reuse=1; shift ;;
    -h|--help) sed -n '2,40p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

for f in Cargo.toml build.rs runtime/Cargo.toml tools/rillow-expand.cpp; do
  if [ ! -f "$ROOT/$f" ]; then
    echo "rustc-expansion: $f is missing; the macros are not built yet" >&2
    exit 1
  fi
done

out=$BENCH_OUT/expansion
mkdir -p "$out"
# The macros, the runtime and the engine as they are now: edits made to the
# tree while the benchmark runs must not rebuild them between runs.
if [ $reuse = 0 ] || [ ! -f "$out/src/Cargo.toml" ]; then snapshot "$out/src" >"$out/source.txt"; fi

# The engine's command-line tool, for the pre-expanded floor crates.
cmake -S "$out/src" -B "$out/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRILLOW_TESTS=OFF \
  -DRILLOW_BENCH=OFF >"$out/cmake.log" 2>&1 || { tail -20 "$out/cmake.log"; exit 1; }
cmake --build "$out/cmake" --target rillow-expand -j4 >>"$out/cmake.log" 2>&1 ||
  { tail -20 "$out/cmake.log"; exit 1; }

rm -rf "$out/crates"
python3 "$ROOT/bench/gen_expansion_crate.py" --out "$out/crates" --root "$ROOT" --runtime "$out/src/runtime" \
  --expand "$out/cmake/rillow-expand" --count "$count" >"$out/sizes.txt"

variants="real floor_walk floor_identity syn_walk"

# cargo_cmd MODE: the cargo sub-command and flags of a mode.
cargo_cmd() {
  case $1 in
    check|check-incr) echo "check" ;;
    debug) echo "build" ;;
    release) echo "build --release" ;;
  esac
}

rm -f "$out"/time-*
for mode in $modes; do
  for v in $variants; do
    # Full rebuilds of the crate, except in check-incr: rustc's incremental
    # cache on, as in an edit-and-check loop, where expansion always reruns.
    if [ "$mode" = check-incr ]; then export CARGO_INCREMENTAL=1; else export CARGO_INCREMENTAL=0; fi
    # Builds the dependencies, and shows that the crate compiles.
    # shellcheck disable=SC2046
    (cd "$out/crates/$v" && cargo $(cargo_cmd "$mode") -j"$BENCH_JOBS" --target-dir "$out/target-$v" \
      >"$out/warm-$v-$mode.log" 2>&1) || { echo "$v ($mode) does not build:" >&2;
      tail -40 "$out/warm-$v-$mode.log" >&2; exit 1; }
  done
  for run in $(seq 1 "$runs"); do
    for v in $variants; do
      if [ "$mode" = check-incr ]; then export CARGO_INCREMENTAL=1; else export CARGO_INCREMENTAL=0; fi
      touch "$out/crates/$v/src/lib.rs"
      # shellcheck disable=SC2046
      (cd "$out/crates/$v" && timed "$out/time-$v-$mode" cargo $(cargo_cmd "$mode") -j"$BENCH_JOBS" \
        --target-dir "$out/target-$v")
    done
  done
done

echo "Expansion inside rustc: $count invocations, best of $runs; wall seconds of the crate alone"
cat "$out/sizes.txt"
machine_line
cat "$out/source.txt"
printf '%-10s %7s %10s %14s %8s %15s %19s %13s\n' mode real floor_walk floor_identity syn_walk \
  real/floor_walk real/floor_identity real/syn_walk
for mode in $modes; do
  r=$(best "$out/time-real-$mode" 1)
  w=$(best "$out/time-floor_walk-$mode" 1)
  i=$(best "$out/time-floor_identity-$mode" 1)
  s=$(best "$out/time-syn_walk-$mode" 1)
  printf '%-10s %7s %10s %14s %8s %15s %19s %13s\n' "$mode" "$r" "$w" "$i" "$s" "$(ratio "$r" "$w")" \
    "$(ratio "$r" "$i")" "$(ratio "$r" "$s")"
done
echo "target: real/floor_walk <= 1.25"

if [ $passes = 1 ]; then
  # rustc's own pass timings (needs -Z, hence RUSTC_BOOTSTRAP; for measuring only).
  echo "rustc's macro expansion pass (macro_expand_crate), check, best of $runs, seconds:"
  for v in $variants; do
    : >"$out/pass-$v"
    for run in $(seq 1 "$runs"); do
      touch "$out/crates/$v/src/lib.rs"
      (cd "$out/crates/$v" && CARGO_INCREMENTAL=0 RUSTC_BOOTSTRAP=1 taskset -c "$BENCH_CPUS" cargo rustc --profile check \
        -j"$BENCH_JOBS" --target-dir "$out/target-$v" -- -Ztime-passes 2>&1 |
        awk '$NF == "macro_expand_crate" { sub(/;.*/, "", $2); print $2 }' >>"$out/pass-$v")
    done
    printf '  %-15s %s\n' "$v" "$(sort -n "$out/pass-$v" | head -1)"
  done
  echo "  real/syn_walk $(ratio "$(sort -n "$out/pass-real" | head -1)" "$(sort -n "$out/pass-syn_walk" | head -1)") (target <= 0.50)"
fi
