#!/usr/bin/env bash
# Planning benchmarks on a 60-chapter, 100,000-word novel: opening the plan view and moving
# one chapter in Chromium and in the desktop application, and the story service's own reads
# and reorder (browser store in memory, device store through the real host). Needs the
# interface build and, for the desktop figures, quorvel-e2e, quorvel-probe and an X display
# ($QV_TEST_DISPLAY, else a private Xvfb).
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ -z "${QV_TEST_DISPLAY:-}" ]; then
  svc=$(mktemp -d)
  QV_TEST_DISPLAY=$(bash scripts/xvfb.sh start "$svc")
  export QV_TEST_DISPLAY
  trap 'bash scripts/xvfb.sh stop "$svc"; rm -rf "$svc"' EXIT
fi
npx vitest run --config bench/chapters/vitest.config.ts --silent=false
