#!/bin/sh
# JAM bases: --list and --export of a base and --repair (index and counts rebuilt) beside cat of
# the same files, the screen (open until the list is shown, in tmux) beside --list, and the copy
# of a packet's messages into an empty base beside crashmail's toss of the same packet, each in
# one hyperfine run; the peak memory of --list and of the screen.
#   bench/jam_compare.sh [BUILD_DIR] [MESSAGES]   (default build, 100000)
# Needs hyperfine, python3, tmux and crashmail; the generated files go to a temporary directory
# removed at exit.
set -eu
build=${1:-build}
count=${2:-100000}
corvina=$(cd "$build" 2>/dev/null && pwd)/corvina
mkpacket=$(cd "$build" && pwd)/bench/corvina_mkpacket
jamcopy=$(cd "$build" && pwd)/bench/corvina_jamcopy
[ -x "$corvina" ] && [ -x "$jamcopy" ] || { echo "build $build first" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
export HOME="$tmp" XDG_CONFIG_HOME="$tmp"

# A base as a tosser leaves it: echomail with the usual subfields and a few lines of text each.
python3 - "$count" <<'PY'
import struct, sys, zlib
n = int(sys.argv[1])
jhr = bytearray(b"JAM\0" + struct.pack("<IIIII", 1700000000, n, n, 0, 1) + bytes(1000))
jdt = bytearray()
jdx = bytearray()
def sub(i, d):
    return struct.pack("<HHI", i, 0, len(d)) + d
for k in range(n):
    to = b"All" if k % 3 else b"Sysop %d" % (k % 97)
    s = (sub(2, b"Sender Name %d" % (k % 1000)) + sub(3, to) + sub(6, b"Subject of message %d" % k)
         + sub(0, b"2:5020/%d" % (k % 500)) + sub(4, b"2:5020/%d %08x" % (k % 500, k))
         + sub(2000, b"CHRS: CP866 2") + sub(2000, b"TZUTC: 0300")
         + sub(2001, b"5020/1 2 3 4 5 6 7 8 9 10") + sub(2002, b"5020/1"))
    text = b"Hello,\r\rThis is message %d of the benchmark base.\r\r--- bench\r * Origin: bench (2:5020/1)\r" % k
    crc = zlib.crc32(to.lower()) ^ 0xFFFFFFFF
    jdx += struct.pack("<II", crc, len(jhr))
    jhr += b"JAM\0" + struct.pack("<HH" + "I" * 17, 1, 0, len(s), 0,
                                   0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, 1700000000 + k, 0, 0, k + 1,
                                   0x01000000, 0, len(jdt), len(text), 0xFFFFFFFF, 0) + s
    jdt += text
open("base.jhr", "wb").write(jhr)
open("base.jdt", "wb").write(jdt)
open("base.jdx", "wb").write(jdx)
open("base.jlr", "wb").close()
PY
ls -l base.*

hyperfine -N --warmup 1 --runs "${RUNS:-5}" --style basic \
  "cat base.jhr base.jdt" "$corvina --list base" "$corvina --export base"
/usr/bin/time -f "--list peak memory: %M KiB" "$corvina" --list base >/dev/null

# The screen: from the start until the list's first line is on it, polled in a tmux of its own;
# the program's peak memory read before it is ended.
cat >screen.sh <<'SH'
#!/bin/sh
tmux -L jambench new -d -s s -x 120 -y 40 "exec $1 base"
until tmux -L jambench capture-pane -p -t s | grep -q "Subject of message"; do sleep 0.002; done
[ -z "${2:-}" ] || grep VmHWM "/proc/$(tmux -L jambench display -p -t s '#{pane_pid}')/status"
tmux -L jambench kill-server
SH
hyperfine -N --warmup 1 --runs "${RUNS:-5}" --style basic \
  "$corvina --list base" "sh screen.sh $corvina"
sh screen.sh "$corvina" memory | sed "s/^/screen peak memory, $count messages: /"
# Each repair finds the active count made wrong, so that it rebuilds everything; the copy that
# breaks it is synced first, so that its writing back does not fall into the repair's sync. A copy
# of its files made durable stands beside it: what writing the new files costs by itself.
cp base.jhr good.jhr
hyperfine --warmup 1 --runs "${RUNS:-5}" --style basic \
  --prepare "cp good.jhr base.jhr; printf '\\001' | dd of=base.jhr bs=1 seek=12 conv=notrunc 2>/dev/null; sync" \
  "cat base.jhr base.jdt base.jdx" "cp base.jhr x.jhr; cp base.jdx x.jdx; sync x.jhr x.jdx ." \
  "$corvina --repair base"

# Copy into an empty base (the list's Copy of every message, driven by corvina_jamcopy) and
# crashmail's toss of the same packet into JAM (its unknown areas into BAD, netmail into NETMAIL).
"$mkpacket" "$count" in.pkt
cat >toss.prefs <<PREFS
SYSOP "Bench"
LOGFILE "$tmp/toss/log"
LOGLEVEL 1
DEFAULTZONE 2
INBOUND "$tmp/toss/inb"
OUTBOUND "$tmp/toss/outb"
TEMPDIR "$tmp/toss/tmp"
CREATEPKTDIR "$tmp/toss/tmp"
PACKETDIR "$tmp/toss/outb"
NOROUTE
IMPORTSEENBY
AKA 2:5020/9999
NETMAIL "NETMAIL" 2:5020/9999 JAM "$tmp/toss/msg/netmail"
AREA "BAD" 2:5020/9999 JAM "$tmp/toss/msg/bad"
PREFS
hyperfine --warmup 1 --runs "${RUNS:-5}" --style basic \
  --prepare "rm -rf toss copy; mkdir -p toss/inb toss/outb toss/tmp toss/msg copy; cp in.pkt toss/inb/0000abcd.pkt" \
  "crashmail SETTINGS toss.prefs TOSS NOSECURITY" "$jamcopy in.pkt copy/base.jhr"
ls -l toss/msg copy
