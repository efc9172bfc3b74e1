#!/usr/bin/env bash
# Shows the real window under Xvfb, dumps a forged cartridge from the simulated
# reader into it and writes the screen's picture of it to docs/window.png.
# Builds nothing: run scripts/build.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."

binary=build/tests/support/window_after_dump
if [ ! -x "$binary" ]; then
  echo "$binary is missing: run scripts/build.sh first" >&2
  exit 1
fi
mkdir -p docs
QT_QPA_PLATFORM=xcb xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24" "$binary" docs/window.png
echo "wrote docs/window.png"
