/* A small owner: starts the installed TV host, waits for a frame (and, with a video
 * id, for the video to play), writes the frame as a PNG and closes the host.
 *
 *   tv-snapshot OUT.png [VIDEO_ID [HOST]]
 *
 * Without HOST the owner library starts the host where the package installed it. */
#include <stdint.h>
#include <stdio.h>
#include <tv_owner.h>

static uint8_t pixels[TV_OWNER_FRAME_BYTES];

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    fprintf(stderr, "usage: tv-snapshot OUT.png [VIDEO_ID [HOST]]\n");
    return 2;
  }
  char err[512];
  if (TV_OWNER_CHECK_VERSION(err, sizeof err) != TV_OWNER_OK) {
    fprintf(stderr, "tv-snapshot: %s\n", err);
    return 1;
  }
  tv_owner_config cfg;
  tv_owner_config_init(&cfg);
  cfg.video_id = argc > 2 ? argv[2] : NULL;
  cfg.host_path = argc > 3 ? argv[3] : NULL;
  tv_owner_t* tv = tv_owner_create(&cfg, err, sizeof err);
  if (!tv) {
    fprintf(stderr, "tv-snapshot: %s\n", err);
    return 1;
  }
  uint32_t count = 0;
  tv_owner_result r = tv_owner_wait_frame(tv, count, 30000, pixels, sizeof pixels, &count);
  /* A video's first frames may come before it plays: wait for Playing, then a newer frame. */
  for (int i = 0; r == TV_OWNER_OK && cfg.video_id && i < 300; ++i) {
    int state = tv_owner_player_state(tv);
    if (state == TV_PLAYER_FAILED) break;
    r = tv_owner_wait_frame(tv, count, 100, pixels, sizeof pixels, &count);
    if (r == TV_OWNER_TIMEOUT) r = TV_OWNER_OK;
    if (state == TV_PLAYER_PLAYING && r == TV_OWNER_OK) break;
  }
  int ok = r == TV_OWNER_OK && count > 0 &&
           tv_owner_write_png(argv[1], pixels, sizeof pixels, err, sizeof err);
  int state = tv_owner_player_state(tv);
  tv_owner_destroy(tv); /* closes the host in order and removes the names */
  if (!ok) {
    fprintf(stderr, "tv-snapshot: no frame written (state %s): %s\n", tv_owner_state_name(state),
            r == TV_OWNER_OK ? err : "the host gave no frame");
    return 1;
  }
  printf("frame %u written to %s (state %s)\n", count, argv[1], tv_owner_state_name(state));
  return 0;
}
