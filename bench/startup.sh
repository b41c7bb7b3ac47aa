#!/usr/bin/env bash
# Start-up and memory of the application against two bare GTK + WebKitGTK hosts built from the
# same toolkit with WebKit's default settings: one loading src/index.html through file://, and the
# floor, a one-line page handed over as a string. Time from process start to the page's load
# finished, and the PSS of the whole process tree (host, web and network processes) once idle.
# For memory a third bare host is measured too: the file-URL host with hardware acceleration
# NEVER, the policy the application takes without a GPU, so that what the application itself adds
# shows apart from what the policy saves. Runs alternate; medians are compared.
#   bench/startup.sh [RUNS]        (needs a display; the test build at build/bin/tolvane-webdriver)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
work=$(mktemp -d)
trap 'sleep 1; rm -rf "$work" 2>/dev/null || true' EXIT
export NO_AT_BRIDGE=1 TOLVANE_RELEASES=http://127.0.0.1:9

cc -O2 -o "$work/bare-host" bench/bare-host.c $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)

pss_tree() {  # PSS in KiB of a process and all its descendants
  local total=0 pid
  for pid in $1 $(pgrep -P "$1" 2>/dev/null) $(for c in $(pgrep -P "$1" 2>/dev/null); do pgrep -P "$c"; done); do
    local v
    v=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${v:-0}))
  done
  echo "$total"
}

errands() {  # true while the process has a child that is not one of WebKit's own
  local c
  for c in $(pgrep -P "$1" 2>/dev/null); do
    case $(readlink "/proc/$c/exe" 2>/dev/null) in */webkit2gtk-4.1/*) ;; *) return 0 ;; esac
  done
  return 1
}

# Starts "$@", waits for its page-loaded line, gives "<ms to load> <PSS KiB when idle>".
measure() {
  local out="$work/out" home
  # A web process of the last run may still be writing its caches as it goes.
  home="$work/home-$RANDOM$RANDOM"; mkdir -p "$home"
  : > "$out"
  local start
  start=$(date +%s%N)
  HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache "$@" > "$out" 2>/dev/null &
  local pid=$!
  local deadline=$((SECONDS + 60))
  until grep -q page-loaded "$out"; do
    [ $SECONDS -lt $deadline ] || { kill $pid; echo "no page-loaded line from $1" >&2; exit 1; }
    sleep 0.01
  done
  local loaded=$((($(date +%s%N) - start) / 1000000))
  sleep 3
  # Idle means the start's own errands are over too: the engines asked their versions are
  # short-lived children of the host, tens of MiB of interpreter while they run.
  while errands "$pid"; do
    [ $SECONDS -lt $deadline ] || break
    sleep 0.2
  done
  local pss
  pss=$(pss_tree $pid)
  kill $pid; wait $pid 2>/dev/null || true
  echo "$loaded $pss"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

: > "$work/app"; : > "$work/file"; : > "$work/floor"; : > "$work/never"
for i in $(seq "$runs"); do
  # Who goes first changes each round, so that a burst of other work hits each side alike.
  case $((i % 3)) in
    0) order="app file floor never" ;;
    1) order="file never floor app" ;;
    *) order="floor app never file" ;;
  esac
  for who in $order; do
    case $who in
      app) measure build/bin/tolvane-webdriver >> "$work/app" ;;
      file) measure "$work/bare-host" "$PWD/src/index.html" >> "$work/file" ;;
      floor) measure "$work/bare-host" --floor >> "$work/floor" ;;
      never) measure "$work/bare-host" --set hardware-acceleration-policy=never "$PWD/src/index.html" >> "$work/never" ;;
    esac
  done
done
for who in app file floor never; do
  declare "${who}_ms=$(cut -d' ' -f1 "$work/$who" | median)"
  declare "${who}_kb=$(cut -d' ' -f2 "$work/$who" | median)"
  echo "$who: load ms $(cut -d' ' -f1 "$work/$who" | tr '\n' ' '); PSS KiB $(cut -d' ' -f2 "$work/$who" | tr '\n' ' ')"
done
echo "start-up to page loaded (median of $runs): application ${app_ms} ms, file-URL host ${file_ms} ms, floor ${floor_ms} ms"
echo "PSS of the process tree when idle (median): application $((${app_kb%.*} / 1024)) MiB, file-URL host $((${file_kb%.*} / 1024)) MiB, floor $((${floor_kb%.*} / 1024)) MiB, file-URL host with acceleration NEVER $((${never_kb%.*} / 1024)) MiB"
ratio() { awk -v a="$2" -v b="$3" -v what="$1" -v note="$4" 'BEGIN {printf "%s %.2f (%s)\n", what, a / b, note}'; }
ratio "start-up ratio to the file-URL host" "$app_ms" "$file_ms" "no target: the host fails to run the page"
ratio "start-up ratio to the floor" "$app_ms" "$floor_ms" "target at most 1.10"
ratio "memory ratio to the file-URL host with WebKit's defaults" "$app_kb" "$file_kb" "for comparison: says more about the acceleration policy than about the application"
ratio "memory ratio to the file-URL host with acceleration NEVER" "$app_kb" "$never_kb" "what the application adds; target at most 1.05"
