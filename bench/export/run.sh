#!/usr/bin/env bash
# Prints the timings (medians) of exporting a 100,000-word story as Word, EPUB, Markdown
# and a story file, from its bundle to the built file; then the Markdown export where the
# writer sees it (Chromium, and the desktop application under X) beside its builder in
# Node. Needs the interface build and, for the desktop figure, quorvel-e2e and an X display
# ($QV_TEST_DISPLAY, else a private Xvfb). QV_BENCH_RUNS sets the runs (3).
set -euo pipefail
cd "$(dirname "$0")/../.."
npx vitest run --config bench/export/vitest.config.ts --reporter=dot --silent=false
if [ -z "${QV_TEST_DISPLAY:-}" ]; then
  svc=$(mktemp -d)
  QV_TEST_DISPLAY=$(bash scripts/xvfb.sh start "$svc")
  export QV_TEST_DISPLAY
  trap 'bash scripts/xvfb.sh stop "$svc"; rm -rf "$svc"' EXIT
fi
npx vitest run --config bench/export/vitest.page.config.ts --silent=false
