#!/usr/bin/env bash
# Starts build/app/orvane under Xvfb, grabs its window and writes docs/window.png.
# Builds nothing: run scripts/build.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."

binary=build/app/orvane
if [ ! -x "$binary" ]; then
  echo "$binary is missing: run scripts/build.sh first" >&2
  exit 1
fi
scripts/install-deps.sh x11-utils imagemagick
mkdir -p docs

# Inside the X server: start the window, wait until it is mapped and drawn, grab it, end it.
xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24" bash -c '
  set -euo pipefail
  QT_QPA_PLATFORM=xcb "$1" &
  pid=$!
  trap "kill $pid 2>/dev/null || true" EXIT
  id=""
  for _ in $(seq 100); do
    id=$(xwininfo -root -tree | awk "/\"Orvane build - /{print \$1; exit}")
    if [ -n "$id" ] && xwininfo -id "$id" | grep -q "Map State: IsViewable"; then
      break
    fi
    id=""
    sleep 0.1
  done
  if [ -z "$id" ]; then
    echo "the window did not appear" >&2
    exit 1
  fi
  sleep 1  # let the first paint finish
  import -window "$id" png:docs/window.png
' screenshot "$binary"
echo "wrote docs/window.png"
