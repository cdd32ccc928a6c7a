#!/usr/bin/env bash
# Prints the timings (medians) of bundles, story-file images and pack-engine edits on the
# 100,000-word story of bench/engine; exact statement counts are asserted by
# bench/packs/counts.test.ts in the normal test run.
set -euo pipefail
cd "$(dirname "$0")/../.."
npx vitest run --config bench/packs/vitest.config.ts --reporter=dot --silent=false
