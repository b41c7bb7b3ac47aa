#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack, installed with apt-get into this machine,
# the companion and the window run from /usr/bin, then purged without a trace. Needs root (or
# sudo). scripts/test.sh runs it on its own display and session bus; run alone, it makes both.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" dbus-run-session -- bash "$0" "$@"
fi
export NO_AT_BRIDGE=1

SUDO=; [ "$(id -u)" -ne 0 ] && SUDO=sudo
apt_get() {
  # Another run's dpkg may hold its lock for a while; wait for it rather than fail.
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -qq -o DPkg::Lock::Timeout=300 "$@"
}

# The package is installed machine-wide: two runs of this script must not overlap.
exec 9>"${TMPDIR:-/tmp}/tolvane-test-deb.lock"
flock -w 900 9

work=$(mktemp -d)
app_pid=
planted=/usr/lib/tolvane/binaries/yt-dlp
stop_app() {
  [ -n "$app_pid" ] || return 0
  local children child
  children=$(pgrep -P "$app_pid" || true)
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  # The web view's own processes end soon after the host; none is left to linger.
  for child in $children; do kill "$child" 2>/dev/null || true; done
  app_pid=
}
cleanup() {
  local status=$?
  stop_app
  $SUDO rm -f "$planted"
  if dpkg-query -W -f='${Status}' tolvane 2>/dev/null | grep -q installed; then apt_get purge -y tolvane >/dev/null; fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# A package left by an earlier run that stopped halfway goes first.
if dpkg-query -W -f='${Status}' tolvane 2>/dev/null | grep -q installed; then
  echo "removing the tolvane package an earlier run left installed"
  apt_get purge -y tolvane >/dev/null
fi

# The build folder is shared with scripts/test.sh; only the package file is made anew.
[ -f build/build.ninja ] || cmake --preset default -DTOLVANE_TESTS=ON >/dev/null
rm -f build/tolvane_*.deb
cmake --build --preset default -j "$(nproc)" --target package >"$work/package.log" 2>&1 ||
  { cat "$work/package.log"; fail "the package was not built"; }
deb=$(ls "$root"/build/tolvane_*_"$(dpkg --print-architecture)".deb)
echo "built $(basename "$deb")"

# Every library the programs and the download library link is brought by a package named in
# Depends.
depends=$(dpkg-deb -f "$deb" Depends)
depend_names=$(sed 's/ ([^)]*)//g; s/, */\n/g' <<<"$depends")
dpkg-deb -x "$deb" "$work/unpacked"
for program in "$work"/unpacked/usr/bin/* "$work"/unpacked/usr/lib/tolvane/tolvane-fetch.so; do
  for library in $(objdump -p "$program" | awk '$1 == "NEEDED" { print $2 }'); do
    # ldd names the dynamic loader by its path alone.
    file=$(ldd "$program" | awk -v l="$library" '$1 == l { print $3 } $1 ~ ("/" l "$") { print $1 }')
    [ -n "$file" ] || fail "$(basename "$program"): $library is not found on this machine"
    owner=$(dpkg -S "$file" 2>/dev/null || dpkg -S "$(readlink -f "$file")" 2>/dev/null) ||
      fail "$(basename "$program"): no package owns $file"
    owner=${owner%%:*}
    grep -qxF "$owner" <<<"$depend_names" ||
      fail "$(basename "$program") links $library from $owner, which Depends does not name: $depends"
  done
done
[ "$(dpkg-deb -f "$deb" Recommends)" = "yt-dlp, ffmpeg" ] || fail "Recommends is $(dpkg-deb -f "$deb" Recommends)"

# Installing must change nothing else on the machine: the dependencies (and the recommended
# engines) are what scripts/setup.sh installs.
others=$(apt-get -s install "$deb" 2>/dev/null | awk '$1 == "Inst" && $2 != "tolvane" { print $2 }')
[ -z "$others" ] || fail "installing would also bring $others; scripts/setup.sh should install them"
apt_get install -y "$deb" >/dev/null
dpkg-query -L tolvane | sort >"$work/files"
for f in /usr/bin/tolvane /usr/bin/tolvane-cli /usr/lib/tolvane/binaries/README.txt \
         /usr/lib/tolvane/tolvane-fetch.so \
         /usr/share/applications/app.tolvane.tolvane.desktop \
         /usr/share/metainfo/app.tolvane.tolvane.metainfo.xml \
         /usr/share/icons/hicolor/{32x32,128x128,256x256}/apps/app.tolvane.tolvane.png \
         /usr/share/icons/hicolor/scalable/apps/app.tolvane.tolvane.svg; do
  grep -qxF "$f" "$work/files" || fail "the package does not install $f"
done
desktop-file-validate --no-hints /usr/share/applications/app.tolvane.tolvane.desktop ||
  fail "the installed desktop entry is not valid"

# The run's own folders: nothing of the user's is read, and nothing is left in them.
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config \
  XDG_CACHE_HOME=$work/home/cache TOLVANE_RELEASES=http://127.0.0.1:9
mkdir -p "$HOME"

# The companion answers with the system's engine.
info=$(/usr/bin/tolvane-cli engine_info) || fail "tolvane-cli engine_info: $info"
expected=$(yt-dlp --version)
grep -qF "\"ytdlp_version\":\"$expected\"" <<<"$info" || fail "engine_info answered $info (yt-dlp is $expected)"
echo "tolvane-cli engine_info: $info"

# An engine dropped into the package's binaries folder is found from /usr/bin, before the one on
# PATH. It notes each run, which is how the window below shows that its page started: the page's
# first command asks every engine for its version.
marker=$work/engine-ran
printf '#!/bin/sh\necho "$*" >>"%s"\necho 2099.01.01\n' "$marker" | $SUDO tee "$planted" >/dev/null
$SUDO chmod 755 "$planted"
status=$(/usr/bin/tolvane-cli engines_status)
grep -qF "\"path\":\"$planted\"" <<<"$status" || fail "engines_status did not find $planted: $status"
# The release check loads the installed download library (the closed port then refuses it).
checked=$(/usr/bin/tolvane-cli engines_status '{"check": true}')
! grep -qF "download library" <<<"$checked" || fail "the installed download library was not loaded: $checked"
grep -qF '"check_error":"Could not' <<<"$checked" || fail "the release check did not reach the network: $checked"
rm -f "$marker"

# The installed window, as the desktop entry starts it.
/usr/bin/tolvane >"$work/app.log" 2>&1 &
app_pid=$!
deadline=$((SECONDS + 90))
until [ -s "$marker" ]; do
  kill -0 "$app_pid" 2>/dev/null || { cat "$work/app.log"; fail "the window ended before its page started"; }
  [ $SECONDS -lt $deadline ] || { cat "$work/app.log"; fail "the window's page did not start within 90 s"; }
  sleep 0.2
done
xdotool search --onlyvisible --pid "$app_pid" >/dev/null || fail "the window is not shown"
echo "the installed window loaded its page (it asked the engine: $(head -n 1 "$marker"))"
stop_app
$SUDO rm -f "$planted"

# Purged, the package leaves nothing: each of its files is gone, and each of its folders that is
# left belongs to another package.
apt_get purge -y tolvane >/dev/null
! dpkg -s tolvane >/dev/null 2>&1 || fail "dpkg still knows the package after the purge"
left=()
while read -r path; do
  [ "$path" = /. ] && continue
  [ -e "$path" ] || [ -L "$path" ] || continue
  if [ -d "$path" ] && [ ! -L "$path" ] && dpkg -S "$path" >/dev/null 2>&1; then continue; fi
  left+=("$path")
done <"$work/files"
[ ${#left[@]} -eq 0 ] || fail "left after the purge: ${left[*]}"
echo "purged: none of its $(wc -l <"$work/files") paths is left"
