#!/bin/sh
# Side-by-side timings of the command-line paths against the tools that only read the same bytes,
# each pair in one hyperfine run (ratios are what counts on a loaded machine), and the peak memory
# of each path by /usr/bin/time -v.
#   bench/compare.sh [BUILD_DIR] [MESSAGES]   (default build-rel, 1000000)
# BASE=path/to/an/older/corvina adds its runs beside, for a before and after in the same run.
# LOAD=N keeps N busy loops running meanwhile, for the figures on a loaded machine.
# The key runs need python3 and less; the screen runs with TERM=${TERM:-xterm}.
# Real mail: the messages of the corpus's packets repeated (CORPUS, default ../shared/corpus beside
# the checkout), on one CPU (taskset -c 0) and on all: wall times, and user+sys (what the threads
# cost). ROWS=real runs only those rows and the memory of a 200 MiB text.
# Needs hyperfine (scripts/install-deps.sh --bench); generated files go to a temporary directory
# removed at exit.
set -eu
build=${1:-build-rel}
count=${2:-1000000}
corvina=$(cd "$build" 2>/dev/null && pwd)/corvina
mk=$(cd "$build" 2>/dev/null && pwd)/bench/corvina_mkpacket
[ -x "$corvina" ] && [ -x "$mk" ] || { echo "build $build first (corvina, corvina_mkpacket)" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
busy=""
trap 'for p in $busy; do kill "$p" 2>/dev/null; done; rm -rf "$tmp"' EXIT

rows=${ROWS:-all}
corpus=${CORPUS:-$here/../../shared/corpus}
if [ "$rows" = all ]; then
  "$mk" 100000 "$tmp/100k.pkt" >/dev/null
  "$mk" "$count" "$tmp/big.pkt" >/dev/null
  "$mk" --folder 100000 "$tmp/netmail" >/dev/null
  "$mk" --sorted-config "$tmp/sorted.cfg" >/dev/null
fi
if [ -d "$corpus/pkt" ]; then
  "$mk" --real 100000 "$tmp/real100k.pkt" "$corpus/pkt" >/dev/null
  "$mk" --real "$count" "$tmp/realbig.pkt" "$corpus/pkt" >/dev/null
fi
"$mk" --long 200 "$tmp/long.pkt" >/dev/null
i=0
while [ "$i" -lt "${LOAD:-0}" ]; do
  sh -c 'while :; do :; done' &
  busy="$busy $!"
  i=$((i + 1))
done
# No corvina.cfg in the directory run from: --list and --export keep the file order there.
cd "$tmp"
export HOME="$tmp" XDG_CONFIG_HOME="$tmp" TERM="${TERM:-xterm}"

hf() { hyperfine -N --warmup 1 --runs "${RUNS:-5}" --style basic "$@"; }
# cpu COMMAND...: its user+sys in seconds, the least of RUNS (the steadiest figure on a shared
# machine, where wall times swing with the other load).
cpu() {
  best=""
  r=0
  while [ "$r" -lt "${RUNS:-5}" ]; do
    /usr/bin/time -o "$tmp/cpu.txt" -f "%U %S" "$@" >/dev/null 2>&1
    best=$(awk -v best="$best" '{ t = $1 + $2; if (best == "" || t < best) best = t } END { print best }' "$tmp/cpu.txt")
    r=$((r + 1))
  done
  echo "$best"
}
# hfc REFERENCE ARGS: the reference beside corvina ARGS (and BASE ARGS when it is set).
hfc() {
  ref=$1
  shift
  if [ -n "${BASE:-}" ]; then hf "$ref" "$corvina $*" "$BASE $*"; else hf "$ref" "$corvina $*"; fi
}

if [ -f real100k.pkt ]; then
  for f in real100k.pkt realbig.pkt; do
    for mode in --export --list; do
      echo "== $mode of real mail ($f): one CPU and all CPUs, against cat"
      hf "taskset -c 0 cat $f" "taskset -c 0 $corvina $mode $f" "cat $f" "$corvina $mode $f"
    done
  done
  echo "== user+sys of real mail: all CPUs against one CPU (the least of ${RUNS:-5} runs each)"
  for f in real100k.pkt realbig.pkt; do
    for mode in --export --list; do
      one=$(cpu taskset -c 0 "$corvina" "$mode" "$f")
      all=$(cpu "$corvina" "$mode" "$f")
      echo "$mode $f: one CPU ${one} s, all CPUs ${all} s, ratio $(awk -v a="$all" -v o="$one" 'BEGIN { printf "%.2f", a / o }')"
    done
  done
else
  echo "no corpus at $corpus: the real-mail rows are left out"
fi
kb=$(/usr/bin/time -v "$corvina" --export long.pkt 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')
echo "== --export of a packet with a 200 MiB text: $kb KB"
[ "$rows" = all ] || exit 0

echo "== --list, 100k messages, against cat"
hfc "cat 100k.pkt" --list 100k.pkt
echo "== --list, $count messages, against cat"
hfc "cat big.pkt" --list big.pkt
echo "== --export, $count messages, against cat"
hfc "cat big.pkt" --export big.pkt
echo "== --list sorted by Date & Time, $count messages, against cat"
hfc "cat big.pkt" "-c$tmp/sorted.cfg" --list big.pkt
echo "== netmail folder of 100,000 files: --list against cat *.msg"
# hyperfine -N runs no shell: the file names go in by xargs from a list.
find netmail -name "*.msg" > files.txt
hfc "xargs -a files.txt cat" --list netmail

echo "== 1000 Down keys sent at once on a pseudo-terminal (10,000 messages), against less on their listing"
"$mk" 10000 10k.pkt >/dev/null
"$corvina" --list 10k.pkt > 10k.txt
keys="python3 $here/keys_at_once.py"
# A lone Esc is known only when ESCDELAY (25 ms) passed with nothing behind it; F10 ends the list
# as well without that wait, as q ends less.
hf "$keys down 1000 q -- less 10k.txt" "$keys down 1000 esc -- $corvina 10k.pkt" \
  ${BASE:+"$keys down 1000 esc -- $BASE 10k.pkt"} \
  "$keys down 0 q -- less 10k.txt" "$keys down 0 esc -- $corvina 10k.pkt" \
  "$keys down 1000 f10 -- $corvina 10k.pkt" "$keys down 0 f10 -- $corvina 10k.pkt"

echo "== peak memory (maximum resident set size, KB)"
for program in "$corvina" ${BASE:+"$BASE"}; do
  for args in "--list big.pkt" "--export big.pkt" "-c$tmp/sorted.cfg --list big.pkt" "--list netmail"; do
    # shellcheck disable=SC2086
    kb=$(/usr/bin/time -v "$program" $args 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')
    echo "$program $args: $kb KB"
  done
done
