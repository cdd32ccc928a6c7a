#!/usr/bin/env bash
# For trying accounts by hand: the Auth emulator, the local web API and the browser dev
# server, each on its own port; Ctrl-C stops all three. Expects a built build/ (make web).
# The dev server sees QV_WEBAPI_URL and QV_AUTH_EMULATOR in its environment.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
run="$root/.qv-run/webapi-dev"
bin="${QV_WEBAPI_BIN:-$root/build/webapi/quorvel-webapi}"
vite_port="${QV_PORT:-5173}"
[ -x "$bin" ] || { echo "webapi-dev: $bin is missing; build first (make web)" >&2; exit 1; }
mkdir -p "$run"

server_pid=""
vite_pid=""
cleanup() {
  trap - EXIT INT TERM
  [ -n "$vite_pid" ] && kill "$vite_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  bash "$root/scripts/auth-emulator.sh" stop "$run" > /dev/null 2>&1 || true
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

emulator=$(bash "$root/scripts/auth-emulator.sh" start "$run")
rm -f "$run/webapi.port"
"$bin" --auth-emulator "$emulator" --project demo-quorvel --db "$run/webapi.sqlite" \
  --port 0 --port-file "$run/webapi.port" --test-control --log \
  --cors-origin "http://127.0.0.1:$vite_port" --cors-origin "http://localhost:$vite_port" \
  > "$run/webapi.out" 2> "$run/webapi.log" &
server_pid=$!
for _ in $(seq 1 100); do [ -s "$run/webapi.port" ] && break; sleep 0.1; done
[ -s "$run/webapi.port" ] || { echo "webapi-dev: the web API did not start; see $run/webapi.log" >&2; exit 1; }
export QV_WEBAPI_URL="http://127.0.0.1:$(cat "$run/webapi.port")"
export QV_AUTH_EMULATOR="$emulator"
# Share links made here open on this dev server.
export QV_WEB_ADDRESS="http://127.0.0.1:$vite_port"

echo "Auth emulator:  http://$QV_AUTH_EMULATOR"
echo "Web API:        $QV_WEBAPI_URL   (log: $run/webapi.log)"
echo "Interface:      http://127.0.0.1:$vite_port   (Ctrl-C stops all)"
npx vite --host 127.0.0.1 --port "$vite_port" --strictPort &
vite_pid=$!
wait "$vite_pid"
