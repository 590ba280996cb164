# Helpers shared by the cargo-driven benchmarks in bench/. Source it; it sets
#   ROOT       the repository root
#   BENCH_OUT  where builds and generated crates go (default bench/target)
# and exports CARGO_HOME pointing at a private home that uses only the offline
# Debian registry (/usr/share/cargo/registry). ~/.cargo is never touched.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH_OUT=${BENCH_OUT:-$ROOT/bench/target}
mkdir -p "$BENCH_OUT"
BENCH_OUT=$(cd "$BENCH_OUT" && pwd)

# The project's offline cargo set-up (a private CARGO_HOME using Debian's
# registry).
# shellcheck disable=SC1091
. "$ROOT/scripts/cargo-env.sh"
export CARGO_TERM_COLOR=never

# Cores the cargo benchmarks are pinned to, and the matching job count.
BENCH_CPUS=${BENCH_CPUS:-0,1}
BENCH_JOBS=${BENCH_JOBS:-2}

# timed FILE CMD...: runs CMD pinned to $BENCH_CPUS; appends "wall cpu" seconds
# to FILE; CMD's output goes to FILE.log. Fails when CMD fails.
timed() {
  local file=$1
  shift
  local t
  t=$(mktemp)
  if ! taskset -c "$BENCH_CPUS" /usr/bin/time -f '%e %U %S' -o "$t" "$@" >>"$file.log" 2>&1; then
    echo "command failed: $* (log: $file.log)" >&2
    tail -20 "$file.log" >&2
    rm -f "$t"
    return 1
  fi
  tail -1 "$t" | awk '{ printf "%.2f %.2f\n", $1, $2 + $3 }' >>"$file"
  rm -f "$t"
}

# best FILE COLUMN: the smallest value of column COLUMN (1 wall, 2 cpu).
best() {
  awk -v c="$2" 'NR == 1 || $c < m { m = $c } END { printf "%.2f", m }' "$1"
}

# ratio A B: A / B to two decimals.
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "n/a" }'
}

# snapshot DIR: copies the proc-macro crate, the runtime, the engine sources
# and the CMake set-up of the working tree to DIR, so that edits made to the
# tree while a benchmark runs do not change what it measures. Prints the
# commit the tree was at. With BENCH_REV set, the files come from that commit
# instead of the working tree (uncommitted edits of others left out).
snapshot() {
  local dir=$1
  rm -rf "$dir"
  mkdir -p "$dir/runtime"
  if [ -n "${BENCH_REV:-}" ]; then
    local paths=(Cargo.toml build.rs src CMakeLists.txt runtime/Cargo.toml runtime/src)
    local p
    for p in engine tools fuzz tests/compile-fail tests/editions tests/rust-analyzer; do
      git -C "$ROOT" cat-file -e "$BENCH_REV:$p" 2>/dev/null && paths+=("$p")
    done
    git -C "$ROOT" archive "$BENCH_REV" "${paths[@]}" | tar -x -C "$dir"
    echo "source: $(git -C "$ROOT" rev-parse --short "$BENCH_REV")"
    return
  fi
  (cd "$ROOT" && cp -r Cargo.toml build.rs src engine CMakeLists.txt "$dir/" &&
    cp -r runtime/Cargo.toml runtime/src "$dir/runtime/" &&
    { [ ! -d tools ] || cp -r tools "$dir/"; } &&
    # The top-level CMakeLists.txt adds fuzz/ (rillow-expand is built from the
    # snapshot).
    { [ ! -d fuzz ] || cp -r fuzz "$dir/"; } &&
    # The other workspace members: Cargo loads every member's manifest.
    for p in tests/compile-fail tests/editions tests/rust-analyzer; do
      [ ! -d "$p" ] || { mkdir -p "$dir/$(dirname "$p")" && cp -r "$p" "$dir/$p"; }
    done)
  echo "source: $(git -C "$ROOT" describe --always --dirty 2>/dev/null || echo unknown)"
}

# Prints the machine line that goes with every set of figures.
machine_line() {
  local cpu
  cpu=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')
  echo "machine: $(nproc) cores, $cpu; pinned to cpus $BENCH_CPUS, -j$BENCH_JOBS; $(rustc --version); $(date -u +%Y-%m-%d)"
}
