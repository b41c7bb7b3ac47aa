#!/usr/bin/env bash
# Fails when a native source does not match .clang-format. The formatter is Debian's clang-format
# of the same version as the fuzz build's clang, so that everyone formats alike:
#   scripts/check-format.sh          lists the files that differ and fails
#   scripts/check-format.sh --fix    formats them in place
set -euo pipefail
cd "$(dirname "$0")/.."
format=clang-format-16
command -v "$format" >/dev/null || { echo "$format is missing (scripts/setup.sh test installs it)" >&2; exit 1; }
mapfile -t files < <(git ls-files -- 'native/*.cpp' 'native/*.h' 'native/*.c' 'bench/*.cpp' 'bench/*.c')
if [ "${1:-}" = --fix ]; then
  "$format" -i "${files[@]}"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  "$format" "$f" | cmp -s - "$f" || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  printf 'not formatted (scripts/check-format.sh --fix mends them):\n' >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
