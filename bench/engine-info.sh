#!/usr/bin/env bash
# get_video_info on a 20 MB engine document against reading the same bytes; prints the overhead
# last. Builds the benchmark program in build/ (the default preset).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TOLVANE_BUILD:-build}
cmake --build "$build" --target engine_info_bench >/dev/null
exec "$build/bin/engine_info_bench"
