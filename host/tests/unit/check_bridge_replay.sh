#!/usr/bin/env bash
# Replays a small statement stream through qv-bridge and compares the replies.
set -eu
bin=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export XDG_DATA_HOME="$tmp"
p="$tmp/com.quorvel.desktop/vorls/s.vorl"
got=$("$bin" <<EOF2
{"cmd":"plugin:fs|mkdir","args":{"path":"vorls","options":{"baseDir":"AppData","recursive":true}}}
{"cmd":"vorl_db_open","args":{"path":"$p"}}
{"cmd":"vorl_db_execute","args":{"path":"$p","sql":"CREATE TABLE t(a, b)","params":[]}}
{"cmd":"vorl_db_execute","args":{"path":"$p","sql":"BEGIN","params":[]}}
{"cmd":"vorl_db_execute","args":{"path":"$p","sql":"INSERT INTO t VALUES (?, ?), (?, ?)","params":[1,"x",2,null]}}
{"cmd":"vorl_db_execute","args":{"path":"$p","sql":"COMMIT","params":[]}}
{"cmd":"vorl_db_query","args":{"path":"$p","sql":"SELECT b, a FROM t ORDER BY a","params":[]}}
{"cmd":"vorl_db_query","args":{"path":"$p","sql":"SELECT 1"}}
EOF2
)
want='{"ok":true,"value":null}
{"ok":true,"value":null}
{"ok":true,"value":0}
{"ok":true,"value":0}
{"ok":true,"value":2}
{"ok":true,"value":2}
{"ok":true,"value":[{"a":1,"b":"x"},{"a":2,"b":null}]}
{"ok":false,"error":"invalid args `params` for command `vorl_db_query`: command vorl_db_query missing required key params"}'
if [ "$got" != "$want" ]; then
  echo "FAIL: replies differ"; diff <(echo "$want") <(echo "$got"); exit 1
fi
echo ok
