#!/usr/bin/env bash
# Builds the interface (vite → dist-desktop) and then the host, web API and tests (CMake).
# With target names (build.sh quorvel quorvel-webapi), CMake builds only those and what they
# need; --no-interface leaves the interface build out (the dev server compiles it itself).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${QV_JOBS:-$(nproc)}
interface=1
if [ "${1:-}" = "--no-interface" ]; then
  interface=0
  shift
fi

if [ "$interface" = 1 ]; then
  echo "build: interface (vite)"
  npx vite build --logLevel warn
fi

echo "build: host and web API (cmake)"
cmake -S . -B build -G Ninja -DQV_GUI_TESTS="${QV_GUI_TESTS:-ON}" > build-cmake.log 2>&1 || { cat build-cmake.log; exit 1; }
if [ $# -gt 0 ]; then
  echo "build: $*"
  cmake --build build -j "$jobs" --target "$@"
else
  cmake --build build -j "$jobs"
fi
