#!/usr/bin/env bash
# End-to-end smoke tests of the Windows executable under wine, each on a
# temporary installation:
#  1. pocket-server.exe with the Windows build of the recording runtime shows
#     its status window and ends with status 0 on the escape key;
#  2. with the shipped runtime, pocket-runtime.dll beside it, a second server
#     on the same data directory ends with status 1, and taskkill without /F
#     ends the first normally: status 0 and the exchange folder cleaned;
#     Meanwhile its status page answers /status.json and /metrics;
#  3. a session end cancelled after its query leaves it running, and the end
#     of the session ends it normally.
# Usage: smoke.sh <Windows build folder>. Wine's settings come from the caller
# (the second and third tests need windows: a display or wine's null graphics
# driver).
set -euo pipefail

build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

windows_path() { winepath -w "$1" 2>/dev/null; }

fail() {
  echo "windows smoke test: $1" >&2
  echo "--- commands:" >&2; cat "$work/commands.log" >&2 2>/dev/null || true
  echo "--- output:" >&2; cat "$work/output.txt" >&2 2>/dev/null || true
  exit 1
}

# An installation in $work/<name>: the server's folder and its data directory.
lay_out() {
  server="$work/$1/server"
  data="$work/$1/pos data"
  mkdir -p "$server" "$data"
  # Param.dat: 807 bytes, the data directory at offset 412.
  local data_directory
  data_directory="$(windows_path "$data")\\"
  {
    head -c 412 /dev/zero
    printf '%s' "$data_directory"
    head -c $((395 - ${#data_directory})) /dev/zero
  } > "$server/Param.dat"
  # The language of a new ETAB.DAT (number 1), with texts 76 and 2349.
  record() { printf '%s' "$2" | dd of="$server/US.lgn" bs=128 seek=$(($1 - 1)) conv=notrunc status=none; }
  record 76 "Version"
  record 2349 "Connected"
  printf '[Runtime]\r\nTitle=Smoke test\r\n' > "$server/POCKET.WDL"
}

start_server() {
  (cd "$server" && exec wine "$build/src/pocket-server.exe" </dev/null >"$work/output.txt" 2>&1) &
  pid=$!
}

. "$(dirname "${BASH_SOURCE[0]}")/../support/wait_for.sh"

# 1. The recording runtime, ended with the escape key.
lay_out recorded
export POCKET_RUNTIME="$(windows_path "$build/tests/pocket-recording-runtime.dll")"
export POCKET_RECORD="$(windows_path "$work/commands.log")"
export POCKET_ESC_WHEN="$(windows_path "$work/escape.flag")"
start_server
wait_for "no status window" grep -qsx 'HANDLE' "$work/commands.log"
touch "$work/escape.flag"
wait_for_clean_end
grep -qx 'AFFICHE,VERSION=Version 7.24  build 001' "$work/commands.log" || fail "no VERSION line"
grep -qx 'AFFICHE,CONNECTE=Connected 0' "$work/commands.log" || fail "no CONNECTE line"
[ -f "$data/ETAB.DAT" ] || [ -f "$data/Etab.DAT" ] || fail "no ETAB.DAT in the data directory"
[ -d "$data/_Receive_Pocket" ] || fail "no exchange folder"
unset POCKET_RUNTIME POCKET_RECORD POCKET_ESC_WHEN

# Starts the server in $server and waits for its first pass. The exchange
# folder's files tell how far it is: the first is cleared before the first
# pass, and a connection request is handled in a pass.
start_and_wait_for_a_pass() {
  exchange="$data/_Receive_Pocket"
  mkdir -p "$exchange"
  touch "$exchange/before.PING"
  start_server
  wait_for "no loop preparation" test ! -e "$exchange/before.PING"
  touch "$exchange/0012AB.CXN"
  wait_for "no first pass" test ! -e "$exchange/0012AB.CXN"
}

# 2. The shipped runtime. A second server on the same data directory finds
# the tell-tale file held without sharing and ends with status 1; taskkill
# then ends the first normally, as a logoff or an administrator would.
lay_out shipped
status_port=$((20000 + $$ % 20000))
printf '[Status]\r\nListen=127.0.0.1:%s\r\n' "$status_port" >> "$server/POCKET.WDL"
start_and_wait_for_a_pass
# The status page, asked as a program would, through bash's own socket.
fetch() {
  exec 3<>"/dev/tcp/127.0.0.1/$status_port" || return 1
  printf 'GET %s HTTP/1.1\r\nHost: pocket\r\nConnection: close\r\n\r\n' "$1" >&3
  timeout 10 cat <&3
  exec 3<&-
}
page_shows() { (fetch "$1") 2>/dev/null | grep -qF "$2"; }
# The handheld's folder shows at once; its connection with the snapshot the
# pass that registered it publishes at its end.
wait_for "no status page" page_shows /status.json '{"name":"0012AB","station":'
page_shows /status.json '"version":"7.24 build 001"' || fail "the status page shows no version"
wait_for "the metrics show no connected handheld" page_shows /metrics 'pocket_handhelds_connected 1'
second=0
(cd "$server" && timeout 60 wine "$build/src/pocket-server.exe" </dev/null >"$work/second.txt" 2>&1) || second=$?
[ "$second" -eq 1 ] || fail "a second server on the same data directory ended with status $second, expected 1"
server_runs || fail "the second server stopped the first"
touch "$exchange/during.PING"
timeout 60 wine taskkill /IM pocket-server.exe >/dev/null 2>&1 || fail "taskkill found no window to close"
wait_for_clean_end
[ ! -e "$exchange/during.PING" ] || fail "the exchange folder was not cleaned: not a normal end"

# 3. A shutdown cancelled after its query (another program vetoed it, or the
# user cancelled it) leaves the server running; the end of the session that
# follows ends it normally.
lay_out session
start_and_wait_for_a_pass
timeout 60 wine "$build/tests/end-session.exe" cancel || fail "no status window answered the session's end"
sleep 2
server_runs || fail "a cancelled shutdown ended the server"
touch "$exchange/during.PING"
timeout 120 wine "$build/tests/end-session.exe" end || fail "no status window answered the session's end"
wait_for_clean_end
[ ! -e "$exchange/during.PING" ] || fail "the exchange folder was not cleaned: not a normal end"
echo "windows smoke tests: passed"
