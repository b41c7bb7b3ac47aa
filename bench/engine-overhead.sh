#!/usr/bin/env bash
# Wall time of one fixture download through tolvane-cli against yt-dlp alone with the identical
# argument list, alternated over PAIRS pairs (default 11) after one untimed run of each; prints the
# median ratio last.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${TOLVANE_BUILD:-build}
pairs=${1:-11}
cmake --build "$build" --target tolvane-cli >/dev/null
fixtures=${TOLVANE_FIXTURES:-$root/$build/fixtures}
tests/fixtures/make-media.sh "$fixtures"

work=$(mktemp -d)
python3 tests/fixtures/serve.py "$fixtures" >"$work/port" &
server=$!
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
url="http://127.0.0.1:$(head -1 "$work/port")/hls/master.m3u8"

engine=$(command -v yt-dlp)
ffmpeg_dir=$(dirname "$(command -v ffmpeg)")
template='PROG|%(progress.downloaded_bytes)s|%(progress.total_bytes)s|%(progress.total_bytes_estimate)s|%(progress.speed)s|%(progress.eta)s'

now() { date +%s.%N; }
through_cli() {
  "$build/bin/tolvane-cli" start_download "{\"options\":{\"id\":\"b\",\"url\":\"$url\",\"output_dir\":\"$1\",\"mode\":\"video\",\"quality\":\"720\",\"format\":\"mp4\",\"subtitles\":false,\"embed_thumbnail\":false,\"playlist\":false}}" >/dev/null
}
alone() {
  "$engine" --ignore-config --no-color --no-warnings --encoding utf-8 --ffmpeg-location "$ffmpeg_dir" \
    --newline --no-mtime -N 4 --windows-filenames --progress-template "$template" \
    -P "$1" -o '%(title)s [%(id)s].%(ext)s' --no-playlist \
    -f 'bv*[height<=?720]+ba/b[height<=?720]' --merge-output-format mp4 -- "$url" >/dev/null 2>&1
}
timed() {
  local start
  start=$(now)
  "$@"
  awk "BEGIN {print $(now) - $start}"
}

# One untimed run of each first: the first start of the engine reads its files from disk.
through_cli "$work/warm-a"
alone "$work/warm-b"
ratios=()
for i in $(seq "$pairs"); do
  mkdir -p "$work/a$i" "$work/b$i"
  # Who goes first alternates, so that a drift of the machine falls on both sides alike.
  if [ $((i % 2)) -eq 1 ]; then
    cli=$(timed through_cli "$work/a$i"); by_hand=$(timed alone "$work/b$i")
  else
    by_hand=$(timed alone "$work/b$i"); cli=$(timed through_cli "$work/a$i")
  fi
  ratio=$(awk "BEGIN {print $cli / $by_hand}")
  ratios+=("$ratio")
  printf 'pair %d: tolvane-cli %.3f s, yt-dlp alone %.3f s, ratio %.3f\n' "$i" "$cli" "$by_hand" "$ratio"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
printf 'median ratio tolvane-cli / yt-dlp: %.3f (target <= 1.02)\n' "$median"
