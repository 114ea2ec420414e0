#!/bin/sh
# Side-by-side timings of the command-line paths against the tools that only read the same bytes,
# each pair in one hyperfine run (ratios are what counts on a loaded machine), and the peak memory
# of each path by /usr/bin/time -v.
#   bench/compare.sh [BUILD_DIR] [MESSAGES]   (default build-rel, 1000000)
# Needs hyperfine; generated files go to a temporary directory removed at exit.
set -eu
build=${1:-build-rel}
count=${2:-1000000}
corvina=$(cd "$build" 2>/dev/null && pwd)/corvina
mk=$(cd "$build" 2>/dev/null && pwd)/bench/corvina_mkpacket
[ -x "$corvina" ] && [ -x "$mk" ] || { echo "build $build first (corvina, corvina_mkpacket)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$mk" 100000 "$tmp/100k.pkt" >/dev/null
"$mk" "$count" "$tmp/big.pkt" >/dev/null
"$mk" --folder 100000 "$tmp/netmail" >/dev/null
"$mk" --sorted-config "$tmp/sorted.cfg" >/dev/null
# No corvina.cfg in the directory run from: --list and --export keep the file order there.
cd "$tmp"
export HOME="$tmp" XDG_CONFIG_HOME="$tmp"

hf() { hyperfine -N --warmup 1 --runs "${RUNS:-5}" --style basic "$@"; }

echo "== --list, 100k messages, against cat"
hf "cat 100k.pkt" "$corvina --list 100k.pkt"
echo "== --list, $count messages, against cat"
hf "cat big.pkt" "$corvina --list big.pkt"
echo "== --export, $count messages, against cat"
hf "cat big.pkt" "$corvina --export big.pkt"
echo "== --list sorted by Date & Time, $count messages, against cat"
hf "cat big.pkt" "$corvina -c$tmp/sorted.cfg --list big.pkt"
echo "== netmail folder of 100,000 files: --list against cat *.msg"
# hyperfine -N runs no shell: the file names go in by xargs from a list.
ls netmail/*.msg > files.txt
hf "xargs -a files.txt cat" "$corvina --list netmail"

echo "== peak memory (maximum resident set size, KB)"
for args in "--list big.pkt" "--export big.pkt" "-c$tmp/sorted.cfg --list big.pkt" "--list netmail"; do
  # shellcheck disable=SC2086
  kb=$(/usr/bin/time -v "$corvina" $args 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')
  echo "corvina $args: $kb KB"
done
