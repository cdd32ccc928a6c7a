#!/usr/bin/env bash
# Start-up benchmark of the desktop application (real interface against the placeholder
# page); prints medians and ratios. Needs an X display: $QV_TEST_DISPLAY, else a private
# Xvfb started here. QV_BENCH_RUNS sets the runs (5), QV_BENCH_ROUNDS the alternating rounds of each (7).
# With QV_AB_BEFORE and QV_AB_AFTER (two quorvel-e2e executables) it also compares those builds.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ -z "${QV_TEST_DISPLAY:-}" ]; then
  svc=$(mktemp -d)
  QV_TEST_DISPLAY=$(bash scripts/xvfb.sh start "$svc")
  export QV_TEST_DISPLAY
  trap 'bash scripts/xvfb.sh stop "$svc"; rm -rf "$svc"' EXIT
fi
npx vitest run --config bench/startup/vitest.config.ts --silent=false
