#!/bin/sh
# Regenerates the application icons from logo.svg (the icon sources of the package).
# Needs rsvg-convert (Debian librsvg2-bin) and python3.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for size in 16 24 32 48 64 128 256 512 1024; do
  rsvg-convert --width "$size" --height "$size" --format png logo.svg --output "$tmp/$size.png"
done

cp "$tmp/32.png" 32x32.png
cp "$tmp/128.png" 128x128.png
cp "$tmp/256.png" 128x128@2x.png
python3 make_containers.py ico icon.ico "$tmp/16.png" "$tmp/24.png" "$tmp/32.png" "$tmp/48.png" "$tmp/64.png" "$tmp/256.png"
python3 make_containers.py icns icon.icns "$tmp/16.png" "$tmp/32.png" "$tmp/64.png" "$tmp/128.png" "$tmp/256.png" "$tmp/512.png" "$tmp/1024.png"
echo "icons written to $(pwd)"
