#!/usr/bin/env bash
# Stress with the real engine on the throttled fixture (tests/stress/). The regular run is
# 40 jobs × 3 rounds; TOLVANE_STRESS_FULL=1 runs the full 200 jobs × 10 rounds.
set -euo pipefail
cd "$(dirname "$0")/.."
node --test --test-concurrency=1 tests/stress/
