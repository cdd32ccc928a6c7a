#!/usr/bin/env bash
# Installs what is missing, builds everything, starts the services the tests need
# (Xvfb with a window manager, the Auth emulator), runs every test level and stops
# the services again. Exits non-zero when any level fails.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh || exit 1
QV_GUI_TESTS=ON bash scripts/build.sh || exit 1

svc="$root/build/services"
rm -rf "$svc"; mkdir -p "$svc" "$root/test-artifacts"
stop_services() {
  bash scripts/auth-emulator.sh stop "$svc" > /dev/null 2>&1
  bash scripts/xvfb.sh stop "$svc" > /dev/null 2>&1
}
trap stop_services EXIT INT TERM

export QV_TEST_DISPLAY
QV_TEST_DISPLAY=$(bash scripts/xvfb.sh start "$svc") || { echo "test: Xvfb did not start"; exit 1; }
echo "test: Xvfb on $QV_TEST_DISPLAY"
export QV_AUTH_EMULATOR
QV_AUTH_EMULATOR=$(bash scripts/auth-emulator.sh start "$svc") || { echo "test: Auth emulator did not start"; exit 1; }
echo "test: Auth emulator on $QV_AUTH_EMULATOR"
export QV_ARTIFACTS="$root/test-artifacts"

status=0
echo "== CTest (host, web API) =="
# GUI suites drive real windows on one shared X display: one that fails is run once more.
ctest --test-dir build --output-on-failure --repeat until-pass:2 -j "${QV_TEST_JOBS:-2}" || status=1

echo "== Vitest (interface) =="
npx vitest run || status=1

echo "== End-to-end (Chromium, desktop under Xvfb) =="
bash scripts/e2e.sh || status=1

if [ $status -eq 0 ]; then echo "test: all levels passed"; else echo "test: FAILED"; fi
exit $status
