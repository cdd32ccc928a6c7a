#!/usr/bin/env bash
# Prints the timings (medians) of importing a 100,000-word Word document and a
# 100,000-word story file as new stories in a browser store.
set -euo pipefail
cd "$(dirname "$0")/../.."
npx vitest run --config bench/import/vitest.config.ts --reporter=dot --silent=false
