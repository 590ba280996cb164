#!/usr/bin/env bash
# Time per item of the runtime's streams (bench/runtime-perf) against a
# hand-written Stream, futures::stream::unfold and futures::stream::iter,
# pinned to one core, under cargo's default release profile (16 codegen
# units, no LTO: what `cargo build --release` gives users) and then at
# codegen-units = 1; each profile in several builds that cut the crate into
# codegen units differently (the same rows, with unrelated rows left out or
# added, or the pipeline's counter polled there alone), so that the spread
# across builds shows; instructions per item (callgrind) and the stack that
# 1 MiB items need, side by side with the same baselines.
#
#   bench/runtime-perf.sh [--before REV] [--cpu N] [--rounds R] [--items N]
#                         [--only SCENARIO[/STREAM]] [--builds "base fewer more apart"]
#                         [--profiles "release release-cgu1"] [--instructions]
#                         [--no-stack] [--no-nightly]
#
#   --before REV    also measure the runtime of commit REV (its runtime/
#                   directory, under the package name rillow-before, expanded
#                   by the working tree's macros), in the same runs
#   --cpu N         the core to pin to (default 8)
#   --rounds R      runs of every build, taken in turn; each figure is the
#                   best of them (default 3)
#   --items N       items per run (default 5000000; kib rows a fifth)
#   --only ...      one scenario, or one row, as the bench's --only
#   --builds        which cuts to build: base (every row), fewer (without the
#                   try_stream! and channel rows), more (with unrelated rows),
#                   apart (the pipeline's counter a stream of its own, not the
#                   one the count rows poll)
#   --profiles      release (cargo's default) and release-cgu1
#   --instructions  also count instructions per item with callgrind (the
#                   difference between runs of 100000 and 300000 items,
#                   divided by the difference in items)
#   --no-stack      skip the smallest stack for 1 MiB items
#   --no-nightly    skip the `async gen` reference rows even when a nightly
#                   toolchain is installed
#
# Builds under $BENCH_OUT/runtime-perf, from a copy of the bench crate; the
# working tree's runtime is used in place.
set -euo pipefail
# shellcheck disable=SC1091
. "$(dirname "$0")/lib.sh"

before=""
cpu=8
rounds=3
items=5000000
only=""
builds="base fewer more apart"
profiles="release release-cgu1"
instructions=0
stack=1
nightly=1
while [ $# -gt 0 ]; do
  case "$1" in
    --before) before=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --items) items=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --builds) builds=$2; shift 2 ;;
    --profiles) profiles=$2; shift 2 ;;
    --instructions) instructions=1; shift ;;
    --no-stack) stack=0; shift ;;
    --no-nightly) nightly=0; shift ;;
    *) echo "unknown argument: $1 (see the header of $0)" >&2; exit 2 ;;
  esac
done
if [ "$instructions" = 1 ] && ! command -v valgrind >/dev/null; then
  echo "--instructions needs valgrind" >&2
  exit 1
fi
if [ "$nightly" = 1 ] && ! cargo +nightly --version >/dev/null 2>&1; then
  nightly=0
fi

dir="$BENCH_OUT/runtime-perf"
crate="$dir/crate"
bin="$dir/bin"
results="$dir/results"
rm -rf "$crate" "$bin" "$results"
mkdir -p "$crate" "$bin" "$results"
cp -r "$ROOT/bench/runtime-perf/Cargo.toml" "$ROOT/bench/runtime-perf/src" "$crate/"
sed -i -e "s|path = \"../../runtime\"|path = \"$ROOT/runtime\"|" \
  -e "s|path = \"nightly\"|path = \"$ROOT/bench/runtime-perf/nightly\"|" "$crate/Cargo.toml"

features=""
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
  features="before"
  echo "before: runtime/ of $rev"
fi
echo "after: runtime/ of the working tree ($(git -C "$ROOT" rev-parse --short HEAD), plus edits)"

# build PROFILE CUT [TOOLCHAIN]: builds one binary as $bin/PROFILE-CUT.
build() {
  local profile=$1 cut=$2 toolchain=${3:-} f=$features
  case "$cut" in
    base) ;;
    fewer) f="$f fewer-rows" ;;
    more) f="$f more-rows" ;;
    apart) f="$f apart-rows" ;;
    nightly) f="$f nightly" ;;
    *) echo "unknown build: $cut" >&2; exit 2 ;;
  esac
  local target="$dir/target" flags=()
  if [ -n "$toolchain" ]; then
    target="$dir/target-$toolchain"
    # proc-macro2 turns on unstable proc_macro features on a nightly
    # compiler unless they are not allowed; the bench needs only these.
    flags=(env "RUSTFLAGS=-Zallow-features=async_iterator,gen_blocks")
  else
    flags=(env)
  fi
  "${flags[@]}" cargo ${toolchain:+"+$toolchain"} build --quiet --profile "$profile" \
    --manifest-path "$crate/Cargo.toml" --target-dir "$target" -j "$BENCH_JOBS" \
    ${f:+--features "${f# }"}
  cp "$target/$profile/rillow-runtime-bench" "$bin/$profile-$cut"
}

for profile in $profiles; do
  for cut in $builds; do
    build "$profile" "$cut"
  done
done
if [ "$nightly" = 1 ]; then
  build release nightly nightly
fi

bench_args=(--items "$items" ${only:+--only "$only"})
runs=()
for profile in $profiles; do
  for cut in $builds; do
    runs+=("$profile-$cut")
  done
done
[ "$nightly" = 1 ] && runs+=("release-nightly")

echo "pinned to cpu $cpu; $rounds runs of every build, in turn; $(rustc --version)"
for ((r = 0; r < rounds; r++)); do
  for run in "${runs[@]}"; do
    taskset -c "$cpu" "$bin/$run" "${bench_args[@]}" --rounds 1 --tsv >>"$results/$run.tsv"
  done
done

profile_title() {
  case "$1" in
    release) echo "cargo's default release profile (16 codegen units, no LTO)" ;;
    release-cgu1) echo "the release profile at codegen-units = 1" ;;
    *) echo "profile $1" ;;
  esac
}

# summarize UNIT SUFFIX PROFILE: the table of PROFILE's builds.
summarize() {
  local unit=$1 suffix=$2 profile=$3 files=() cut
  for cut in $builds; do
    files+=("$cut=$results/$profile-$cut.$suffix")
  done
  "$bin/$profile-${builds%% *}" --summarize "$unit" "${files[@]}"
}

for profile in $profiles; do
  echo
  echo "== ns per item, $(profile_title "$profile"); builds: $builds"
  summarize "ns per item, best of $rounds runs" tsv "$profile"
done
if [ "$nightly" = 1 ]; then
  echo
  echo "== ns per item, $(cargo +nightly --version 2>/dev/null | cut -d' ' -f2-): the async gen reference rows, default release profile"
  "$bin/release-nightly" --summarize "ns per item, best of $rounds runs" "nightly=$results/release-nightly.tsv"
fi

# instructions BINARY: tab-separated instructions per item of each row.
instructions() {
  local exe=$1 row divisor role a b
  while IFS=$'\t' read -r row divisor role; do
    count() {
      valgrind --tool=callgrind --callgrind-out-file=/dev/null "$exe" --only "$row" \
        --rounds 1 --items "$1" 2>&1 | sed -n 's/.*Collected : //p'
    }
    a=$(count 100000)
    b=$(count 300000)
    printf '%s\t%s\t%s\t%s\n' "${row%%/*}" "${row#*/}" "$role" "$(awk -v a="$a" -v b="$b" -v d="$divisor" 'BEGIN { printf "%.1f", (b - a) / (200000 / d) }')"
  done < <("$exe" --list ${only:+--only "$only"})
}

if [ "$instructions" = 1 ]; then
  for run in "${runs[@]}"; do
    instructions "$bin/$run" >"$results/$run.ir"
  done
  for profile in $profiles; do
    echo
    echo "== instructions per item (callgrind), $(profile_title "$profile"); builds: $builds"
    summarize "instructions per item" ir "$profile"
  done
  if [ "$nightly" = 1 ]; then
    echo
    echo "== instructions per item (callgrind), nightly, default release profile"
    "$bin/release-nightly" --summarize "instructions per item" "nightly=$results/release-nightly.ir"
  fi
fi

if [ "$stack" = 1 ]; then
  for profile in $profiles; do
    echo
    echo "== stack, $(profile_title "$profile"), build ${builds%% *}"
    "$bin/$profile-${builds%% *}" --stack
  done
  if [ "$nightly" = 1 ]; then
    echo
    echo "== stack, nightly, default release profile"
    "$bin/release-nightly" --stack
  fi
fi
