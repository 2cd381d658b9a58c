#!/bin/sh
# Makes test videos for the player host: a moving test pattern with a tone, as
# VP9 + Opus WebM, one file <ID>.webm per id in OUT_DIR.
#
#   web/make-test-videos.sh [--seconds N] OUT_DIR ID...
#
# Each ID must be a video id (exactly 11 of A-Z a-z 0-9 _ -). Existing files are kept.
set -eu

seconds=10
if [ "${1-}" = "--seconds" ]; then
  seconds=${2-}
  shift 2
fi
case $seconds in
  ''|*[!0-9]*) echo "$0: --seconds wants a whole number" >&2; exit 2 ;;
esac
if [ $# -lt 2 ]; then
  echo "usage: $0 [--seconds N] OUT_DIR ID..." >&2
  exit 2
fi
out=$1
shift
command -v ffmpeg >/dev/null || { echo "$0: ffmpeg is missing (Debian: ffmpeg)" >&2; exit 1; }
mkdir -p -- "$out"

freq=330
for id in "$@"; do
  if ! printf '%s' "$id" | grep -Eqx '[A-Za-z0-9_-]{11}'; then
    echo "$0: \"$id\" is not a video id (exactly 11 of A-Z a-z 0-9 _ -)" >&2
    exit 2
  fi
  file="$out/$id.webm"
  if [ -s "$file" ]; then continue; fi
  # Each id gets its own tone, so two videos are told apart by ear as well.
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=640x360:rate=30" \
    -f lavfi -i "sine=frequency=$freq:sample_rate=48000" \
    -t "$seconds" -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 500k -g 30 \
    -c:a libopus -b:a 64k -shortest "$file.part.webm"
  mv -f -- "$file.part.webm" "$file"
  freq=$((freq + 110))
done
echo "videos in $out"
