#!/usr/bin/env bash
# Installs what building and testing the TV host needs on Debian 12 (as root, or
# through sudo). Safe to run again.
set -euo pipefail

packages=(
  # build and test
  cmake ninja-build g++ clang clang-format libclang-rt-14-dev pkg-config
  libgtest-dev libgmock-dev
  # the Chromium engine: the browser itself, the X server it draws on and the X
  # libraries that read its frames
  chromium libsimdjson-dev xvfb
  libxcb1-dev libxcb-shm0-dev libxcb-composite0-dev libxcb-damage0-dev libxcb-xfixes0-dev
  libxcb-randr0-dev
  # the engine's test harness saves frames as PNG
  libspng-dev
  # the owner tool's PNG snapshots (stb_image_write), libpng to read them back in tests,
  # and the window of tv-owner view with the X server, screenshots and key presses of
  # its tests
  libstb-dev libpng-dev libsdl2-dev libx11-dev libxtst-dev
  # the Windows build: the mingw-w64 cross compiler (POSIX threads), Wine to run the
  # programs, GoogleTest's source to build it for Windows
  g++-mingw-w64-x86-64-posix wine wine64 googletest
  # the local player host, its certificate, test videos
  nodejs openssl libnss3-tools ffmpeg
  # process inspection in the end-to-end tests
  procps
)

sudo=""
if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
