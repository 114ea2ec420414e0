#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when some are missing. With --program, those
# of the program alone (make run, make install: compiler, CMake, ncursesw, libarchive); else also
# those of the tests, the benchmarks and CI (GoogleTest, Benchmark, tmux, the archivers, the tossers
# the tests compare with, groff).
set -euo pipefail
packages=(build-essential cmake pkg-config libncurses-dev libarchive-dev)
if [ "${1:-}" != "--program" ]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev tmux zip unzip arj lhasa crashmail jamnntpd groff-base)
fi
# The benchmarks' side-by-side timings need hyperfine too (--bench); the build and the tests do not.
[ "${1:-}" = --bench ] && packages+=(hyperfine)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y "${missing[@]}"
