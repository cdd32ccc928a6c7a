#!/usr/bin/env bash
# The browser build with the local web API and the Auth emulator, for trying accounts by hand.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
QV_GUI_TESTS=OFF bash scripts/build.sh --no-interface quorvel-webapi
exec bash scripts/webapi-dev.sh
