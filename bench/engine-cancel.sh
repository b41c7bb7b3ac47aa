#!/usr/bin/env bash
# Cancel to dl:done for an engine with a child of its own, against the system ending the same
# process group. Builds the benchmark program in build/ (the default preset) and prints the figure
# last.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TOLVANE_BUILD:-build}
cmake --build "$build" --target engine_cancel_bench >/dev/null
exec "$build/bin/engine_cancel_bench"
