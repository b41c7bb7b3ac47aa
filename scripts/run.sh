#!/usr/bin/env bash
# Builds the application and its companion into build/bin and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh app
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset default -DTOLVANE_TESTS=OFF >/dev/null
cmake --build --preset default --target tolvane tolvane-cli
exec build/bin/tolvane
