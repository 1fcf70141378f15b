#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test the tool.
#   setup.sh                        the packages
#   setup.sh --with-windows-tool    the packages, then the static Qt for Windows when it is not
#                                   cached yet (scripts/build-qt-windows.sh: once per machine)
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev libgl-dev
  zlib1g-dev libzip-dev zipcmp zipmerge ziptool zip unzip
  libgtest-dev libssl-dev openssl
  fonts-noto-cjk
  g++-mingw-w64-x86-64 libz-mingw-w64-dev googletest
  wine wine64 xvfb xdotool
  nginx-light
  clang libclang-rt-14-dev
  dpkg-dev qt6-translations-l10n libcurl4-openssl-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "${1:-}" = "--with-windows-tool" ]; then
  bash "$(dirname "$0")/build-qt-windows.sh" >/dev/null
fi
