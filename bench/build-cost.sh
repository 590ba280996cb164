#!/usr/bin/env bash
# Build cost: clean builds, each in a fresh target directory, best of N runs,
# wall and CPU seconds (user + system of the whole process tree), ours and the
# syn-based stand-in alternated run by run so that drift on the machine hits
# both alike. Two scenarios:
#
#   program  a small tokio program (tokio with "rt" and "macros", futures, one
#            `stream!`) built as a user builds it: `cargo build`, debug on 2
#            cores and on 8 cores, and release on 2 cores; against the same
#            program on the same runtime crate whose macros come from
#            bench/syn-baseline (syn "full" + "visit-mut", quote and
#            proc-macro2, which the program's graph has already through
#            tokio-macros and futures-macro). With --before REV, also the
#            program on our crates as of commit REV, in the same runs.
#   crate    rillow-macros alone (the cc build dependency, the build script
#            compiling the C++ engine, the Rust bridge) against
#            bench/syn-baseline alone, debug and release, on 2 cores (and
#            rillow-macros of commit REV with --before REV). Built as the root
#            package, the proc macro's build script is given the profile's own
#            opt-level (3 in release), not the 0 it has as a dependency.
#
#   bench/build-cost.sh [--runs N] [--scenarios "program crate"] [--profiles "debug release"]
#                       [--before REV] [--timings] [--reuse-src]
#
# Our crates are built from a snapshot of the working tree in
# $BENCH_OUT/build-cost/src (BENCH_REV=REV: from that commit instead);
# --reuse-src keeps the previous snapshot, so that compile flags can be tried
# by editing its build.rs. --timings also writes cargo's HTML timing report of
# each build (under $BENCH_OUT/build-cost/). Cores: BENCH_CPUS (default 0,1)
# with -j$BENCH_JOBS (2), and BENCH_WIDE_CPUS (0-7) with -j$BENCH_WIDE_JOBS (8).
# Targets, program, debug: ours/syn at most 1.2 for wall and 1.4 for CPU on 2
# cores, at most 1.0 for wall on 8 cores; release: no worse than before.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

runs=3
scenarios="program crate"
profiles="debug release"
before=
timings=0
reuse=0
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --scenarios) scenarios=$2; shift 2 ;;
    --profiles) profiles=$2; shift 2 ;;
    --before) before=$2; shift 2 ;;
    --timings) timings=1; shift ;;
    --reuse-src) reuse=1; shift ;;
    -h|--help) sed -n '2,32p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
BENCH_WIDE_CPUS=${BENCH_WIDE_CPUS:-0-7}
BENCH_WIDE_JOBS=${BENCH_WIDE_JOBS:-8}

for f in Cargo.toml build.rs runtime/Cargo.toml; do
  if [ ! -f "$ROOT/$f" ]; then
    echo "build-cost: $f is missing; the macros are not built yet" >&2
    exit 1
  fi
done

out=$BENCH_OUT/build-cost
if [ $reuse = 1 ]; then
  # Keep the snapshot of the previous run (and any edits made to it).
  find "$out" -mindepth 1 -maxdepth 1 ! -name src ! -name source.txt -exec rm -rf {} +
else
  rm -rf "$out"
fi
mkdir -p "$out"
# Every run builds the same sources, whatever is edited meanwhile.
if [ $reuse = 0 ] || [ ! -f "$out/src/Cargo.toml" ]; then snapshot "$out/src" >"$out/source.txt"; fi
if [ -n "$before" ]; then
  BENCH_REV=$before snapshot "$out/before" | sed 's/^source:/before:/' >>"$out/source.txt"
fi

# The stand-in is built from a copy so that no Cargo.lock lands in the tree.
mkdir -p "$out/syn-baseline"
cp -r "$ROOT/bench/syn-baseline/Cargo.toml" "$ROOT/bench/syn-baseline/src" "$out/syn-baseline/"

# The runtime crate of the stand-in program: ours, its macros taken from the
# stand-in (the same runtime code is compiled either way).
mkdir -p "$out/syn-runtime"
cp -r "$out/src/runtime/src" "$out/syn-runtime/"
sed 's|^rillow-macros = .*|rillow-macros = { package = "syn-baseline", path = "../syn-baseline" }|' \
  "$out/src/runtime/Cargo.toml" >"$out/syn-runtime/Cargo.toml"
grep -q 'package = "syn-baseline"' "$out/syn-runtime/Cargo.toml" ||
  { echo "build-cost: no rillow-macros dependency in runtime/Cargo.toml" >&2; exit 1; }

# program NAME RUNTIME: the program, on the runtime crate in RUNTIME.
program() {
  local dir=$out/program/$1
  mkdir -p "$dir/src"
  cat >"$dir/Cargo.toml" <<EOF
[package]
name = "program"
version = "0.0.0"
edition = "2021"
publish = false

[dependencies]
rillow = { path = "$2" }
tokio = { version = "1", features = ["rt", "macros"] }
futures = "0.3"

[workspace]
EOF
  cat >"$dir/src/main.rs" <<'EOF'
use futures::StreamExt;

#[tokio::main(flavor = "current_thread")]
async fn main() {
    let evens = rillow::stream! {
        for i in 0..10u32 {
            if i % 2 == 0 {
                yield i;
            }
        }
    };
    let items: Vec<u32> = evens.collect().await;
    assert_eq!(items, [0, 2, 4, 6, 8]);
    println!("{items:?}");
}
EOF
}
program ours "$out/src/runtime"
program syn "$out/syn-runtime"
[ -z "$before" ] || program before "$out/before/runtime"

# Dependencies are resolved before any timing, once per manifest.
manifests=("$out"/program/*/Cargo.toml "$out/src/Cargo.toml" "$out/syn-baseline/Cargo.toml")
[ -z "$before" ] || manifests+=("$out/before/Cargo.toml")
for manifest in "${manifests[@]}"; do
  cargo generate-lockfile --manifest-path "$manifest" >>"$out/lockfiles.log" 2>&1 ||
    { echo "build-cost: cannot resolve $manifest:" >&2; tail -20 "$out/lockfiles.log" >&2; exit 1; }
done

# build SCENARIO NAME PROFILE CPUS JOBS RUN: one clean build, timed.
build() {
  local scenario=$1 name=$2 profile=$3 cpus=$4 jobs=$5 run=$6 target manifest flags=()
  local key=$out/$scenario-$name-$profile-$jobs
  target=$out/t-$scenario-$name-$profile-$jobs-$run
  rm -rf "$target"
  [ "$profile" = release ] && flags+=(--release)
  [ $timings = 1 ] && flags+=(--timings)
  case $scenario/$name in
    program/*) manifest=$out/program/$name/Cargo.toml ;;
    crate/ours) manifest=$out/src/Cargo.toml; flags+=(-p rillow-macros) ;;
    crate/before) manifest=$out/before/Cargo.toml; flags+=(-p rillow-macros) ;;
    crate/syn) manifest=$out/syn-baseline/Cargo.toml ;;
  esac
  BENCH_CPUS=$cpus timed "$key" cargo build --manifest-path "$manifest" -j"$jobs" \
    --target-dir "$target" "${flags[@]}"
  if [ $timings = 1 ]; then
    cp "$target"/cargo-timings/cargo-timing.html "$key-$run.html" 2>/dev/null || true
  fi
  rm -rf "$target"
}

# The configurations measured: scenario, profile, cpus, jobs.
configs=()
for scenario in $scenarios; do
  for profile in $profiles; do
    configs+=("$scenario $profile $BENCH_CPUS $BENCH_JOBS")
    if [ "$scenario" = program ] && [ "$profile" = debug ]; then
      configs+=("$scenario $profile $BENCH_WIDE_CPUS $BENCH_WIDE_JOBS")
    fi
  done
done

# names SCENARIO: what is built in it.
names() {
  if [ -n "$before" ]; then echo "ours before syn"; else echo "ours syn"; fi
}

for config in "${configs[@]}"; do
  read -r scenario profile cpus jobs <<<"$config"
  for run in $(seq 1 "$runs"); do
    for name in $(names "$scenario"); do
      build "$scenario" "$name" "$profile" "$cpus" "$jobs" "$run"
    done
  done
done

echo "Build cost, clean builds, best of $runs (wall and CPU seconds; CPU = user + system)"
machine_line
echo "wide: pinned to cpus $BENCH_WIDE_CPUS, -j$BENCH_WIDE_JOBS"
cat "$out/source.txt"
printf '%-8s %-8s %-5s %-7s %7s %7s %9s %9s\n' scenario profile jobs crates wall_s cpu_s wall/syn cpu/syn
for config in "${configs[@]}"; do
  read -r scenario profile cpus jobs <<<"$config"
  sw=$(best "$out/$scenario-syn-$profile-$jobs" 1)
  sc=$(best "$out/$scenario-syn-$profile-$jobs" 2)
  for name in $(names "$scenario"); do
    w=$(best "$out/$scenario-$name-$profile-$jobs" 1)
    c=$(best "$out/$scenario-$name-$profile-$jobs" 2)
    printf '%-8s %-8s %-5s %-7s %7s %7s %9s %9s\n' "$scenario" "$profile" "$jobs" "$name" "$w" "$c" \
      "$(ratio "$w" "$sw")" "$(ratio "$c" "$sc")"
  done
done

# verdict WHAT VALUE LIMIT
verdict() {
  if awk -v v="$2" -v l="$3" 'BEGIN { exit !(v <= l) }'; then echo "  $1 $2 <= $3: met"; else
    echo "  $1 $2 > $3: missed"; fi
}
case " $scenarios " in *" program "*)
  case " $profiles " in *" debug "*)
    echo "targets, program, debug, ours/syn:"
    k=$out/program
    verdict "wall, $BENCH_JOBS jobs" "$(ratio "$(best "$k-ours-debug-$BENCH_JOBS" 1)" \
      "$(best "$k-syn-debug-$BENCH_JOBS" 1)")" 1.20
    verdict "CPU, $BENCH_JOBS jobs" "$(ratio "$(best "$k-ours-debug-$BENCH_JOBS" 2)" \
      "$(best "$k-syn-debug-$BENCH_JOBS" 2)")" 1.40
    verdict "wall, $BENCH_WIDE_JOBS jobs" "$(ratio "$(best "$k-ours-debug-$BENCH_WIDE_JOBS" 1)" \
      "$(best "$k-syn-debug-$BENCH_WIDE_JOBS" 1)")" 1.00
    ;;
  esac
  case " $profiles " in *" release "*)
    if [ -n "$before" ]; then
      echo "target, program, release: ours/syn no worse than before/syn:"
      k=$out/program
      for col in 1 2; do
        what=wall; [ $col = 2 ] && what=CPU
        verdict "$what" "$(ratio "$(best "$k-ours-release-$BENCH_JOBS" $col)" \
          "$(best "$k-syn-release-$BENCH_JOBS" $col)")" \
          "$(ratio "$(best "$k-before-release-$BENCH_JOBS" $col)" "$(best "$k-syn-release-$BENCH_JOBS" $col)")"
      done
    fi
    ;;
  esac
  ;;
esac
echo "raw runs and logs: $out"
