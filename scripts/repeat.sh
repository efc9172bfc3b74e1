#!/usr/bin/env bash
# Repeats the tests that threads, signals and the kernel's cache could make fickle
# (the HID channel, the device files, the loop-mounted ext4 drive) for about the
# given number of seconds (default 90): two copies of each binary at once, round
# after round, until the time is up or one fails. Any failure fails the run; nothing
# is tried again. Builds nothing: run scripts/build.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-90}

suites=(
  "build/tests/device/device_hid_tests Hid*"
  "build/tests/platform/platform_devices_tests HidDevice*"
  "build/tests/platform/platform_files_tests *"
  "build/tests/device/device_files_tests *"
)
rounds_of=10     # --gtest_repeat of one round
round_limit=120  # seconds a round may take before it counts as hung

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
deadline=$((SECONDS + seconds))

# One copy: rounds of `binary` until the deadline. Prints the repeats it ran; exits 1
# on the first failing round, whose output it keeps in $logs.
repeat() {
  local binary=$1 filter=$2 log=$3 repeats=0
  while [ "$SECONDS" -lt "$deadline" ]; do
    if ! timeout "$round_limit" "$binary" --gtest_filter="$filter" --gtest_repeat="$rounds_of" \
      --gtest_brief=1 >"$log" 2>&1; then
      echo "$repeats"
      return 1
    fi
    repeats=$((repeats + rounds_of))
  done
  rm -f "$log"
  echo "$repeats"
}

pids=()
names=()
for suite in "${suites[@]}"; do
  read -r binary filter <<<"$suite"
  [ -x "$binary" ] || { echo "$binary is missing: run scripts/build.sh first" >&2; exit 1; }
  for copy in 1 2; do
    name="$(basename "$binary") '$filter' copy $copy"
    repeat "$binary" "$filter" "$logs/${#pids[@]}.log" >"$logs/${#pids[@]}.count" &
    pids+=($!)
    names+=("$name")
  done
done

failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "${names[$i]}: $(cat "$logs/$i.count") repeats, all passed"
  else
    failed=1
    echo "${names[$i]}: failed after $(cat "$logs/$i.count") repeats" >&2
    grep -B3 -A12 -E 'Failure|FAILED|Sanitizer' "$logs/$i.log" | head -n 60 >&2 || tail -n 40 "$logs/$i.log" >&2
  fi
done
exit "$failed"
