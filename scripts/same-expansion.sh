#!/usr/bin/env bash
# Compares two builds of rillow-expand on a corpus, token for token: the
# snippets of the C++ tests and bodies cut from packaged crates (the fuzzers'
# text seeds, fuzz/make_corpus.py) and the tools' fixtures, each expanded in
# both forms, with spans and with invisible groups. For changes that move the
# engine's structure and must leave its output alone.
#
#     scripts/same-expansion.sh OLD_BINARY NEW_BINARY [STRESS_BINARY]
#
# With STRESS_BINARY (bench's rillow_stress, built with -DRILLOW_BENCH=ON),
# also the benchmarks' generated bodies (in every mode) and the hostile
# bodies of tests/cpp/hostile.hpp at the tests' sizes (with invisible groups,
# in both forms).
#
# Prints the inputs whose outputs differ and exits 1 if there are any.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
old="$1"
new="$2"
stress="${3:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$ROOT/fuzz/make_corpus.py" --out "$work" >/dev/null
inputs=("$work"/corpus/* "$ROOT"/tests/tools/*.rs)
hostile=()
if [ -n "$stress" ]; then
  mkdir -p "$work/bodies" "$work/hostile"
  for n in 100 1000 10000 100000; do
    "$stress" --dump-body "$n" >"$work/bodies/body-$n.rs"
    inputs+=("$work/bodies/body-$n.rs")
  done
  while read -r name _; do
    "$stress" --dump "$name" >"$work/hostile/$name.rs"
    hostile+=("$work/hostile/$name.rs")
  done < <("$stress" --list)
fi
modes=("" "--try" "--spans" "--invisible-groups" "--try --edition 2015")
differ=0
outputs=0
# compare FILE MODE...: one input in each mode.
compare() {
  local f=$1 m a b
  shift
  for m in "$@"; do
    # shellcheck disable=SC2086
    a="$("$old" $m "$f" 2>&1 || true)"
    # shellcheck disable=SC2086
    b="$("$new" $m "$f" 2>&1 || true)"
    outputs=$((outputs + 1))
    if [ "$a" != "$b" ]; then
      echo "differs: ${m:-default} $f"
      differ=$((differ + 1))
    fi
  done
}
for f in "${inputs[@]}"; do compare "$f" "${modes[@]}"; done
for f in "${hostile[@]}"; do compare "$f" "--invisible-groups" "--try --invisible-groups"; done
echo "${#inputs[@]} inputs in ${#modes[@]} modes, ${#hostile[@]} hostile bodies in 2: $differ of $outputs outputs differ"
[ "$differ" = 0 ]
