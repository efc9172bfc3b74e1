#!/usr/bin/env bash
# Installs the Debian 12 packages that orvane needs and that are missing.
#   install-deps.sh --program   what building and running the program needs
#   install-deps.sh             that, and what the tests, benchmarks, fuzz targets and the
#                               window picture need
# Further arguments name extra packages. Idempotent and quiet when everything is already there.
set -euo pipefail

packages=(build-essential cmake qtbase5-dev qtbase5-dev-tools fonts-dejavu-core)
if [ "${1:-}" = "--program" ]; then
  shift
else
  packages+=(
    pkg-config libqt5test5 libfuse3-dev fuse3 e2fsprogs mount
    libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
    clang libclang-rt-14-dev
    xvfb xauth
  )
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
# -q: apt's own lines, one per step, without the progress bars.
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
