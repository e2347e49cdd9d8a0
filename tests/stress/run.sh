#!/usr/bin/env bash
# Builds the concurrency stress test with ThreadSanitizer in build-tsan and runs it.
# TBB is not instrumented; tsan.supp silences reports from inside TBB's own code only.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ ! -f build-tsan/build.ninja ]; then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDLEX_SANITIZE=thread \
    -DBRINDLEX_GUI=OFF -DBRINDLEX_BENCH=OFF >/dev/null
fi
ninja -C build-tsan brindlex_stress
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/stress/tsan.supp" \
  build-tsan/tests/stress/brindlex_stress "${STRESS_SECONDS:-4}"
