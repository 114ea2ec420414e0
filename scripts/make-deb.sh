#!/usr/bin/env bash
# Builds the Debian package (dpkg-buildpackage -us -uc -b) and moves what it writes beside the
# source tree into the build directory. Installs the packaging tools and the Build-Depends with
# apt-get when some are missing. Arguments: the build directory, the number of parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build}
jobs=${2:-$(nproc)}

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
updated=""
apt_install() {
  [ -n "$updated" ] || { $sudo apt-get update; updated=1; }
  $sudo apt-get install -y --no-install-recommends "$@"
}

missing=()
for p in dpkg-dev debhelper devscripts; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] || apt_install "${missing[@]}"

# What debian/control asks for and is not there yet (with the profiles in force, e.g. nocheck),
# as package names: versions, architectures and profiles stripped.
unmet=$( (dpkg-checkbuilddeps 2>&1 || true) | sed -n 's/.*Unmet build dependencies: //p' |
        sed -E 's/\([^)]*\)//g; s/\[[^]]*\]//g; s/<[^>]*>//g')
# shellcheck disable=SC2086  # the names are words
[ -z "${unmet// /}" ] || apt_install $unmet

dpkg-buildpackage -us -uc -b -J"$jobs"

# dpkg-buildpackage writes into the parent directory; keep the parent clean and the package
# with the other build products.
version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
mkdir -p "$out"
for f in "corvina_${version}_${arch}.deb" "corvina-dbgsym_${version}_${arch}.deb" \
         "corvina_${version}_${arch}.buildinfo" "corvina_${version}_${arch}.changes"; do
  if [ -e "../$f" ]; then mv -f "../$f" "$out/"; fi
done
debian/rules clean >/dev/null
echo "package: $out/corvina_${version}_${arch}.deb"
