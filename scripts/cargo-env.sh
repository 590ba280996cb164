# Source this file (`. scripts/cargo-env.sh`) to run Cargo offline against
# Debian's packaged crates (/usr/share/cargo/registry) instead of a network
# registry. It uses a private CARGO_HOME under target/, so the user's own
# ~/.cargo configuration and caches are left alone, and puts rustup's
# toolchain (~/.cargo/bin) first on PATH. Child processes (trybuild's test
# builds in target/tests) inherit the same environment.

: "${HOME:=$(getent passwd "$(id -u)" | cut -d: -f6)}"
rillow_root="$(cd "$(dirname "${BASH_SOURCE[0]:-$0}")/.." && pwd)"
export CARGO_HOME="$rillow_root/target/cargo-home"
mkdir -p "$CARGO_HOME"
cat > "$CARGO_HOME/config.toml" <<'TOML'
[source.crates-io]
replace-with = "debian"

[source.debian]
directory = "/usr/share/cargo/registry"

[net]
offline = true
TOML
export PATH="$HOME/.cargo/bin:$PATH"
# rustup finds its toolchains through RUSTUP_HOME, which defaults to a path
# under the real home, not under CARGO_HOME.
export RUSTUP_HOME="${RUSTUP_HOME:-$HOME/.rustup}"
unset rillow_root
