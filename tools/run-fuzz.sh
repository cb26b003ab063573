#!/usr/bin/env bash
# Builds the libFuzzer target with clang, writes the seed corpus and fuzzes the
# whole engine for SECONDS (default 60) on every core. Fails on any crash, leak,
# timeout or broken invariant, leaving the input that caused it in build-fuzz/.
#   tools/run-fuzz.sh [SECONDS]
# KDRTOLAS_FUZZ_JOBS overrides the number of fuzzing processes (default: nproc).
# Replay one input: build-fuzz/bin/kdr-fuzz FILE
set -euo pipefail

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
jobs=${KDRTOLAS_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKDRTOLAS_FUZZ=ON -DKDRTOLAS_BUILD_GUI=OFF -DKDRTOLAS_BUILD_BENCH=OFF -DKDRTOLAS_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target kdr-fuzz kdr-fuzz-corpus

seeds=$build/fuzz-seeds
corpus=$build/fuzz-corpus
logs=$build/fuzz-logs
rm -rf "$seeds" "$logs"
mkdir -p "$corpus" "$logs"
"$build/bin/kdr-fuzz-corpus" "$seeds"

# Every input becomes a recording file and a LAS file; on tmpfs that costs far less.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  work=$(mktemp -d /dev/shm/kdr-fuzz.XXXXXX)
else
  mkdir -p "$build/tmp"
  work=$(mktemp -d "$build/tmp/kdr-fuzz.XXXXXX")
fi
trap 'rm -rf "$work"' EXIT

stamp=$logs/started
touch "$stamp"
echo "run-fuzz: $jobs processes for ${seconds}s, seeds $(ls "$seeds" | wc -l), corpus $(ls "$corpus" | wc -l)"
status=0
# New inputs go to the first directory, which every process reloads, so the
# processes share what they find.
(cd "$logs" && TMPDIR=$work UBSAN_OPTIONS=print_stacktrace=1 "$build/bin/kdr-fuzz" \
  -jobs="$jobs" -workers="$jobs" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=32768 -dict="$root/fuzz/kdr.dict" -artifact_prefix="$build/" -print_final_stats=1 \
  "$corpus" "$seeds" >"$logs/driver.log" 2>&1) || status=$?

runs=0
for log in "$logs"/fuzz-*.log; do
  [ -f "$log" ] || continue
  n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  runs=$((runs + ${n:-0}))
done
echo "run-fuzz: $runs executions in ${seconds}s ($((runs / (seconds > 0 ? seconds : 1))) per second over $jobs processes)," \
  "corpus now $(ls "$corpus" | wc -l) inputs"

failed=$(grep -l -E '^(==[0-9]+==ERROR|SUMMARY: |kdr-fuzz: invariant broken|ALARM: working on the last Unit)' \
  "$logs"/fuzz-*.log 2>/dev/null || true)
if [ "$status" -ne 0 ] || [ -n "$failed" ]; then
  for log in $failed; do
    echo "---- $log" >&2
    grep -E -A40 '^(==[0-9]+==ERROR|kdr-fuzz: invariant broken|ALARM: working on the last Unit)' "$log" | head -60 >&2
  done
  [ -n "$failed" ] || tail -20 "$logs/driver.log" >&2
  echo "run-fuzz: FAILED; inputs left in $build:" >&2
  find "$build" -maxdepth 1 -newer "$stamp" \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) >&2
  exit 1
fi
echo "run-fuzz: no crash, leak, timeout or broken invariant"
