#!/usr/bin/env bash
# The native suite under AddressSanitizer with UndefinedBehaviorSanitizer, then under
# ThreadSanitizer (presets asan and tsan; both without the window, which the e2e tests cover).
#   scripts/test-sanitizers.sh [asan|tsan]...     (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(asan tsan)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$PWD/native/tests/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/native/tests/tsan-suppressions.txt"
# GLib's slice allocator hands memory between threads in ways ThreadSanitizer cannot follow.
export G_SLICE=always-malloc
for preset in "${presets[@]}"; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j2
  # The real-engine test measures yt-dlp more than our code and takes minutes under a sanitizer;
  # the plain build runs it.
  ctest --preset "$preset" -j2 -E '^engine_real_yt_dlp$'
done
