#!/usr/bin/env bash
# Sync benchmark: one-paragraph account save in a 400-paragraph chapter, from the
# pack engine's edit to the web API's confirmed upload, against a local
# quorvel-webapi (QV_WEBAPI_BIN, default build/webapi/quorvel-webapi) and the Auth
# emulator (QV_AUTH_EMULATOR, else a private one). Prints medians, p95 and sizes.
set -euo pipefail
cd "$(dirname "$0")/../.."
npx vitest run --config bench/sync/vitest.config.ts --silent=false
