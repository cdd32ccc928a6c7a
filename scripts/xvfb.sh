#!/usr/bin/env bash
# xvfb.sh start DIR: starts Xvfb on a free display with openbox, prints ":N".
# xvfb.sh stop DIR: stops both.
set -euo pipefail
cmd=$1 dir=$2
mkdir -p "$dir"
case "$cmd" in
  start)
    n=90
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp > "$dir/xvfb.log" 2>&1 &
    echo $! > "$dir/xvfb.pid"
    for _ in $(seq 1 100); do
      DISPLAY=":$n" xdpyinfo > /dev/null 2>&1 && break
      sleep 0.1
    done
    rc="$(cd "$(dirname "$0")/.." && pwd)/host/tests/gui/openbox-rc.xml"
    if [ -f "$rc" ]; then
      DISPLAY=":$n" openbox --config-file "$rc" > "$dir/openbox.log" 2>&1 &
    else
      DISPLAY=":$n" openbox > "$dir/openbox.log" 2>&1 &
    fi
    echo $! > "$dir/openbox.pid"
    sleep 0.5
    echo ":$n"
    ;;
  stop)
    for f in openbox xvfb; do
      [ -f "$dir/$f.pid" ] && kill "$(cat "$dir/$f.pid")" 2> /dev/null || true
      rm -f "$dir/$f.pid"
    done
    ;;
esac
