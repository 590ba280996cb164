#!/usr/bin/env bash
# Installs what the project needs on Debian 12 (as root, or through sudo):
# the C++ toolchain, test and benchmark libraries, clang with its sanitizer
# and fuzzer runtimes, valgrind (the runtime's soundness tests run under its
# memcheck), the Rust crates that Cargo resolves offline from
# Debian's registry (/usr/share/cargo/registry; see scripts/cargo-env.sh), and
# the packaged crate sources that the parser round-trip check and the fuzz
# seed corpus read, and Python for the seed generator.
# The Rust toolchain itself is rustup's (cargo and rustc in ~/.cargo/bin).
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev python3 valgrind
  libgtest-dev libgmock-dev libbenchmark-dev
  librust-cc-dev librust-futures-core-dev librust-futures-dev librust-trybuild-dev
  librust-regex-dev librust-serde-dev librust-memchr-dev librust-itertools-dev
  librust-smallvec-dev librust-libc-dev
  # The program that bench/build-cost.sh builds (tokio 1.24 with its macros).
  librust-tokio-dev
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
# The oldest rustc the crates build with is the rust-version of Cargo.toml;
# the compile-fail tests expect the messages of the current stable rustc.
msrv="$(sed -n 's/^rust-version = "\(.*\)"$/\1/p' "$(dirname "$0")/../Cargo.toml")"
PATH="$HOME/.cargo/bin:$PATH"
if ! command -v cargo >/dev/null || ! command -v rustc >/dev/null; then
  echo "error: no Rust toolchain: install rustup's stable toolchain (cargo, rustc >= $msrv)" >&2
  exit 1
fi
have="$(rustc --version | sed -n 's/^rustc \([0-9][0-9.]*\).*/\1/p')"
if [ -z "$have" ] || [ "$(printf '%s\n%s\n' "$msrv" "$have" | sort -V | head -n 1)" != "$msrv" ]; then
  echo "error: rustc ${have:-of unknown version} is older than $msrv: update the toolchain (rustup update stable)" >&2
  exit 1
fi
