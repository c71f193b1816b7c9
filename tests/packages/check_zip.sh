#!/usr/bin/env bash
# Checks the Windows zip as an installer takes it: its contents, no DLL but
# ours and no import the system does not provide (every import of every
# .exe and .dll against the DLLs of wine's system folder), then, unpacked in
# a clean folder, pocket-server.exe under wine on the zip's sample
# installation: --version, a start, pocket-sim's dining room printing into
# the sample's Spool, and taskkill without /F as a normal end.
# Usage: check_zip.sh <package.zip> <version> <wine prefix>
set -euo pipefail

zip="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
version="$2"
export WINEPREFIX="$3"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY POCKET_RUNTIME POCKET_TRACE
work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

fail() {
  echo "package check (zip): $1" >&2
  [ -f "$work/output.txt" ] && { echo "--- server output:" >&2; cat "$work/output.txt" >&2; }
  [ -f "${sample:-}/pocket-runtime.log" ] && { echo "--- runtime log:" >&2; cat "$sample/pocket-runtime.log" >&2; }
  exit 1
}

(cd "$work" && cmake -E tar xf "$zip")
top="$work/pocket-server-$version-win64"
[ -d "$top" ] || fail "no folder pocket-server-$version-win64 in the zip"
for file in pocket-server.exe pocket-runtime.dll pocket-sim.exe INSTALL.txt sample/POCKET.WDL sample/Param.dat \
            sample/US.lgn sample/Francais.lgn sample/IMPRIM5.DAT sample/Check6.dat sample/Kitchen6.dat \
            sample/demo-data/ETAB.DAT; do
  [ -f "$top/$file" ] || fail "$file missing"
done
dlls="$(cd "$top" && find . -iname '*.dll' | sort)"
[ "$dlls" = "./pocket-runtime.dll" ] || fail "DLLs other than ours: $dlls"

system="$WINEPREFIX/drive_c/windows/system32"
[ -d "$system" ] || fail "no wine prefix at $WINEPREFIX"
while IFS= read -r binary; do
  for import in $(x86_64-w64-mingw32-objdump -p "$binary" | awk '/DLL Name:/ {print $3}'); do
    [ -n "$(find "$system" -maxdepth 1 -iname "$import" | head -1)" ] ||
      fail "$(basename "$binary") imports $import, which Windows does not provide"
  done
done < <(find "$top" -iname '*.exe' -o -iname '*.dll')

answer="$(cd "$work" && timeout 60 wine "$top/pocket-server.exe" --version </dev/null 2>/dev/null | tr -d '\r')"
[ "$answer" = "pocket-server $version" ] || fail "--version answered: $answer"

# The sample, run from its folder with the executable and the runtime beside it.
sample="$top/sample"
exchange="$sample/demo-data/_Receive_Pocket"
# The exchange folder's transient files tell how far the server is: the first
# is cleared before the first pass, and a connection request is handled in a
# pass.
mkdir -p "$exchange"
touch "$exchange/before.PING"
(cd "$sample" && exec wine ../pocket-server.exe </dev/null >"$work/output.txt" 2>&1) &
pid=$!
. "$(dirname "${BASH_SOURCE[0]}")/../support/wait_for.sh"
wait_for "no loop preparation" test ! -e "$exchange/before.PING"
touch "$exchange/0012AB.CXN"
wait_for "no first pass" test ! -e "$exchange/0012AB.CXN"
# The dining room as INSTALL.txt tells to play it: the sample's printers
# write their jobs under sample\Spool.
(cd "$sample" && timeout 300 wine ../pocket-sim.exe dining-room demo-data --every 0.3 --transfers 8 </dev/null >"$work/room.txt" 2>&1) ||
  fail "the dining room failed: $(cat "$work/room.txt")"
has_printed() { [ -n "$(find "$sample/Spool" -name 'job-*.txt' 2>/dev/null | head -1)" ]; }
wait_for "nothing printed in Spool" has_printed
touch "$exchange/during.PING"
timeout 60 wine taskkill /IM pocket-server.exe >/dev/null 2>&1 || fail "taskkill found no window to close"
wait_for_clean_end
[ ! -e "$exchange/during.PING" ] || fail "the exchange folder was not cleaned: not a normal end"
echo "package check (zip): passed"
