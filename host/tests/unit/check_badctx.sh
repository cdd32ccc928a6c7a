#!/usr/bin/env bash
# Runs a badctx host binary with no display and checks: exit code 101, exactly one line
# on standard error, nothing on standard output.
set -u
bin=$1
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$bin" > "$out" 2> "$err"
code=$?
lines=$(wc -l < "$err")
echo "exit code: $code; stderr: $(cat "$err")"
[ "$code" -eq 101 ] || { echo "FAIL: expected exit code 101"; exit 1; }
[ "$lines" -eq 1 ] || { echo "FAIL: expected one stderr line, got $lines"; exit 1; }
[ ! -s "$out" ] || { echo "FAIL: unexpected standard output"; exit 1; }
echo "ok"
