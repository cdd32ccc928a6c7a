#!/usr/bin/env bash
# Protection benchmark: protecting, unlocking and opening again a story of about
# 100,000 words with history; prints medians and the unlock ratio to bare PBKDF2.
# In Node (the in-web-view engine) and in the desktop application (quorvel-e2e, on
# $QV_TEST_DISPLAY, else a private Xvfb).
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ -z "${QV_TEST_DISPLAY:-}" ] && command -v Xvfb > /dev/null; then
  svc=$(mktemp -d)
  QV_TEST_DISPLAY=$(bash scripts/xvfb.sh start "$svc")
  export QV_TEST_DISPLAY
  trap 'bash scripts/xvfb.sh stop "$svc"; rm -rf "$svc"' EXIT
fi
npx vitest run --config bench/protection/vitest.config.ts --silent=false "$@"
