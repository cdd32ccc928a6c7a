#!/usr/bin/env bash
# Prints the round-trip time of host commands sent from the page of the real host:
# median and p99 over 2,000 calls each. Starts its own Xvfb unless QV_TEST_DISPLAY is set.
# QV_BASELINE_PROBE_EXE=<an earlier quorvel-probe> compares with that build side by side
# and prints the ratios.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${QV_BUILD_DIR:-$root/build}/bench/host-ipc/host_ipc_bench"
if [ ! -x "$bin" ]; then
  echo "host-ipc: $bin is not built (run make bench or cmake --build build --target host_ipc_bench)"
  exit 1
fi
if [ -z "${QV_TEST_DISPLAY:-}" ]; then
  svc=$(mktemp -d)
  trap 'bash "$root/scripts/xvfb.sh" stop "$svc" > /dev/null 2>&1; rm -rf "$svc"' EXIT
  QV_TEST_DISPLAY=$(bash "$root/scripts/xvfb.sh" start "$svc")
  export QV_TEST_DISPLAY
fi
"$bin"
