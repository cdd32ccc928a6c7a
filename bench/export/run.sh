#!/usr/bin/env bash
# Prints the timings (medians) of exporting a 100,000-word story as Word, EPUB, Markdown
# and a story file, from its bundle to the built file.
set -euo pipefail
cd "$(dirname "$0")/../.."
npx vitest run --config bench/export/vitest.config.ts --reporter=dot --silent=false
