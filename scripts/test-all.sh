#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test (unit, platform,
# integration against the scripted engine, end to end on real Chromium).
# --tests-only runs the tests of the build that is there, without installing or
# building (scripts/test-repeat.sh uses it for its later rounds).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" != "--tests-only" ]; then
  bash scripts/setup-debian.sh main tests
  bash scripts/build.sh -DTV_BUILD_TESTS=ON
fi
ctest --test-dir build --output-on-failure -j2 --timeout 900
