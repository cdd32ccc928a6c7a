#!/usr/bin/env bash
# Runs the end-to-end scenarios (e2e/): Chromium against the browser build (dist-desktop)
# and the desktop application (build/host/tests/e2e/quorvel-e2e) under Xvfb.
# Expects a built tree (scripts/build.sh). Uses $QV_TEST_DISPLAY when set (scripts/test.sh),
# else starts a private Xvfb with openbox. Extra arguments go to Vitest (file filters).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
if [ -z "${QV_TEST_DISPLAY:-}" ]; then
  svc=$(mktemp -d)
  trap 'bash "$root/scripts/xvfb.sh" stop "$svc" > /dev/null 2>&1; rm -rf "$svc"' EXIT
  QV_TEST_DISPLAY=$(bash scripts/xvfb.sh start "$svc") || { echo "e2e: Xvfb did not start"; exit 1; }
  export QV_TEST_DISPLAY
fi
export QV_ARTIFACTS="${QV_ARTIFACTS:-$root/test-artifacts}"
npx vitest run --config vitest.e2e.config.ts "$@"
