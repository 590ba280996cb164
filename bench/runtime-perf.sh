#!/usr/bin/env bash
# Time per item of the runtime's streams (bench/runtime-perf) against a
# hand-written Stream and futures::stream::unfold, pinned to one core.
#
#   bench/runtime-perf.sh [--before REV] [--cpu N] [-- BENCH ARGS...]
#
#   --before REV  also measure the runtime of commit REV (its runtime/
#                 directory, under the package name rillow-before, expanded by
#                 the working tree's macros), in the same rounds
#   --cpu N       the core to pin to (default 8)
#   BENCH ARGS    passed on: --items N, --rounds R, --only SCENARIO
#
# Builds (release) under $BENCH_OUT/runtime-perf, from a copy of the bench
# crate; the working tree's runtime is used in place.
set -euo pipefail
# shellcheck disable=SC1091
. "$(dirname "$0")/lib.sh"

before=""
cpu=8
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --before) before=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    --) shift; args+=("$@"); break ;;
    *) args+=("$1"); shift ;;
  esac
done

dir="$BENCH_OUT/runtime-perf"
crate="$dir/crate"
rm -rf "$crate"
mkdir -p "$crate"
cp -r "$ROOT/bench/runtime-perf/Cargo.toml" "$ROOT/bench/runtime-perf/src" "$crate/"
sed -i "s|path = \"../../runtime\"|path = \"$ROOT/runtime\"|" "$crate/Cargo.toml"

features=()
if [ -n "$before" ]; then
  rev=$(git -C "$ROOT" rev-parse --short "$before^{commit}")
  rm -rf "$dir/before"
  mkdir -p "$dir/before"
  git -C "$ROOT" archive "$rev" runtime | tar -x -C "$dir/before"
  # git archive gives the files their commit's time, which may be older than
  # the last build of another REV here: cargo would keep that build.
  find "$dir/before" -type f -exec touch {} +
  manifest="$dir/before/runtime/Cargo.toml"
  # Another name, the working tree's macros, and no dev-dependencies.
  sed -i -e 's/^name = "rillow"$/name = "rillow-before"/' \
    -e "s|^rillow-macros = { version = \"0.1.0\", path = \"..\" }|rillow-macros = { version = \"0.1.0\", path = \"$ROOT\" }|" \
    -e '/^\[dev-dependencies\]/,$d' "$manifest"
  grep -q '^name = "rillow-before"$' "$manifest" || { echo "cannot rename $manifest" >&2; exit 1; }
  sed -i "/^futures = /a rillow-before = { path = \"$dir/before/runtime\" }" "$crate/Cargo.toml"
  features=(--features before)
  echo "before: runtime/ of $rev"
fi
echo "after: runtime/ of the working tree ($(git -C "$ROOT" rev-parse --short HEAD), plus edits)"

cargo build --quiet --release --manifest-path "$crate/Cargo.toml" --target-dir "$dir/target" \
  -j "$BENCH_JOBS" "${features[@]}"
echo "pinned to cpu $cpu"
taskset -c "$cpu" "$dir/target/release/rillow-runtime-bench" "${args[@]}"
