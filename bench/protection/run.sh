#!/usr/bin/env bash
# Protection benchmark: protecting, unlocking and opening again a story of about
# 100,000 words with history; prints medians and the unlock ratio to bare PBKDF2.
set -euo pipefail
cd "$(dirname "$0")/../.."
npx vitest run --config bench/protection/vitest.config.ts --silent=false
