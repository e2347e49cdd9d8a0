#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and fuzzes each for a short while (about a
# minute in all; FUZZ_SECONDS per target overrides). A failing input is copied into
# tests/fuzz/regressions/<target>/ so the unit tests replay it from then on.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${FUZZ_SECONDS:-20}
build=build-asan
tests/fuzz/configure.sh
ninja -C $build fuzz_scanner fuzz_bridge_args fuzz_recent_store fuzz_dialect
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for target in scanner bridge_args recent_store dialect; do
  mkdir -p "$work/$target" "$work/crash-$target"
  cp tests/fuzz/seeds/$target/* "$work/$target/" 2>/dev/null || true
  log="$work/$target.log"
  if ! ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1 \
      "$build/tests/fuzz/fuzz_$target" "$work/$target" -max_total_time="$seconds" -max_len=4096 \
      -artifact_prefix="$work/crash-$target/" -print_final_stats=1 >"$log" 2>&1; then
    echo "fuzz_$target FAILED:"; tail -30 "$log"
    for f in "$work/crash-$target"/*; do
      [ -f "$f" ] && cp "$f" "tests/fuzz/regressions/$target/" && echo "kept $(basename "$f") as a regression input"
    done
    status=1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  corpus=$(ls "$work/$target" | wc -l)
  echo "fuzz_$target: ${seconds}s, $runs executions, corpus $corpus inputs"
done
exit $status
