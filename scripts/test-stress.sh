#!/usr/bin/env bash
# Stress with the real engine on the throttled fixture: through tolvane-cli (tests/stress/), one
# process a job, and in one host (native/tests/stress/downloads_test.cpp). The regular run is
# 40 jobs × 3 rounds; TOLVANE_STRESS_FULL=1 runs the full 200 jobs × 10 rounds.
set -euo pipefail
cd "$(dirname "$0")/.."
node --test --test-concurrency=1 tests/stress/
# The same in one host, as the window runs its jobs: its own descriptors, threads and memory.
build/bin/engine_stress_test
