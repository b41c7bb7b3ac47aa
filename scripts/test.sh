#!/usr/bin/env bash
# Builds everything and runs every test: native unit and process tests, the real engine on local
# media, the page in Chromium, the application window under Xvfb, the sanitizer builds, the fuzz
# targets, and the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
[ -n "${TOLVANE_IN_SESSION:-}" ] || scripts/setup.sh test

# Everything runs inside a session bus of its own, as on a desktop; the accessibility bridge is
# left out, which only slows the windows' start.
if [ -z "${TOLVANE_IN_SESSION:-}" ]; then
  export TOLVANE_IN_SESSION=1
  exec dbus-run-session -- bash "$0" "$@"
fi
export NO_AT_BRIDGE=1

# A data folder of the run's own, so that no engine the user's Tolvane installed is found first,
# and release pages on a closed local port, so that nothing reaches past this machine; the suites
# that install engines point both at their own.
data_home=$(mktemp -d)
export XDG_DATA_HOME=$data_home TOLVANE_RELEASES=http://127.0.0.1:9
trap 'rm -rf "$data_home"' EXIT

jobs=$(nproc)
# The compiler cache is shared by every clone on the machine: paths are hashed relative to the
# clone, so a fresh clone (as in CI) compiles only what changed.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}" CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

# A display of our own for everything that opens a window. Without -noreset the server resets
# whenever its last client leaves, and refuses the connections that arrive meanwhile.
if [ -z "${TOLVANE_KEEP_DISPLAY:-}" ]; then
  display_number=$((90 + RANDOM % 400))
  Xvfb ":$display_number" -screen 0 1600x1000x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true; rm -rf "$data_home"' EXIT
  export DISPLAY=":$display_number"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
unset WAYLAND_DISPLAY XDG_SESSION_TYPE

section() { printf '\n=== %s ===\n' "$*"; }

section "format"
scripts/check-format.sh

# The page's scripts: deno (from the npm packages) formats and lints them, as clang-format and
# clang-tidy do the C++ (deno.json holds the settings).
section "page format and lint"
DENO_NO_UPDATE_CHECK=1 node_modules/.bin/deno fmt --check
DENO_NO_UPDATE_CHECK=1 node_modules/.bin/deno lint

section "native build"
cmake --preset default -DTOLVANE_TESTS=ON >/dev/null
cmake --build --preset default -j "$jobs"

# Media fixtures are generated once per run and shared by every suite that needs them.
export TOLVANE_FIXTURES="$root/build/fixtures"
if [ -x tests/fixtures/make-media.sh ]; then
  section "media fixtures"
  tests/fixtures/make-media.sh "$TOLVANE_FIXTURES"
fi

section "native tests"
ctest --preset default -j "$jobs"

section "clang-tidy"
scripts/tidy.py

section "page tests (Chromium)"
node --test tests/page/

section "installed layout"
node --test tests/packaging/

if [ -d tests/e2e ]; then
  section "application end to end (WebKitGTK under Xvfb)"
  node --test --test-concurrency=1 tests/e2e/
fi

for extra in scripts/test-*.sh; do
  [ -x "$extra" ] || continue
  section "$(basename "$extra" .sh)"
  "$extra"
done

section "all tests passed"
