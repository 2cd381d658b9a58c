#!/bin/sh
# Makes test videos for the player host: a moving test pattern with a tone, as
# VP9 + Opus WebM, one file <ID>.webm per id in OUT_DIR.
#
#   web/make-test-videos.sh [--seconds N] [--flash-beeps] OUT_DIR ID...
#
# With --flash-beeps a video is black with a white picture and a 1 kHz beep of the same
# length (66 ms) at 0.5 s past every second instead: picture and sound of one instant,
# to tell how far apart they arrive. Between the beeps a quiet 300 Hz hum never falls
# silent, so silence a player puts in while it waits for data is told from the video's
# own sound, and the video's timeline can be counted in the samples.
#
# Each ID must be a video id (exactly 11 of A-Z a-z 0-9 _ -). Existing files are kept.
set -eu

seconds=10
flash_beeps=no
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=${2-}; shift 2 ;;
    --flash-beeps) flash_beeps=yes; shift ;;
    *) break ;;
  esac
done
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
  if [ "$flash_beeps" = yes ]; then
    span="between(mod(t,1),0.5,0.566)"
    ffmpeg -nostdin -hide_banner -loglevel error -y \
      -f lavfi -i "color=c=black:s=640x360:r=30:d=$seconds,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='$span'" \
      -f lavfi -i "aevalsrc='if($span,0.8*sin(2*PI*1000*t),0.05*sin(2*PI*300*t))':s=48000:d=$seconds" \
      -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 300k -g 30 \
      -c:a libopus -b:a 64k -shortest "$file.part.webm"
  else
    # Each id gets its own tone, so two videos are told apart by ear as well.
    ffmpeg -nostdin -hide_banner -loglevel error -y \
      -f lavfi -i "testsrc2=size=640x360:rate=30" \
      -f lavfi -i "sine=frequency=$freq:sample_rate=48000" \
      -t "$seconds" -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 500k -g 30 \
      -c:a libopus -b:a 64k -shortest "$file.part.webm"
  fi
  mv -f -- "$file.part.webm" "$file"
  freq=$((freq + 110))
done
echo "videos in $out"
