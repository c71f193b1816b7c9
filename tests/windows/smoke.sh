#!/usr/bin/env bash
# End-to-end smoke tests of the Windows executable under wine, each on a
# temporary installation:
#  1. pocket-server.exe with the Windows build of the recording runtime shows
#     its status window and ends with status 0 on the escape key;
#  2. with the shipped runtime, pocket-runtime.dll beside it, taskkill without
#     /F ends it normally: status 0 and the exchange folder cleaned.
# Usage: smoke.sh <Windows build folder>. Wine's settings come from the caller
# (the second test needs windows: a display or wine's null graphics driver).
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

# 2. The shipped runtime, ended by taskkill as a logoff or an administrator
# would. The exchange folder's transient files tell how far the server is:
# the first is cleared before the first pass, the tell-tale file in it.
lay_out shipped
exchange="$data/_Receive_Pocket"
mkdir -p "$exchange"
touch "$exchange/before.PING"
start_server
wait_for "no loop preparation" test ! -e "$exchange/before.PING"
wait_for "no first pass" test ! -e "$exchange/Mouchard.txt"
touch "$exchange/during.PING"
timeout 60 wine taskkill /IM pocket-server.exe >/dev/null 2>&1 || fail "taskkill found no window to close"
wait_for_clean_end
[ ! -e "$exchange/during.PING" ] || fail "the exchange folder was not cleaned: not a normal end"
echo "windows smoke tests: passed"
