#!/usr/bin/env bash
# Wall time of one fixture download through tolvane-cli against yt-dlp alone with the identical
# argument list, alternated over PAIRS pairs (default 5); prints the median ratio last.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${TOLVANE_BUILD:-build}
pairs=${1:-5}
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
ratios=()
for i in $(seq "$pairs"); do
  mkdir -p "$work/a$i" "$work/b$i"
  start=$(now)
  "$build/bin/tolvane-cli" start_download "{\"options\":{\"id\":\"b$i\",\"url\":\"$url\",\"output_dir\":\"$work/a$i\",\"mode\":\"video\",\"quality\":\"720\",\"format\":\"mp4\",\"subtitles\":false,\"embed_thumbnail\":false,\"playlist\":false}}" >/dev/null
  cli=$(awk "BEGIN {print $(now) - $start}")
  start=$(now)
  "$engine" --ignore-config --no-color --no-warnings --encoding utf-8 --ffmpeg-location "$ffmpeg_dir" \
    --newline --no-mtime -N 4 --windows-filenames --progress-template "$template" \
    -P "$work/b$i" -o '%(title)s [%(id)s].%(ext)s' --no-playlist \
    -f 'bv*[height<=?720]+ba/b[height<=?720]' --merge-output-format mp4 -- "$url" >/dev/null 2>&1
  alone=$(awk "BEGIN {print $(now) - $start}")
  ratio=$(awk "BEGIN {print $cli / $alone}")
  ratios+=("$ratio")
  printf 'pair %d: tolvane-cli %.3f s, yt-dlp alone %.3f s, ratio %.3f\n' "$i" "$cli" "$alone" "$ratio"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
printf 'median ratio tolvane-cli / yt-dlp: %.3f (target <= 1.02)\n' "$median"
