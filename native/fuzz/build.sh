#!/usr/bin/env bash
# Builds the libFuzzer targets with Debian's clang against the product's sources directly:
#   native/fuzz/build.sh [BUILD_DIR]      (default: build/fuzz at the top of the tree)
# Each target is one .cpp here; the sources it needs are listed below.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="${1:-$root/build/fuzz}"
src="$root/native/src"
mkdir -p "$out/obj"

# libstdc++ 12 offers std::expected only where __cpp_concepts says 202002; clang 16 implements what
# it needs (conditionally trivial special members) but still announces 201907, so the value is set
# here. Clang 14 lacks the feature itself.
cxx=""
for c in clang++-16 clang++-17 clang++-18; do
  if command -v "$c" >/dev/null; then cxx="$c"; break; fi
done
[ -n "$cxx" ] || { echo "no clang++ found (scripts/setup.sh test installs it)" >&2; exit 1; }
launcher=""
command -v ccache >/dev/null && launcher=ccache

flags=(-std=c++2b -g -O1 -fno-omit-frame-pointer -Wall -Wextra -Werror
       -fsanitize=address,undefined -fno-sanitize-recover=undefined -I"$src" -I"$here"
       -Wno-macro-redefined -D__cpp_concepts=202002L)

declare -A needs=(
  [progress_lines]="engine/lines.cpp text/utf8.cpp"
  [download_options]="engine/options.cpp base/json.cpp text/utf8.cpp"
  [video_info]="engine/video_info.cpp base/json.cpp engine/text.cpp text/json_escapes.cpp text/utf8.cpp"
  [last_error_line]="engine/text.cpp text/utf8.cpp"
  [address_cleanup]="desktop/address_grab.cpp text/utf8.cpp"
  [windows_quoting]="platform/win32/command_line.cpp"
  [openpgp]="engine/install/openpgp.cpp"
  [hand_over]="desktop/hand_over.cpp text/utf8.cpp"
)

compile() {  # source object extra-flags...
  local source="$1" object="$2"; shift 2
  if [ ! -f "$object" ] || [ "$source" -nt "$object" ] || [ "$here/build.sh" -nt "$object" ] ||
     [ -n "$(find "$src" "$here" -name '*.h' -newer "$object" -print -quit)" ]; then
    $launcher "$cxx" "${flags[@]}" "$@" -c "$source" -o "$object"
  fi
}

for t in "${!needs[@]}"; do
  objects=()
  for s in ${needs[$t]}; do
    o="$out/obj/$(echo "$s" | tr / _).o"
    compile "$src/$s" "$o" -fsanitize=fuzzer-no-link
    objects+=("$o")
  done
  compile "$here/$t.cpp" "$out/obj/fuzz_$t.o" -fsanitize=fuzzer
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "$out/obj/fuzz_$t.o" "${objects[@]}" -o "$out/$t"
  echo "built $out/$t"
done
