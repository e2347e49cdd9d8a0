#!/usr/bin/env bash
# The long fuzzing run: an hour per target unless FUZZ_SECONDS says otherwise.
exec env FUZZ_SECONDS="${FUZZ_SECONDS:-3600}" "$(dirname "$0")/run.sh"
