#!/usr/bin/env bash
# Progress lines per second through a download job's reader against the fake engine writing into
# /dev/null. Builds the benchmark program in build/ (the default preset) and prints its rate last.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TOLVANE_BUILD:-build}
cmake --build "$build" --target engine_progress_bench >/dev/null
exec "$build/bin/engine_progress_bench" "${1:-1000000}"
