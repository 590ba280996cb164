#!/usr/bin/env bash
# Compares two builds of rillow-expand on a corpus, token for token: the
# snippets of the C++ tests and bodies cut from packaged crates (the fuzzers'
# text seeds, fuzz/make_corpus.py) and the tools' fixtures, each expanded in
# both forms, with spans and with invisible groups. For changes that move the
# engine's structure and must leave its output alone.
#
#     scripts/same-expansion.sh OLD_BINARY NEW_BINARY
#
# Prints the inputs whose outputs differ and exits 1 if there are any.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
old="$1"
new="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$ROOT/fuzz/make_corpus.py" --out "$work" >/dev/null
inputs=("$work"/corpus/* "$ROOT"/tests/tools/*.rs)
modes=("" "--try" "--spans" "--invisible-groups" "--try --edition 2015")
differ=0
for f in "${inputs[@]}"; do
  for m in "${modes[@]}"; do
    # shellcheck disable=SC2086
    a="$("$old" $m "$f" 2>&1 || true)"
    # shellcheck disable=SC2086
    b="$("$new" $m "$f" 2>&1 || true)"
    if [ "$a" != "$b" ]; then
      echo "differs: ${m:-default} $f"
      differ=$((differ + 1))
    fi
  done
done
echo "${#inputs[@]} inputs, ${#modes[@]} modes each: $differ outputs differ"
[ "$differ" = 0 ]
