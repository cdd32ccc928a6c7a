#!/usr/bin/env bash
# Runs every benchmark in bench/ and prints its figures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
QV_GUI_TESTS=OFF bash scripts/build.sh
for b in bench/*/run.sh; do
  [ -f "$b" ] || continue
  echo "== $(dirname "$b") =="
  bash "$b"
done
