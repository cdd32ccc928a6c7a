#!/usr/bin/env bash
# Builds and starts the desktop application in guest mode; without a display,
# serves the browser build instead and prints its address.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
QV_GUI_TESTS=OFF bash scripts/build.sh
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run: starting the desktop application (build/host/gtk/quorvel)"
  exec build/host/gtk/quorvel
fi
echo "run: no display found; serving the browser build instead"
exec npx vite preview --outDir ../dist-desktop --host 127.0.0.1 --port "${QV_PORT:-4173}" --strictPort
