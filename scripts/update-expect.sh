#!/usr/bin/env bash
# Rewrites the expected outputs of the C++ tests (tests/cpp/expect/*.txt: the
# parser's tree shapes, the expansions) from what the engine produces now,
# then lists what changed. For a change that is meant; review the diff before
# committing it.
#
#   scripts/update-expect.sh [GTEST_FILTER]   e.g. 'ExprParser.*'
#   RILLOW_BUILD_DIR  CMake build directory (default: build)
#   RILLOW_JOBS       build jobs (default: nproc, at most 4)
#
# A test whose other checks fail leaves its file as it was.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${RILLOW_BUILD_DIR:-build}"
cores="$(nproc)"
jobs="${RILLOW_JOBS:-$((cores < 4 ? cores : 4))}"
filter="${1:-*}"

cmake -S . -B "$build_dir" -G Ninja -DRILLOW_WERROR=ON > /dev/null
cmake --build "$build_dir" -j "$jobs" --target rillow_tests
status=0
RILLOW_UPDATE_EXPECT=1 "$build_dir/rillow_tests" --gtest_filter="$filter" --gtest_brief=1 || status=$?
git status --short -- tests/cpp/expect
git diff --stat -- tests/cpp/expect
exit "$status"
