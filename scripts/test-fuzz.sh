#!/usr/bin/env bash
# A short run of every libFuzzer target from its committed seed corpus: no crash, leak or hang.
#   scripts/test-fuzz.sh [SECONDS_EACH]      (default 20; TOLVANE_FUZZ_SECONDS also sets it)
# New inputs found go to build/fuzz/corpus/, never into the committed seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-${TOLVANE_FUZZ_SECONDS:-20}}"
native/fuzz/build.sh build/fuzz
passed=0 failed=0
for seeds in native/fuzz/corpus/*/; do
  target="$(basename "$seeds")"
  work="build/fuzz/corpus/$target"
  mkdir -p "$work" build/fuzz/crashes
  echo "== $target (${seeds%/}, ${seconds}s)"
  # -timeout: one input taking 10 s is a hang; -rss_limit_mb: a leak that grows without bound.
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     "build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
       -print_final_stats=0 -artifact_prefix="build/fuzz/crashes/$target-" "$work" "$seeds" \
       > "build/fuzz/$target.log" 2>&1; then
    passed=$((passed + 1)); tail -n 1 "build/fuzz/$target.log"
  else
    failed=$((failed + 1)); tail -n 40 "build/fuzz/$target.log"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
