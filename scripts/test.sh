#!/usr/bin/env bash
# Every test of the project: the C++ engine's GoogleTest suite (CMake +
# CTest), the parser's round trip over packaged crate sources, the C++ suite
# again under ASan and UBSan (scripts/sanitize.sh), then the Rust workspace
# (the proc-macro crate, the runtime, its integration, compile-fail and
# documentation tests).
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

echo "== C++: tests"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"

echo "== C++: parser round trip on packaged crates"
scripts/roundtrip.sh "$build_dir"

scripts/sanitize.sh

echo "== Rust: cargo test --workspace"
. scripts/cargo-env.sh
CARGO_BUILD_JOBS="$jobs" cargo test --workspace
