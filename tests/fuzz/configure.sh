#!/usr/bin/env bash
# Configures build-asan: clang with AddressSanitizer and UndefinedBehaviorSanitizer, the
# unit tests and the libFuzzer targets, no desktop program and no benchmarks.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ ! -f build-asan/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBRINDLEX_SANITIZE=address,undefined -DBRINDLEX_FUZZ=ON -DBRINDLEX_GUI=OFF -DBRINDLEX_BENCH=OFF >/dev/null
fi
