#!/usr/bin/env bash
# The main job: builds the macros and the runtime, and runs the demo, which
# prints the items of a few streams written with stream! and try_stream!.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/cargo-env.sh
cargo run -p rillow --example demo "$@"
