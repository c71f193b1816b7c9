#!/usr/bin/env bash
# Checks the Debian package as an installer takes it: its control data (the
# version, dependencies found by dpkg-shlibdeps, the conffile), its contents
# and service unit, then, unpacked in a clean folder, the installed server on
# a copy of the sample installation (as the first installation makes it) with
# the installed runtime library and pocket-sim's dining room: tickets
# printed, and SIGTERM, as systemctl stop sends it, a normal end.
# Usage: check_deb.sh <package.deb> <version>
set -euo pipefail

deb="$1"
version="$2"
work="$(mktemp -d)"
pid=""
room=""
trap '[ -n "$room" ] && kill "$room" 2>/dev/null; [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$work"' EXIT

fail() {
  echo "package check (deb): $1" >&2
  [ -f "$work/output.txt" ] && { echo "--- server output:" >&2; cat "$work/output.txt" >&2; }
  exit 1
}

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = pocket-server ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "version $(field Version), expected $version"
[ "$(field Architecture)" = amd64 ] || fail "architecture $(field Architecture)"
depends="$(field Depends)"
[[ "$depends" == *"libc6 ("* ]] || fail "no computed dependency on libc6: $depends"
[[ "$depends" == *"adduser"* ]] || fail "no dependency on adduser: $depends"
[ "$(dpkg-deb --info "$deb" conffiles)" = /etc/default/pocket-server ] || fail "conffiles: $(dpkg-deb --info "$deb" conffiles)"
for script in postinst prerm postrm; do
  dpkg-deb --info "$deb" "$script" >/dev/null || fail "no $script"
done

contents="$(dpkg-deb --contents "$deb")"
for path in ./usr/lib/pocket-server/pocket-server ./usr/lib/pocket-server/libpocket-runtime.so \
            ./usr/bin/pocket-sim ./usr/lib/systemd/system/pocket-server.service ./etc/default/pocket-server \
            ./usr/share/pocket-server/sample/POCKET.WDL ./usr/share/pocket-server/sample/Param.dat \
            ./usr/share/pocket-server/sample/US.lgn ./usr/share/pocket-server/sample/IMPRIM5.DAT \
            ./usr/share/pocket-server/sample/demo-data/ETAB.DAT; do
  grep -qE " $path( |$)" <<<"$contents" || fail "$path missing"
done
grep -q ' ./usr/bin/pocket-server -> ../lib/pocket-server/pocket-server$' <<<"$contents" ||
  fail "/usr/bin/pocket-server is not the link to the server"

root="$work/root"
dpkg -x "$deb" "$root"
unit="$root/usr/lib/systemd/system/pocket-server.service"
for line in 'WorkingDirectory=/var/lib/pocket-server' 'ExecStart=/usr/lib/pocket-server/pocket-server' \
            'KillSignal=SIGTERM' 'User=pocket-server' 'EnvironmentFile=-/etc/default/pocket-server' \
            'Restart=on-failure' 'WantedBy=multi-user.target'; do
  grep -qx "$line" "$unit" || fail "the unit lacks $line"
done
if grep -v '^#' "$root/etc/default/pocket-server" | grep -q '[^[:space:]]'; then
  fail "/etc/default/pocket-server sets something: the sample needs no setting"
fi

[ "$("$root/usr/bin/pocket-server" --version)" = "pocket-server $version" ] || fail "--version"

# The sample installation, copied as the first installation does.
installation="$work/var-lib-pocket-server"
cp -R "$root/usr/share/pocket-server/sample" "$installation"
data="$installation/demo-data"
unset POCKET_RUNTIME POCKET_TRACE
(cd "$installation" && exec "$root/usr/bin/pocket-server" </dev/null >"$work/output.txt" 2>&1) &
pid=$!

. "$(dirname "${BASH_SOURCE[0]}")/../support/wait_for.sh"
has_printed() { [ -n "$(find "$installation/Spool" -name 'job-*.txt' 2>/dev/null | head -1)" ]; }

wait_for "no status line" grep -q '^VERSION: ' "$work/output.txt"
"$root/usr/bin/pocket-sim" dining-room "$data" --every 0.3 --transfers 8 >"$work/room.txt" 2>&1 &
room=$!
wait_for "nothing printed in Spool" has_printed
wait "$room" || fail "the dining room failed: $(cat "$work/room.txt")"
room=""

touch "$data/_Receive_Pocket/during.PING"
kill -TERM "$pid"
wait_for_clean_end
[ ! -e "$data/_Receive_Pocket/during.PING" ] || fail "the exchange folder was not cleaned: not a normal end"
grep -q 'job [0-9]* sent to' "$work/output.txt" || fail "no printed job on the status lines"
echo "package check (deb): passed"
