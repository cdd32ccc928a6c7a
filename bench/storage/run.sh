#!/usr/bin/env bash
# Storage benchmarks: prints figures (medians, p95, ratios). The real-host figures
# need an X display: $QV_TEST_DISPLAY, else a private Xvfb started here.
set -euo pipefail
cd "$(dirname "$0")/../.."
svc=""
if [ -z "${QV_TEST_DISPLAY:-}" ] && command -v Xvfb > /dev/null; then
  svc=$(mktemp -d)
  QV_TEST_DISPLAY=$(bash scripts/xvfb.sh start "$svc")
  export QV_TEST_DISPLAY
  trap 'bash scripts/xvfb.sh stop "$svc"; rm -rf "$svc"' EXIT
fi
npx vitest run --config bench/storage/vitest.config.ts --silent=false
