#!/usr/bin/env bash
# Build cost: clean builds of our proc-macro crate (rillow-macros, with its
# dependencies and the C++ engine its build script compiles) against clean
# builds of bench/syn-baseline (a minimal proc-macro crate on syn "full" +
# "visit-mut", quote and proc-macro2), debug and release, pinned to 2 cores.
# Each build runs in a fresh target directory; the best of N runs counts.
#
#   bench/build-cost.sh [--runs N] [--profiles "debug release"] [--timings] [--reuse-src]
#
# The crate is built from a snapshot of the working tree in
# $BENCH_OUT/build-cost/src; --reuse-src keeps the previous snapshot, so that
# compile flags can be tried by editing its build.rs.
# --timings also writes cargo's HTML timing report for each build of ours
# (under $BENCH_OUT/build-cost/). Target: ours/baseline <= 0.5 for wall and
# CPU seconds in both profiles.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

runs=3
profiles="debug release"
timings=()
reuse=0
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --profiles) profiles=$2; shift 2 ;;
    --timings) timings=(--timings); shift ;;
    --reuse-src) reuse=1; shift ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

out=$BENCH_OUT/build-cost
if [ $reuse = 1 ]; then
  # Keep the snapshot of the previous run (and any edits made to it).
  find "$out" -mindepth 1 -maxdepth 1 ! -name src ! -name source.txt -exec rm -rf {} +
else
  rm -rf "$out"
fi
mkdir -p "$out"

# The baseline is built from a copy so that no Cargo.lock lands in the tree.
mkdir -p "$out/syn-baseline"
cp -r "$ROOT/bench/syn-baseline/Cargo.toml" "$ROOT/bench/syn-baseline/src" "$out/syn-baseline/"

have_ours=1
if [ ! -f "$ROOT/Cargo.toml" ] || [ ! -f "$ROOT/build.rs" ]; then
  echo "build-cost: no proc-macro crate at $ROOT yet; measuring the baseline only" >&2
  have_ours=0
else
  # Every run builds the same sources, whatever is edited meanwhile.
  if [ $reuse = 0 ] || [ ! -f "$out/src/Cargo.toml" ]; then snapshot "$out/src" >"$out/source.txt"; fi
fi

# build NAME PROFILE RUN
build() {
  local name=$1 profile=$2 run=$3 target flags=()
  target=$out/t-$name-$profile-$run
  rm -rf "$target"
  [ "$profile" = release ] && flags+=(--release)
  case $name in
    ours)
      [ ${#timings[@]} -gt 0 ] && flags+=("${timings[@]}")
      timed "$out/$name-$profile" cargo build --manifest-path "$out/src/Cargo.toml" -p rillow-macros \
        -j"$BENCH_JOBS" --target-dir "$target" "${flags[@]}"
      if [ ${#timings[@]} -gt 0 ]; then
        cp "$target"/cargo-timings/cargo-timing.html "$out/timings-$profile-$run.html" 2>/dev/null || true
      fi
      ;;
    baseline)
      timed "$out/$name-$profile" cargo build --manifest-path "$out/syn-baseline/Cargo.toml" \
        -j"$BENCH_JOBS" --target-dir "$target" "${flags[@]}"
      ;;
  esac
  rm -rf "$target"
}

names=baseline
[ $have_ours = 1 ] && names="ours baseline"
for profile in $profiles; do
  for run in $(seq 1 "$runs"); do
    # Alternate the two so that drift on the machine hits both alike.
    for name in $names; do
      build "$name" "$profile" "$run"
    done
  done
done

echo "Build cost, clean build, best of $runs"
machine_line
[ $have_ours = 1 ] && cat "$out/source.txt"
printf '%-8s %-9s %9s %9s\n' profile crate wall_s cpu_s
for profile in $profiles; do
  for name in $names; do
    printf '%-8s %-9s %9s %9s\n' "$profile" "$name" "$(best "$out/$name-$profile" 1)" \
      "$(best "$out/$name-$profile" 2)"
  done
done
if [ $have_ours = 1 ]; then
  echo "ratios ours/baseline (target <= 0.50):"
  for profile in $profiles; do
    w=$(ratio "$(best "$out/ours-$profile" 1)" "$(best "$out/baseline-$profile" 1)")
    c=$(ratio "$(best "$out/ours-$profile" 2)" "$(best "$out/baseline-$profile" 2)")
    verdict=met
    awk -v w="$w" -v c="$c" 'BEGIN { exit !(w <= 0.5 && c <= 0.5) }' || verdict=missed
    printf '%-8s wall %s  cpu %s  %s\n' "$profile" "$w" "$c" "$verdict"
  done
fi
echo "raw runs and logs: $out"
