#!/usr/bin/env bash
# End-to-end smoke test of the Windows executable under wine: pocket-server.exe
# starts on a temporary installation with the Windows build of the recording
# runtime, shows its status window, and ends with status 0 on the escape key.
# Usage: smoke.sh <Windows build folder>. Wine's settings come from the caller.
set -euo pipefail

build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
server="$work/server"
data="$work/pos data"
mkdir -p "$server" "$data"

windows_path() { winepath -w "$1" 2>/dev/null; }

# Param.dat: 807 bytes, the data directory at offset 412.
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
echo "window library" > "$server/POCKET.WDL"

export POCKET_RUNTIME="$(windows_path "$build/tests/pocket-recording-runtime.dll")"
export POCKET_RECORD="$(windows_path "$work/commands.log")"
export POCKET_ESC_WHEN="$(windows_path "$work/escape.flag")"

(cd "$server" && exec wine "$build/src/pocket-server.exe" </dev/null >"$work/output.txt" 2>&1) &
pid=$!

fail() {
  echo "windows smoke test: $1" >&2
  echo "--- commands:" >&2; cat "$work/commands.log" >&2 2>/dev/null || true
  echo "--- output:" >&2; cat "$work/output.txt" >&2 || true
  kill "$pid" 2>/dev/null || true
  exit 1
}

for _ in $(seq 600); do
  grep -qx 'HANDLE' "$work/commands.log" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || fail "the server ended before showing its status window"
  sleep 0.1
done
grep -qx 'HANDLE' "$work/commands.log" 2>/dev/null || fail "no status window within 60 s"

touch "$work/escape.flag"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status, expected 0"

grep -qx 'AFFICHE,VERSION=Version 7.24  build 001' "$work/commands.log" || fail "no VERSION line"
grep -qx 'AFFICHE,CONNECTE=Connected 0' "$work/commands.log" || fail "no CONNECTE line"
[ -f "$data/ETAB.DAT" ] || [ -f "$data/Etab.DAT" ] || fail "no ETAB.DAT in the data directory"
[ -d "$data/_Receive_Pocket" ] || fail "no exchange folder"
echo "windows smoke test: passed"
