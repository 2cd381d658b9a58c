#!/usr/bin/env bash
# The main job on a new Debian machine: installs what is needed, builds, runs the
# host's self-test on the real engine (Chromium), prints tv-test.json and turns the
# last frame into a PNG.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh main
# Only what the self-test runs: the host, its engine and tv-owner (for the PNG).
cmake -S . -B build -G Ninja -DTV_BUILD_TESTS=OFF
cmake --build build -j"$(nproc)" --target tv-host tv_engine_chromium tv-owner

bin="$PWD/build/bin"
rm -f "$bin/tv-test.json" "$bin/tv-test.bgra"
name="tv-selftest-$$"
echo "Running tv-host --test for about 10 seconds..."
set +e
"$bin/tv-host" --test "--mapping=$name" "--mutex=$name-mutex"
code=$?
set -e
echo "tv-host exit code: $code"
if [ ! -f "$bin/tv-test.json" ]; then
  echo "tv-test.json was not written" >&2
  exit 1
fi
echo "tv-test.json: $(cat "$bin/tv-test.json")"
"$bin/tv-owner" png "$bin/tv-test.bgra" "$PWD/build/tv-test.png"
echo "Last frame as PNG: $PWD/build/tv-test.png"
echo "Event log: $bin/zarv-tv-host.log"
