#!/usr/bin/env bash
# Proofreading benchmarks: typing cost per keystroke in Chromium with proof mode off and on
# (400-paragraph chapter), "mark all" on a 400-paragraph chapter in Chromium and in the
# desktop application, and the story service's own time for it (one transaction against one
# call per block). Needs the interface build and, for the desktop figures, quorvel-e2e,
# quorvel-probe and an X display ($QV_TEST_DISPLAY, else a private Xvfb).
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ -z "${QV_TEST_DISPLAY:-}" ]; then
  svc=$(mktemp -d)
  QV_TEST_DISPLAY=$(bash scripts/xvfb.sh start "$svc")
  export QV_TEST_DISPLAY
  trap 'bash scripts/xvfb.sh stop "$svc"; rm -rf "$svc"' EXIT
fi
npx vitest run --config bench/proof/vitest.config.ts --silent=false
