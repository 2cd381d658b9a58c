#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test (unit, platform,
# integration against the scripted engine, end to end on real Chromium).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh main tests
bash scripts/build.sh -DTV_BUILD_TESTS=ON
ctest --test-dir build --output-on-failure -j2 --timeout 900
