#!/usr/bin/env bash
# The Windows build: cross-compiles every native part with mingw-w64, checks that the executables
# need no DLL beyond the system's, runs the native tests under Wine, and builds the installer and
# tries it out under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/windows
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"

# Wine's own prefix inside the build folder; the toolchain file runs the tests with the same one.
export WINEPREFIX=$build/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine || command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

# The desktop tests need a display; test.sh provides one, a run on its own starts its own.
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  if [ -n "${xvfb_pid:-}" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  display_number=$((500 + RANDOM % 400))
  Xvfb ":$display_number" -screen 0 1600x1000x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$display_number"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi

# A persistent Wine server and one program run before anything else, or every test start pays
# for starting Wine. Output goes to a file: Wine's background services would hold a pipe open.
# A prefix whose first boot was cut short lacks the system's environment (no PATH, no TEMP) and
# fails tests for nothing: it is ready only once its first boot has ended, and made anew otherwise.
mkdir -p "$build"
if [ ! -f "$WINEPREFIX/.tolvane-ready" ]; then
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  "$wine" wineboot --init >"$build/wine-start.log" 2>&1 </dev/null || true
  "$wineserver" -w
  if grep -q '^"PATH"=' "$WINEPREFIX/system.reg"; then
    touch "$WINEPREFIX/.tolvane-ready"
  else
    echo "Wine's first boot left the prefix without its environment; see $build/wine-start.log" >&2
  fi
fi
"$wineserver" -k >/dev/null 2>&1 || true
"$wineserver" -w
"$wineserver" -p >/dev/null 2>&1 </dev/null
"$wine" cmd /c exit >>"$build/wine-start.log" 2>&1 </dev/null || true

echo "-- build"
cmake --preset windows >/dev/null
# At most two jobs: the machine is shared.
cmake --build --preset windows -j 2

echo "-- system DLLs only"
for exe in "$build"/bin/*.exe "$build"/tests/*.exe; do
  [ -f "$exe" ] || continue
  # mingw's own runtime DLLs (libstdc++, libgcc, libwinpthread) must be linked in, not imported.
  if foreign=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print $3}' | grep -i '^lib'); then
    echo "$(basename "$exe") imports DLLs that Windows does not have: $foreign" >&2
    exit 1
  fi
done
x86_64-w64-mingw32-objdump -p "$build/bin/tolvane-cli.exe" | awk '/DLL Name:/ {printf "%s ", $3} END {print ""}'

# The desktop and the clipboard once before any test: Wine's background programs, started by the
# first program that needs them, would otherwise hold that test's output open and keep ctest
# waiting after the test itself has ended.
"$wine" "$build/bin/desktop_warmup.exe" >>"$build/wine-start.log" 2>&1 </dev/null || true

echo "-- tests under Wine"
ctest --preset windows

echo "-- installer"
# The icon the build used: the project's, or a placeholder while the project has none.
icon=$(sed -n 's/^TOLVANE_WINDOWS_ICON:INTERNAL=//p' "$build/CMakeCache.txt")
makensis -V2 -DBUILD_DIR="$build" -DSOURCE_DIR="$root/native" -DICON="$icon" \
  -DOUTFILE="$build/Tolvane-1.0.0-setup.exe" native/packaging/windows/installer.nsi
# Installed silently into a folder of the Wine prefix, checked, and removed again.
target='C:\tolvane-install-test'
unix_target="$WINEPREFIX/drive_c/tolvane-install-test"
rm -rf "$unix_target"
"$wine" "$build/Tolvane-1.0.0-setup.exe" /S "/D=$target" >"$build/install.log" 2>&1 </dev/null
for f in tolvane-cli.exe icons/icon.ico binaries/README.txt uninstall.exe; do
  [ -f "$unix_target/$f" ] || { echo "installer left out $f" >&2; exit 1; }
done
grep -q 'yt-dlp.exe' "$unix_target/binaries/README.txt"
# "_?=" runs the uninstaller in place, so the call returns when it is done.
"$wine" "$unix_target/uninstall.exe" /S "_?=$target" >>"$build/install.log" 2>&1 </dev/null
[ ! -e "$unix_target/tolvane-cli.exe" ] || { echo "uninstaller left tolvane-cli.exe" >&2; exit 1; }
rm -rf "$unix_target"
echo "installer: $build/Tolvane-1.0.0-setup.exe"
