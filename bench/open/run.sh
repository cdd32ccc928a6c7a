#!/usr/bin/env bash
# Opening a story, switching chapters and the memory an open story takes, on a 50-chapter
# (100k words) and a 212-chapter (400k words) story, in the desktop application and in
# Chromium, beside Manuskript's load of the same text (Debian's package, installed with apt
# when missing) and the plain-paragraph render floor. Needs the interface build, quorvel-e2e
# and an X display ($QV_TEST_DISPLAY, else a private Xvfb). QV_BENCH_OPEN_SAMPLES (20) sets
# the samples of each time; QV_BENCH_OPEN_ONLY=switch runs the chapter switch figures alone.
# QV_BENCH_SWITCH_TRACE=n traces n more Chromium switches and prints each one's style
# recalculations, layouts and rendering steps (QV_TRACE_OUT=<path> keeps the raw traces);
# QV_BENCH_SWITCH_CSS adds a style sheet to the Chromium page, to try a rendering change.
# memory.bench-run.ts: the editor screen's memory against My Stories in the same fresh start
# (one-paragraph, 100k, 400k; QV_BENCH_MEMORY_GPU=1 alternates WebKit's GPU painting).
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ -z "${QV_TEST_DISPLAY:-}" ]; then
  svc=$(mktemp -d)
  QV_TEST_DISPLAY=$(bash scripts/xvfb.sh start "$svc")
  export QV_TEST_DISPLAY
  trap 'bash scripts/xvfb.sh stop "$svc"; rm -rf "$svc"' EXIT
fi
npx vitest run --config bench/open/vitest.config.ts --silent=false "$@"
