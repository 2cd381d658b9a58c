#!/usr/bin/env bash
# Plays a first video on this machine: makes a test certificate authority, a server
# certificate and a test video in a temporary folder, starts the local player host
# (web/server.js) on the address the build shows pages from, and shows the video in
# tv-owner view. Without a display (or with --no-window) it plays the video for a few
# seconds with tv-owner play and writes the last frame as a PNG instead. Everything
# it made is removed when it ends, however it ends (the PNG excepted).
#
#   bash scripts/demo.sh [--no-window] [--png FILE]
#
# It uses the build in build/ (TV_BUILD_DIR names another), which the README's first
# command (bash scripts/selftest.sh) makes, and the tools of scripts/setup-debian.sh:
# node, openssl, certutil (libnss3-tools) and ffmpeg.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TV_BUILD_DIR:-$root/build}"
video=firstVideo1
seconds=5

usage() {
  echo "usage: bash scripts/demo.sh [--no-window] [--png FILE]" >&2
  exit 2
}
window=auto
png=""
while [ $# -gt 0 ]; do
  case $1 in
    --no-window) window=no ;;
    --png)
      [ $# -ge 2 ] && [ -n "$2" ] || usage
      png=$2
      shift
      ;;
    -h | --help)
      sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *) usage ;;
  esac
  shift
done

say() { echo "demo: $*" >&2; }
fail() {
  say "$*"
  exit 1
}

# The README's first command installs and builds only what the self-test needs: what
# the demo needs beyond it (the player host's tools, SDL2 for the window) is installed
# and built here the first time, and nothing is done when it is all there already.
missing_tools=""
for tool in node openssl certutil ffmpeg; do
  command -v "$tool" > /dev/null || missing_tools="$missing_tools $tool"
done
if [ -n "$missing_tools" ] || ! pkg-config --exists sdl2 2> /dev/null; then
  say "installing what the demo needs beyond the self-test (scripts/setup-debian.sh demo)"
  bash "$root/scripts/setup-debian.sh" main demo
fi
if [ "$build" = "$root/build" ] &&
  { [ ! -x "$build/bin/tv-owner" ] || grep -q '^SDL2_DIR:PATH=.*NOTFOUND' "$build/CMakeCache.txt" 2> /dev/null; }; then
  say "building the host, its engine and tv-owner with its window in $build"
  # A build of its own has no tests (as the self-test's); a build that exists keeps its settings.
  tests_off=()
  [ -f "$build/CMakeCache.txt" ] || tests_off=(-DTV_BUILD_TESTS=OFF)
  cmake -S "$root" -B "$build" -G Ninja "${tests_off[@]}" > /dev/null
  cmake --build "$build" -j"$(nproc)" --target tv-host tv_engine_chromium tv-owner > /dev/null
fi

# What the build needs to be there, and what it shows pages from.
for file in tv-owner tv-host libcef.so; do
  [ -x "$build/bin/$file" ] || [ -f "$build/bin/$file" ] ||
    fail "there is no $build/bin/$file; bash scripts/selftest.sh builds it (TV_BUILD_DIR names another build)."
done
player_host=$(sed -n 's/^TV_PLAYER_HOST:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
player_host=${player_host:-localhost:8443}
case $player_host in
  localhost:* | 127.0.0.1:* | localhost | 127.0.0.1) ;;
  *) fail "this build shows pages from $player_host, not from this machine; the demo needs a build with TV_PLAYER_HOST=localhost:PORT (the default is localhost:8443)." ;;
esac
port=443
case $player_host in *:*) port=${player_host##*:} ;; esac
for tool in node:nodejs openssl:openssl certutil:libnss3-tools ffmpeg:ffmpeg; do
  command -v "${tool%%:*}" > /dev/null ||
    fail "${tool%%:*} is missing (Debian package ${tool##*:}); bash scripts/setup-debian.sh installs it."
done
if [ "$window" = auto ]; then
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then window=yes; else window=no; fi
fi
if [ "$window" = no ] && [ -z "$png" ]; then png="$build/tv-demo.png"; fi
if [ -n "$png" ]; then
  case $png in /*) ;; *) png="$PWD/$png" ;; esac
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tv-demo-XXXXXX")
owner_pid=""
server_pid=""

# Waits up to `seconds` for the process to end.
wait_for_end() {
  local pid=$1 seconds=$2
  for _ in $(seq $((seconds * 10))); do
    kill -0 "$pid" 2> /dev/null || return 0
    sleep 0.1
  done
  return 1
}

# Runs however the script ends: the owner closes its host in order, the player host
# stops, a host whose owner was killed is given the time to close on its own, and
# then what is left goes: the owner's objects (tv-owner clean) and the folder.
cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  if [ -n "$owner_pid" ] && kill -0 "$owner_pid" 2> /dev/null; then
    kill -TERM "$owner_pid" 2> /dev/null || true
    wait_for_end "$owner_pid" 20 || kill -KILL "$owner_pid" 2> /dev/null || true
  fi
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2> /dev/null; then
    kill -TERM "$server_pid" 2> /dev/null || true
    wait_for_end "$server_pid" 5 || kill -KILL "$server_pid" 2> /dev/null || true
  fi
  # A host sees its owner end and closes within seconds; only a host of this folder
  # is waited for (and ended if it will not).
  for proc in /proc/[0-9]*; do
    if [ "$(readlink "$proc/exe" 2> /dev/null)" = "$tmp/bin/tv-host" ]; then
      wait_for_end "${proc#/proc/}" 15 || kill -KILL "${proc#/proc/}" 2> /dev/null || true
    fi
  done
  if [ -x "$tmp/bin/tv-owner" ]; then "$tmp/bin/tv-owner" clean > /dev/null 2>&1 || true; fi
  rm -rf -- "$tmp"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The programs run from the folder, so the host's event log is written there too.
say "making a test certificate authority, a certificate and a test video in $tmp"
mkdir -p "$tmp/bin"
cp "$build/bin/tv-owner" "$build/bin/tv-host" "$build/bin/libcef.so" "$tmp/bin/"
sh "$root/web/make-certs.sh" "$tmp/certs" "$tmp/home" > /dev/null
sh "$root/web/make-test-videos.sh" --seconds 20 "$tmp/videos" "$video" > /dev/null

say "starting the local player host on $player_host (web/server.js)"
node "$root/web/server.js" --cert "$tmp/certs/server.pem" --key "$tmp/certs/server.key" \
  --videos "$tmp/videos" --port "$port" --ready-file "$tmp/server.ready" \
  > "$tmp/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 150); do
  [ -s "$tmp/server.ready" ] && break
  kill -0 "$server_pid" 2> /dev/null || break
  sleep 0.1
done
if [ ! -s "$tmp/server.ready" ]; then
  set +e
  wait "$server_pid"
  code=$?
  set -e
  server_pid=""
  cat "$tmp/server.log" >&2
  if [ "$code" -eq 3 ]; then
    fail "port $port is taken by another program (an earlier player host?); stop it and run the demo again."
  fi
  fail "the player host did not start."
fi

# The host's HOME trusts the test CA. Its temporary folder (where the browser's cache
# goes, and Chromium's sound client makes a folder when there is no XDG_RUNTIME_DIR)
# lies in this folder too.
mkdir -m 700 "$tmp/run"
host_env=(--host-env "HOME=$tmp/home" --host-env "TMPDIR=$tmp/run")
# tv-owner runs in the background so that this script can take a signal while it
# runs, and pass it on.
if [ "$window" = yes ]; then
  say "showing video $video in tv-owner view: M mutes, L switches the language, Esc or Q quits"
  "$tmp/bin/tv-owner" view --video "$video" "${host_env[@]}" &
else
  say "no window: playing $seconds s of video $video with tv-owner play"
  # The seconds count from when the video plays, however long the start takes; the
  # run gives up after five minutes.
  "$tmp/bin/tv-owner" play --video "$video" --playing-seconds "$seconds" --seconds 300 \
    --snapshot "$png" "${host_env[@]}" &
fi
owner_pid=$!
set +e
wait "$owner_pid"
code=$?
set -e
owner_pid=""
if [ "$code" -ne 0 ]; then
  say "tv-owner ended with $code; the host's event log said:"
  tail -n 20 "$tmp/bin/zarv-tv-host.log" >&2 2> /dev/null || true
  if [ "$window" = yes ]; then say "bash scripts/demo.sh --no-window plays without a window."; fi
  exit "$code"
fi
if [ "$window" = no ]; then say "the last frame is in $png"; fi
say "done; everything made in $tmp is removed."
