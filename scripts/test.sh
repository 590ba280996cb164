#!/usr/bin/env bash
# Every test of the project: the C++ engine's GoogleTest suite (CMake +
# CTest), a compile of all engine files as one unit, the parser's round trip
# over packaged crate sources, a smoke run of the syntax-error differential
# against rustc (scripts/differential.py), the C++ suite again under ASan and
# UBSan (scripts/sanitize.sh), clippy over the test crates of the 2015, 2018
# and 2024 editions, then the Rust workspace (the proc-macro crate, the
# runtime, its integration, compile-fail and documentation tests, the edition
# crates' tests, the expansion through rust-analyzer's proc-macro server
# against rillow-expand's), and the runtime's soundness tests again under
# valgrind's memcheck.
#
#   RILLOW_BUILD_DIR  CMake build directory (default: build)
#   RILLOW_JOBS       parallel jobs (default: nproc, at most 4)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${RILLOW_BUILD_DIR:-build}"
cores="$(nproc)"
jobs="${RILLOW_JOBS:-$((cores < 4 ? cores : 4))}"

echo "== C++: configure and build ($build_dir, $jobs jobs)"
cmake -S . -B "$build_dir" -G Ninja -DRILLOW_WERROR=ON
cmake --build "$build_dir" -j "$jobs"

echo "== C++: the engine as one translation unit"
# build.rs compiles the engine's files in groups, each group as one unit that
# #includes its files in path order, so file-local names must not clash across
# files. All of them in one unit covers every grouping.
unit="$build_dir/engine-unit.cpp"
for f in engine/*.cpp engine/syntax/*.cpp; do echo "#include \"${f#engine/}\""; done >"$unit"
"${CXX:-c++}" -std=c++17 -fsyntax-only -Wall -Wextra -Werror -Iengine "$unit"

echo "== C++: tests"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"

echo "== C++: parser round trip on packaged crates"
scripts/roundtrip.sh "$build_dir"

echo "== C++: syntax errors against rustc (differential smoke)"
if command -v python3 >/dev/null; then
  scripts/differential.py --smoke --build "$build_dir" -j "$jobs"
else
  echo "differential: no python3; skipped"
fi

scripts/sanitize.sh

. scripts/cargo-env.sh

# The crates of the other editions hold only stream bodies and the same code
# written by hand: the generated code must not add a warning there, under
# clippy's pedantic lints too.
if cargo clippy --version >/dev/null 2>&1; then
  echo "== Rust: clippy (pedantic, warnings denied) on the edition test crates"
  CARGO_BUILD_JOBS="$jobs" cargo clippy --no-deps --all-targets \
    -p rillow-edition-2015 -p rillow-edition-2018 -p rillow-edition-2024 \
    -- -W clippy::pedantic -D warnings
else
  echo "== Rust: clippy is not installed; the edition crates' lint run is skipped"
fi

echo "== Rust: cargo test --workspace"
# The rust-analyzer test compares the server's expansions with those of the
# rillow-expand built above.
RILLOW_EXPAND="$(cd "$build_dir" && pwd)/rillow-expand" \
  CARGO_BUILD_JOBS="$jobs" cargo test --workspace

echo "== Rust: the runtime's soundness tests under valgrind memcheck"
# The runtime's unsafe code (the slot in the channel that a stream shares
# with its sender, which a send made during a poll of the body fills on the
# polling thread and the stream empties before the poll returns, and the box
# of a send that waits for the slot) through the misuse, channel and
# allocation tests, in the debug build that cargo test has just made.
if ! command -v valgrind >/dev/null; then
  echo "error: valgrind not found (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
bins="$(CARGO_BUILD_JOBS="$jobs" cargo test -p rillow --test soundness --test channel --test alloc \
  --no-run 2>&1 | sed -n 's/^ *Executable .*(\(.*\))$/\1/p')"
if [ -z "$bins" ]; then
  echo "error: no test executables found for valgrind" >&2
  exit 1
fi
for bin in $bins; do
  echo "-- valgrind $bin"
  valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite \
    --errors-for-leak-kinds=definite \
    "$bin" --test-threads=1
done
