#!/usr/bin/env bash
# Installs the Debian 12 packages that a purpose needs (as root, or through sudo). Safe
# to run again: only what is missing is installed.
#
#   scripts/setup-debian.sh [PURPOSE...]      (no purpose: all of them)
#
# Purposes:
#   main       build the host, its Chromium engine and tv-owner, and run the self-test
#              (scripts/selftest.sh); the engine's own PulseAudio gives an owner the
#              page's sound when it asks for it
#   tests      the test suite on Linux, the bindings' tests (scripts/test-all.sh)
#   windows    the Windows cross-build and its tests under Wine (scripts/test-windows.sh)
#   bench      the benchmark (bench/), PulseAudio included for the sound figure
#   packaging  the packages, lintian, and the checks of the installed prefix
#              (scripts/test-packages.sh)
set -euo pipefail

declare -A purpose_packages
purpose_packages[main]="
  cmake ninja-build g++ pkg-config
  chromium xvfb
  libsimdjson-dev libspng-dev libstb-dev
  libxcb1-dev libxcb-shm0-dev libxcb-composite0-dev libxcb-damage0-dev libxcb-xfixes0-dev
  libxcb-randr0-dev
  libpulse-dev pulseaudio
"
# The first video (scripts/demo.sh) beyond the main job: the local player host with its
# certificates and test video, and SDL2 for tv-owner view's window.
purpose_packages[demo]="
  nodejs openssl libnss3-tools ffmpeg libsdl2-dev
"
# Beyond the main job: GoogleTest; clang for the sanitizer build, the fuzz targets and
# the format check; libpng to read PNGs back; SDL2 for tv-owner view with the X server,
# screenshots and key presses of its tests; the local player host with its certificate
# and test videos; process inspection; Python and Mono for the bindings' tests.
purpose_packages[tests]="
  libgtest-dev libgmock-dev clang clang-format libclang-rt-14-dev
  libpng-dev libsdl2-dev libx11-dev libxtst-dev
  nodejs openssl libnss3-tools ffmpeg
  procps
  python3 python3-pytest python3-numpy mono-mcs mono-runtime
"
# The mingw-w64 cross compiler (POSIX threads), Wine to run the programs, GoogleTest's
# source to build it for Windows, and the PNG header the owner library uses there too.
purpose_packages[windows]="
  cmake ninja-build libstb-dev
  g++-mingw-w64-x86-64-posix wine wine64 googletest
"
# The benchmark: its build and the player host are those of the main job and the tests;
# npm fetches its Playwright peers; PulseAudio gives Chromium a sound card to measure.
purpose_packages[bench]="
  nodejs npm openssl libnss3-tools ffmpeg procps
  pulseaudio pulseaudio-utils
"
# The packages: dpkg-shlibdeps and file (CPack's Debian dependencies), lintian, and a
# Python that installs the binding with pip, offline, into a virtual environment.
purpose_packages[packaging]="
  dpkg-dev file lintian
  python3-venv python3-pip python3-setuptools python3-wheel
"
all_purposes=(main demo tests windows bench packaging)

purposes=("$@")
if [ ${#purposes[@]} -eq 0 ]; then purposes=("${all_purposes[@]}"); fi
packages=()
for purpose in "${purposes[@]}"; do
  if [ -z "${purpose_packages[$purpose]+set}" ]; then
    echo "setup-debian.sh: \"$purpose\" is not a purpose; the purposes are: ${all_purposes[*]}." >&2
    exit 2
  fi
  # Word splitting of the list is wanted here.
  # shellcheck disable=SC2206
  packages+=(${purpose_packages[$purpose]})
done

sudo=""
if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi

# A machine may already have Node.js from elsewhere (NodeSource's nodejs carries its own
# npm and conflicts with Debian's npm package): a command that is already there counts as
# its package installed, so apt-get is never asked for a package that cannot go beside it.
declare -A command_of=([nodejs]=node [npm]=npm)
missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  if [ -n "${command_of[$p]+set}" ] && command -v "${command_of[$p]}" > /dev/null; then
    continue
  fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing for ${purposes[*]}: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
