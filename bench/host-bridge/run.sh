#!/usr/bin/env bash
# Prints statements per second for a one-row INSERT and a 100-row SELECT through
# handle_invoke (JSON in, JSON out) and through the same SQLite calls made directly.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/bench/host-bridge/bench-host-bridge
[ -x "$bin" ] || cmake --build build --target bench-host-bridge > /dev/null
exec "$bin"
