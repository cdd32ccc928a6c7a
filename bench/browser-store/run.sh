#!/usr/bin/env bash
# Browser store benchmarks: a 100,000-word story file imported, a chapter reordered and one
# paragraph saved, and the same saves on a 400,000-word story, over the local-storage layout
# (base64 images) and over IndexedDB, in Chromium and in Node (fake-indexeddb); in Chromium,
# the store's part of a save against the earlier export-and-compare path, and one
# 50,000-insert transaction with the longest the page went without a turn; and a trace of the
# app's one-paragraph saves in Chromium, read into where each save's time goes.
set -euo pipefail
cd "$(dirname "$0")/../.."
npx vitest run --config bench/browser-store/vitest.config.ts --silent=false
