#!/usr/bin/env bash
# Builds and starts the desktop application in guest mode; without a display, serves what
# `make web` serves (the browser build with the local web API and the Auth emulator) and
# prints its addresses.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  QV_GUI_TESTS=OFF bash scripts/build.sh quorvel
  echo "run: starting the desktop application (build/host/gtk/quorvel)"
  exec build/host/gtk/quorvel
fi
echo "run: no display found; serving the browser build with the local web API and the Auth emulator instead"
QV_GUI_TESTS=OFF bash scripts/build.sh --no-interface quorvel-webapi
exec bash scripts/webapi-dev.sh
