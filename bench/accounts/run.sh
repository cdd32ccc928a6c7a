#!/usr/bin/env bash
# Account save benchmark: one paragraph of a 400-paragraph chapter of an account story, from
# the editor's debounce firing ("Saving…") to "Saved" (the upload confirmed) in Chromium,
# beside bench/sync's figure (the pack engine's edit to the confirmed upload, no editor).
# Needs the interface build, the local web API (build/webapi/quorvel-webapi) and the Auth
# emulator ($QV_AUTH_EMULATOR, else a private one).
set -euo pipefail
cd "$(dirname "$0")/../.."
npx vitest run --config bench/accounts/vitest.config.ts --silent=false
