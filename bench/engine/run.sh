#!/usr/bin/env bash
# Prints the revision engine's timings (medians) on generated stories; exact statement
# counts are asserted by bench/engine/counts.test.ts in the normal test run.
set -euo pipefail
cd "$(dirname "$0")/../.."
npx vitest run --config bench/engine/vitest.config.ts --reporter=dot --silent=false
