#!/usr/bin/env bash
# Runs the browser tests of the page: Chromium (Debian's, never a downloaded one) driven
# by playwright-core against the test server, which backs the page with the headless host.
# Needs ./scripts/setup (node packages) and ./scripts/build (build/brindlex-headless), or
# BRINDLEX_HEADLESS pointing at another build of the host.
set -euo pipefail
cd "$(dirname "$0")/../.."

export BRINDLEX_HEADLESS="${BRINDLEX_HEADLESS:-$PWD/build/brindlex-headless}"
if [ ! -x "$BRINDLEX_HEADLESS" ]; then
  echo "browser tests: headless host not found at $BRINDLEX_HEADLESS (run ./scripts/build first)" >&2
  exit 1
fi
if [ ! -d node_modules/playwright-core ]; then
  echo "browser tests: node packages missing (run ./scripts/setup first)" >&2
  exit 1
fi
chromium="${BRINDLEX_CHROMIUM:-/usr/bin/chromium}"
if [ ! -x "$chromium" ]; then
  echo "browser tests: Chromium not found at $chromium" >&2
  exit 1
fi

mkdir -p tests/artifacts
# One test file at a time: each starts its own browser and hosts, and the machine is small.
exec node --test --test-concurrency=1 tests/browser/*.test.mjs
