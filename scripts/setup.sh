#!/usr/bin/env bash
# Installs what building and testing need, on Debian 12, and nothing when it is all there.
#   scripts/setup.sh app    what building and running the application needs
#   scripts/setup.sh test   everything the test command uses
set -euo pipefail
cd "$(dirname "$0")/.."

app_packages=(
  build-essential cmake ninja-build ccache pkg-config brotli
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev nlohmann-json3-dev libx11-dev libxtst-dev
  libcurl4-openssl-dev libarchive-dev libssl-dev
  yt-dlp ffmpeg
)
test_packages=(
  libgtest-dev xvfb xauth x11-utils xdotool xclip dbus-daemon dbus-x11 imagemagick webkit2gtk-driver chromium chromium-driver
  fonts-noto-cjk fonts-noto-color-emoji nodejs npm
  clang-16 libclang-rt-16-dev clang-format-16 clang-tidy-16
  wine64 nsis
  librsvg2-bin python3 python3-gi gir1.2-gtk-3.0 desktop-file-utils gnupg
)

# The Windows build's own list is shared with its workflow.
mapfile -t windows_packages < <(grep -v '^[[:space:]]*\(#\|$\)' scripts/packages/windows-build)

wanted=("${app_packages[@]}")
[ "${1:-app}" = test ] && wanted+=("${test_packages[@]}" "${windows_packages[@]}")

missing=()
for p in "${wanted[@]}"; do
  # node and npm may come from elsewhere than Debian's packages; what counts is that they run.
  case "$p" in nodejs) command -v node >/dev/null && continue ;; npm) command -v npm >/dev/null && continue ;; esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "${1:-app}" = test ]; then
  # npm ci only when the lock file changed since the last install.
  stamp=node_modules/.tolvane-lock
  if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
    npm ci --no-audit --no-fund --loglevel=error
    cp package-lock.json "$stamp"
  fi
fi
