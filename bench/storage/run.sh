#!/usr/bin/env bash
# Storage benchmarks: prints figures (medians, p95, ratios).
set -euo pipefail
cd "$(dirname "$0")/../.."
npx vitest run --config bench/storage/vitest.config.ts --reporter=verbose --silent=false
