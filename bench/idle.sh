#!/usr/bin/env bash
# CPU time of the whole process tree (host, web and network processes) over SECONDS idle seconds:
# the application with 2,000 kept cards and no download running, against the bare file-URL host
# (bare-host.c) showing the same page with the same acceleration policy for the same time. Both
# first settle for 5 s after their page has loaded; they run one after the other, alternating
# over ROUNDS rounds, and the medians are compared.
#   bench/idle.sh [SECONDS] [ROUNDS]     (needs a display; the test build at build/bin/tolvane-webdriver)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
rounds=${2:-3}
work=$(mktemp -d)
trap 'sleep 1; rm -rf "$work" 2>/dev/null || true' EXIT
export NO_AT_BRIDGE=1 TOLVANE_RELEASES=http://127.0.0.1:9

cc -O2 -o "$work/bare-host" bench/bare-host.c $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
ticks_per_s=$(getconf CLK_TCK)

tree() {  # a process and all its descendants
  echo "$1"
  local c
  for c in $(pgrep -P "$1" 2>/dev/null); do tree "$c"; done
}

# User and system time of the tree, in clock ticks, with that of the children each has reaped, so
# that a child which ends during the measure (an engine asked its version) still counts.
cpu_ticks() {
  local total=0 pid t
  for pid in $(tree "$1"); do
    # after the command's closing parenthesis: utime, stime, cutime, cstime are fields 12 to 15
    t=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | awk '{print $12 + $13 + $14 + $15}') || t=0
    total=$((total + ${t:-0}))
  done
  echo "$total"
}

# Starts "$@" in a home of its own, waits for its page, settles, and gives the CPU ms it used
# over the idle seconds.
measure() {
  local home="$work/home-$RANDOM$RANDOM" out="$work/out"
  mkdir -p "$home/data/tolvane"
  [ -n "$kept" ] && node bench/lib/kept-list.mjs 2000 > "$home/data/tolvane/downloads.json"
  : > "$out"
  HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config "$@" > "$out" 2>/dev/null &
  local pid=$! deadline=$((SECONDS + 60))
  until grep -q page-loaded "$out"; do
    [ $SECONDS -lt $deadline ] || { kill $pid; echo "no page-loaded line from $1" >&2; exit 1; }
    sleep 0.05
  done
  sleep 5
  local before after
  before=$(cpu_ticks $pid)
  sleep "$seconds"
  after=$(cpu_ticks $pid)
  kill $pid; wait $pid 2>/dev/null || true
  echo $(((after - before) * 1000 / ticks_per_s))
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

: > "$work/app"; : > "$work/bare"
for i in $(seq "$rounds"); do
  for who in $([ $((i % 2)) = 1 ] && echo "app bare" || echo "bare app"); do
    if [ "$who" = app ]; then
      kept=1 measure build/bin/tolvane-webdriver >> "$work/app"
    else
      kept='' measure "$work/bare-host" --set hardware-acceleration-policy=never "$PWD/src/index.html" >> "$work/bare"
    fi
  done
done
app_ms=$(median < "$work/app")
bare_ms=$(median < "$work/bare")
echo "application with 2,000 kept cards, CPU ms over $seconds idle s: $(tr '\n' ' ' < "$work/app")"
echo "bare file-URL host, same page, CPU ms over $seconds idle s: $(tr '\n' ' ' < "$work/bare")"
# A bare host that used no measurable time counts as one tick, so that the ratio stays a number.
awk -v a="$app_ms" -v b="$bare_ms" -v tick=$((1000 / ticks_per_s)) 'BEGIN {
  if (b < tick) b = tick
  printf "idle CPU ratio application / bare host (median of %s): %.2f (target at most 1.5)\n", '"$rounds"', a / b }'
