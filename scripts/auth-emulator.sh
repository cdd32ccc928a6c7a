#!/usr/bin/env bash
# Starts or stops the Firebase Auth emulator (project demo-quorvel) on free loopback ports.
#   auth-emulator.sh start DIR   writes DIR/firebase.json, DIR/auth.pid, DIR/auth.log and
#                                prints one line "127.0.0.1:PORT" once the emulator answers
#   auth-emulator.sh stop DIR    stops the emulator's whole process group
# Runs offline: no update check, no message-of-the-day fetch, no usage reporting.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }

stop() {
  local pidfile="$dir/auth.pid"
  [ -f "$pidfile" ] || return 0
  local pid
  pid=$(cat "$pidfile")
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$pid" 2>/dev/null || true
  fi
  rm -f "$pidfile"
}

free_ports() {
  # Holds all listeners open together so the ports differ.
  node -e '
    const net = require("net"); const n = +process.argv[1]; const servers = []; const ports = [];
    for (let i = 0; i < n; i++) {
      const s = net.createServer(); servers.push(s);
      s.listen(0, "127.0.0.1", () => {
        ports.push(s.address().port);
        if (ports.length === n) { console.log(ports.join(" ")); servers.forEach((x) => x.close()); }
      });
    }' "$1"
}

start() {
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  stop
  local auth hub logging
  read -r auth hub logging < <(free_ports 3)
  cat > "$dir/firebase.json" <<EOF
{
  "emulators": {
    "auth": { "host": "127.0.0.1", "port": $auth },
    "hub": { "host": "127.0.0.1", "port": $hub },
    "logging": { "host": "127.0.0.1", "port": $logging },
    "ui": { "enabled": false },
    "singleProjectMode": true
  }
}
EOF
  mkdir -p "$dir/config"
  # A private config folder: no stored opt-in to usage reporting, no cached login.
  (
    cd "$dir"
    export CI=true NO_UPDATE_NOTIFIER=1 XDG_CONFIG_HOME="$dir/config" FIREBASE_CLI_DISABLE_UPDATE_CHECK=true
    exec setsid "$root/node_modules/.bin/firebase" emulators:start --only auth \
      --project demo-quorvel --config "$dir/firebase.json" < /dev/null > "$dir/auth.log" 2>&1
  ) &
  echo $! > "$dir/auth.pid"
  local pid=$!
  for _ in $(seq 1 600); do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "auth-emulator: exited early; see $dir/auth.log" >&2
      tail -n 20 "$dir/auth.log" >&2 || true
      rm -f "$dir/auth.pid"
      exit 1
    fi
    if curl -sf -o /dev/null "http://127.0.0.1:$auth/emulator/v1/projects/demo-quorvel/config"; then
      echo "127.0.0.1:$auth"
      return 0
    fi
    sleep 0.1
  done
  echo "auth-emulator: no answer after 60 s; see $dir/auth.log" >&2
  stop
  exit 1
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
