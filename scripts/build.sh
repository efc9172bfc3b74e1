#!/usr/bin/env bash
# Configures and builds orvane with its tests and benchmarks into build/, or:
#   --program    the program alone into build/ (no tests, benchmarks or their libraries)
#   --sanitize   everything with AddressSanitizer and UBSan into build-sanitize/
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
flags=(-DBUILD_TESTING=ON)
case "${1:-}" in
  --program) flags=(-DBUILD_TESTING=OFF) ;;
  --sanitize)
    dir=build-sanitize
    flags+=(-DORVANE_SANITIZE=ON)
    ;;
esac
cmake -S . -B "$dir" "${flags[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
