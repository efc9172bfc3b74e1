#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) into build-fuzz/ and runs
# each for the given number of seconds (default 60), starting from its seeds in
# fuzz/corpus/<target>/ if it has any. New inputs go to a temporary folder, so the
# seeds stay as they are. A crash fails the run; its input is kept in build-fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DORVANE_FUZZ=ON -DORVANE_SANITIZE=ON >/dev/null
cmake --build build-fuzz --parallel "$(nproc)" --target fuzz_report_descriptor fuzz_reader_answers
crashes=build-fuzz/crashes
mkdir -p "$crashes"
for target in fuzz_report_descriptor fuzz_reader_answers; do
  corpus=$(mktemp -d)
  seeds=()
  [ -d "fuzz/corpus/$target" ] && seeds=("fuzz/corpus/$target")
  log=$(mktemp)
  echo "fuzzing $target for ${seconds}s"
  status=0
  build-fuzz/fuzz/$target -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?
  grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY)' "$log" || true
  [ "$status" -eq 0 ] || tail -n 40 "$log" >&2
  rm -rf "$corpus" "$log"
  [ "$status" -eq 0 ] || { echo "$target found a crash: its input is in $crashes/" >&2; exit 1; }
done
