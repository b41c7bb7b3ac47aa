#!/usr/bin/env bash
# Bytes and flushes to the disk that the kept list costs during one download: the same download
# (the fake engine, ten progress lines a second) with an empty list and with 2,000 kept records,
# both at once so that the machine's load touches them alike. Flushes and whole writes (renames)
# are counted by strace; bytes by the process's own count of what it wrote.
#   bench/kept-writes.sh [SECONDS]      (default 60; needs the default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TOLVANE_BUILD:-build}
seconds=${1:-60}
cmake --build "$build" --target kept_writes_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {  # NAME RECORDS
  strace -f -qq -c -o "$work/$1.strace" -e trace=fsync,fdatasync,rename,renameat,renameat2 \
    "$build/bin/kept_writes_bench" "$seconds" "$2" "$work/$1" > "$work/$1.out"
}
run empty 0 &
empty=$!
run kept 2000 &
kept=$!
wait $empty
wait $kept

calls() {  # FILE SYSCALL...: how many times they were called
  local file=$1; shift
  local total=0 n
  for name in "$@"; do
    n=$(awk -v s="$name" '$NF == s {print ($4 ~ /^[0-9]+$/) ? $4 : $3}' "$file")
    total=$((total + ${n:-0}))
  done
  echo "$total"
}
for who in empty kept; do
  read -r _ bytes _ list < "$work/$who.out"
  declare "${who}_bytes=$bytes" "${who}_list=$list"
  declare "${who}_syncs=$(calls "$work/$who.strace" fsync fdatasync)"
  declare "${who}_whole=$(calls "$work/$who.strace" rename renameat renameat2)"
done
echo "empty list: ${empty_bytes} bytes, ${empty_syncs} flushes, ${empty_whole} whole writes (list ${empty_list} bytes)"
echo "2,000 records: ${kept_bytes} bytes, ${kept_syncs} flushes, ${kept_whole} whole writes (list ${kept_list} bytes)"
awk -v a="$kept_bytes" -v b="$empty_bytes" -v w="$kept_whole" -v s="$seconds" 'BEGIN {
  printf "bytes ratio 2,000 records / empty list: %.2f (target at most 1.5)\n", a / b
  printf "whole writes per 10 s with 2,000 records: %.2f (target below 1)\n", w * 10 / s
}'
awk -v a="$kept_syncs" -v b="$empty_syncs" 'BEGIN { printf "flushes ratio 2,000 records / empty list: %.2f (target at most 1.5)\n", a / b }'
