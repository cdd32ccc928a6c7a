#!/usr/bin/env bash
# Editor benchmarks: typing cost per keystroke in Chromium, and debounce-fired to "Saved"
# for one paragraph of a 400-paragraph chapter in Chromium and in the desktop application,
# beside the story service's own time for that save. Needs the interface build and, for the
# desktop figure, quorvel-e2e and an X display ($QV_TEST_DISPLAY, else a private Xvfb).
# QV_BENCH_LAYOUT=1 adds the line-layout diagnosis of CSS variants (layout-variants.bench-run.ts).
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ -z "${QV_TEST_DISPLAY:-}" ]; then
  svc=$(mktemp -d)
  QV_TEST_DISPLAY=$(bash scripts/xvfb.sh start "$svc")
  export QV_TEST_DISPLAY
  trap 'bash scripts/xvfb.sh stop "$svc"; rm -rf "$svc"' EXIT
fi
npx vitest run --config bench/editor/vitest.config.ts --silent=false
