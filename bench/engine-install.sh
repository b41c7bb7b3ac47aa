#!/usr/bin/env bash
# Install throughput from the local release server: tolvane-cli install_engines of a SIZE_MIB
# (default 256) yt-dlp asset into a fresh managed folder, against curl fetching the same files
# (the checksum list, its signature and the asset, through the same redirect) followed by gpgv
# checking the signature and sha256sum checking the asset, alternated over PAIRS pairs (default 7)
# after one untimed run of each; prints the median throughput ratio last. The checksum list is
# signed with a throw-away key made by gpg for the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TOLVANE_BUILD:-build}
pairs=${1:-7}
size_mib=${2:-256}
cmake --build "$build" --target tolvane-cli >/dev/null

work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill $server 2>/dev/null; rm -rf "$work"' EXIT
release="$work/releases/yt-dlp/yt-dlp/2026.12.01"
mkdir -p "$release" "$work/empty-path"
echo 2026.12.01 > "$work/releases/yt-dlp/yt-dlp/latest"
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$release/yt-dlp_linux"
(cd "$release" && sha256sum yt-dlp_linux > SHA2-256SUMS)
bytes=$(stat -c %s "$release/yt-dlp_linux")
key=$(python3 tests/fixtures/release_key.py make "$work/keys")
keyring=$(python3 tests/fixtures/release_key.py make --binary "$work/keys")
python3 tests/fixtures/release_key.py sign "$work/keys" "$release/SHA2-256SUMS"

python3 tests/fixtures/release-server.py "$work/releases" >"$work/port" &
server=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
base="http://127.0.0.1:$(head -1 "$work/port")"

now() { date +%s.%N; }
# No engine is found through PATH, so the install runs no engine of its own to ask its version.
install() {
  rm -rf "$work/data"
  XDG_DATA_HOME="$work/data" TOLVANE_RELEASES="$base" TOLVANE_YTDLP_KEY="$key" \
    PATH="$work/empty-path" "$build/bin/tolvane-cli" install_engines '{"engines":["yt-dlp"]}' > "$work/install.log"
  grep -q '"outcome":"installed"' "$work/install.log"
}
with_curl() {
  rm -rf "$work/curl" && mkdir -p "$work/curl"
  for file in SHA2-256SUMS SHA2-256SUMS.sig yt-dlp_linux; do
    curl -sSfL -o "$work/curl/$file" "$base/yt-dlp/yt-dlp/releases/latest/download/$file"
  done
  GNUPGHOME="$work/keys/gnupg" gpgv --quiet --keyring "$keyring" \
    "$work/curl/SHA2-256SUMS.sig" "$work/curl/SHA2-256SUMS" 2>/dev/null
  (cd "$work/curl" && sha256sum --quiet -c SHA2-256SUMS)
}
timed() {
  local start
  start=$(now)
  "$@"
  awk "BEGIN {print $(now) - $start}"
}

# One untimed run of each first: the asset comes into the page cache for both alike.
install
with_curl
ratios=()
for i in $(seq "$pairs"); do
  # Who goes first alternates, so that a drift of the machine falls on both sides alike.
  if [ $((i % 2)) -eq 1 ]; then
    ours=$(timed install); theirs=$(timed with_curl)
  else
    theirs=$(timed with_curl); ours=$(timed install)
  fi
  ratio=$(awk "BEGIN {print $theirs / $ours}")
  ratios+=("$ratio")
  printf 'pair %d: install %.0f MB/s (%.3f s), curl + gpgv + sha256sum %.0f MB/s (%.3f s), ratio %.3f\n' \
    "$i" "$(awk "BEGIN {print $bytes / $ours / 1e6}")" "$ours" \
    "$(awk "BEGIN {print $bytes / $theirs / 1e6}")" "$theirs" "$ratio"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
printf 'median throughput ratio install / curl, verification included: %.3f (target >= 0.9)\n' "$median"
