#!/usr/bin/env bash
# Round-trips every .rs file of a few of Debian's packaged Rust crates through
# the parser (see tools/rillow-roundtrip.cpp). Skips quietly when the crates
# are not installed; .ci/run installs them.
#
#   scripts/roundtrip.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
registry=/usr/share/cargo/registry
dirs=()
for crate in regex regex-syntax aho-corasick memchr serde itertools either smallvec libc; do
  for d in "$registry"/"$crate"-[0-9]*; do
    [ -d "$d" ] && dirs+=("$d")
  done
done
if [ ${#dirs[@]} -eq 0 ]; then
  echo "roundtrip: no packaged crates under $registry; skipped"
  exit 0
fi
echo "roundtrip: ${dirs[*]##*/}"
find "${dirs[@]}" -name '*.rs' -print0 | sort -z | xargs -0 "$build"/rillow-roundtrip
