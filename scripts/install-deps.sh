#!/usr/bin/env bash
# Installs what the project needs on Debian 12 (as root, or through sudo):
# the C++ toolchain, test and benchmark libraries, clang with its sanitizer
# and fuzzer runtimes, the Rust crates that Cargo resolves offline from
# Debian's registry (/usr/share/cargo/registry; see scripts/cargo-env.sh), and
# the packaged crate sources that the parser round-trip check reads.
# The Rust toolchain itself is rustup's (cargo and rustc in ~/.cargo/bin).
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  librust-cc-dev librust-futures-core-dev librust-futures-dev librust-trybuild-dev
  librust-regex-dev librust-serde-dev librust-memchr-dev librust-itertools-dev
  librust-smallvec-dev librust-libc-dev
)

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update
  "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

: "${HOME:=$(getent passwd "$(id -u)" | cut -d: -f6)}"
if [ ! -x "$HOME/.cargo/bin/cargo" ] && ! command -v cargo >/dev/null; then
  echo "error: no Rust toolchain: install rustup's stable toolchain (cargo, rustc >= 1.85)" >&2
  exit 1
fi
