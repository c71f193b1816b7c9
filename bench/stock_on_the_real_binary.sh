#!/usr/bin/env bash
# A .STO of 200 movements into a stock file of 20,000 records, timed on the
# real server of the demo installation: from the exchange token taken for
# it to the exchange token released after it, the whole consolidation but
# its search, as strace sees them. strace stops the server only at opens
# and deletes (the filter runs in the kernel), so that the other calls of
# the work go at full speed.
#
#   bench/stock_on_the_real_binary.sh [build folder] [transfers]
#
# Prints each consolidation's time, then the median and the 90th
# percentile, in milliseconds.
set -euo pipefail

build="$(cd "${1:-build}" && pwd)"
transfers="${2:-20}"
work="$(mktemp -d)"
server=""
cleanup() {
    # The server is strace's child; strace ends with it.
    [ -z "$server" ] || pkill -KILL -P "$server" 2>/dev/null || true
    [ -z "$server" ] || wait "$server" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$build/src/pocket-demo" make "$work" >/dev/null
mkdir -p "$work/movements"
python3 - "$work/data" "$work/movements" "$transfers" <<'PYTHON'
import os, struct, sys

data, movements, transfers = sys.argv[1], sys.argv[2], int(sys.argv[3])
size, key_at, quantity_at = 234, 85, 147

def record(key, quantity):
    bytes_ = bytearray(b"s" * size)
    bytes_[key_at:key_at + len(key) + 1] = key.encode() + b"\0"
    bytes_[quantity_at:quantity_at + 2] = struct.pack("<h", quantity)
    return bytes(bytes_)

os.makedirs(os.path.join(data, "STOCK"), exist_ok=True)
# Written a record at a time, as the point-of-sale program writes it.
with open(os.path.join(data, "STOCK", "STOCKS.DAT"), "wb", buffering=0) as stock:
    for i in range(20000):
        stock.write(record("ITEM%05d" % i, 30000))
for t in range(1, transfers + 1):
    with open(os.path.join(movements, "%d.STO" % t), "wb") as sto:
        for i in range(200):
            sto.write(record("item%05d" % ((i * 97 + t) % 20000), 1))
PYTHON

(cd "$work/server" &&
    exec strace --seccomp-bpf -f -ttt -e trace=openat,unlink -o "$work/calls.txt" \
        "$build/src/pocket-server" </dev/null >/dev/null 2>&1) &
server=$!
sleep 2
"$build/src/pocket-sim" connect "$work/data" BENCH01 >/dev/null
sleep 2
for t in $(seq 1 "$transfers"); do
    "$build/src/pocket-sim" send "$work/data" BENCH01 "$work/movements/$t.STO" >/dev/null
    sleep 1
done
sleep 2

python3 - "$work/calls.txt" "$transfers" <<'PYTHON'
import re, statistics, sys

lines = open(sys.argv[1]).read().splitlines()
stamps = [float(line.split()[1]) for line in lines]
times = []
for t in range(1, int(sys.argv[2]) + 1):
    opened = next((i for i, line in enumerate(lines)
                   if re.search(r'openat\(.*/%d\.STO", O_RDONLY' % t, line)), None)
    if opened is None:
        continue
    taken = max(i for i in range(opened) if '_Receive_Pocket/999.JTN.~new", O_WRONLY' in lines[i])
    released = next(i for i in range(opened, len(lines))
                    if re.search(r'unlink\(".*_Receive_Pocket/999\.JTN"\)', lines[i]))
    times.append((stamps[released] - stamps[taken]) * 1000)
if not times:
    sys.exit("no consolidation seen")
for t in times:
    print("%.2f" % t)
times.sort()
print("median %.2f ms, p90 %.2f ms, %d consolidations" %
      (statistics.median(times), times[int(0.9 * (len(times) - 1))], len(times)))
PYTHON
