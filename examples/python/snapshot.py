"""A small owner in Python: starts the installed TV host, waits for a frame (and, with a
video id, for the video to play), writes it as a PNG and closes the host.

    python3 snapshot.py OUT.png [VIDEO_ID [HOST]]
"""

import sys
import time

import tvowner
from tvowner import PlayerState


def main(argv):
    if not 2 <= len(argv) <= 4:
        print("usage: snapshot.py OUT.png [VIDEO_ID [HOST]]", file=sys.stderr)
        return 2
    out = argv[1]
    video = argv[2] if len(argv) > 2 else None
    host = argv[3] if len(argv) > 3 else None
    try:
        with tvowner.Owner(video, host_path=host) as tv:
            frame = tv.wait_frame(last_count=0, timeout=30)
            deadline = time.monotonic() + 30
            while video and frame and tv.player_state not in (PlayerState.PLAYING,
                                                              PlayerState.FAILED):
                if time.monotonic() > deadline:
                    break
                frame = tv.wait_frame(frame.count, timeout=0.1) or frame
            if frame and tv.player_state == PlayerState.PLAYING:
                frame = tv.wait_frame(frame.count, timeout=5) or frame
            if frame is None:
                print("snapshot.py: the host gave no frame", file=sys.stderr)
                return 1
            tvowner.write_png(out, frame)
            print("frame %d written to %s (state %s)" % (frame.count, out, tv.player_state.name))
    except tvowner.TvOwnerError as e:
        print("snapshot.py: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
