#!/usr/bin/env bash
# Installs what the program needs and is missing, builds it and starts its window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --program
scripts/build.sh --program
exec build/app/orvane "$@"
