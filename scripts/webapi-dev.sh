#!/usr/bin/env bash
# For trying accounts by hand: the Auth emulator, the local web API and the browser dev
# server, each on a free port (the dev server on $QV_PORT, else 5173 when free), with the
# page's configuration pointing at the two services; Ctrl-C stops all three. Expects a
# built web API (make web). QV_RUN_DIR: where the services keep their files and logs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
run="${QV_RUN_DIR:-$root/.qv-run/webapi-dev}"
bin="${QV_WEBAPI_BIN:-$root/build/webapi/quorvel-webapi}"
[ -x "$bin" ] || { echo "webapi-dev: $bin is missing; build first (make web)" >&2; exit 1; }
mkdir -p "$run"
run=$(cd "$run" && pwd)

# The port asked for, 5173 when it is free, else any free loopback port.
pick_port() {
  node -e '
    const net = require("net")
    const listen = (port) => new Promise((ok, no) => { const s = net.createServer(); s.once("error", no); s.listen(port, "127.0.0.1", () => { const p = s.address().port; s.close(() => ok(p)) }) })
    listen(5173).catch(() => listen(0)).then((p) => console.log(p))'
}
vite_port="${QV_PORT:-$(pick_port)}"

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

echo "webapi-dev: starting the Auth emulator"
emulator=$(bash "$root/scripts/auth-emulator.sh" start "$run")
rm -f "$run/webapi.port"
"$bin" --auth-emulator "$emulator" --project demo-quorvel --db "$run/webapi.sqlite" \
  --port 0 --port-file "$run/webapi.port" --test-control --log \
  --cors-origin "http://127.0.0.1:$vite_port" --cors-origin "http://localhost:$vite_port" \
  > "$run/webapi.out" 2> "$run/webapi.log" &
server_pid=$!
for _ in $(seq 1 100); do [ -s "$run/webapi.port" ] && break; sleep 0.1; done
[ -s "$run/webapi.port" ] || { echo "webapi-dev: the web API did not start; see $run/webapi.log" >&2; exit 1; }

# The page's configuration, read by the dev server when it starts (the emulator's demo project
# takes any API key).
export QV_API_BASE="http://127.0.0.1:$(cat "$run/webapi.port")"
export QV_AUTH_EMULATOR_URL="http://$emulator"
export QV_FIREBASE_API_KEY=demo-api-key
export QV_FIREBASE_AUTH_DOMAIN=demo-quorvel.firebaseapp.com
export QV_FIREBASE_PROJECT_ID=demo-quorvel
# Share links made here open on this dev server.
export QV_WEB_ADDRESS="http://127.0.0.1:$vite_port"

echo "Auth emulator:  $QV_AUTH_EMULATOR_URL"
echo "Web API:        $QV_API_BASE   (log: $run/webapi.log)"
echo "Interface:      http://127.0.0.1:$vite_port   (Ctrl-C stops all)"
npx vite --host 127.0.0.1 --port "$vite_port" --strictPort --clearScreen false &
vite_pid=$!
wait "$vite_pid"
