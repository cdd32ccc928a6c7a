#!/usr/bin/env bash
# Builds the interface (vite → dist-desktop) and then the host, web API and tests (CMake).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${QV_JOBS:-$(nproc)}

echo "build: interface (vite)"
npx vite build --logLevel warn

echo "build: host and web API (cmake)"
cmake -S . -B build -G Ninja -DQV_GUI_TESTS="${QV_GUI_TESTS:-ON}" > build-cmake.log 2>&1 || { cat build-cmake.log; exit 1; }
cmake --build build -j "$jobs"
