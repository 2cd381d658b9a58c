// tv-owner play: plays a video through the host beside this program and shows how it
// goes in a status line.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "platform/platform.h"
#include "session.h"
#include "tv_owner.h"

namespace plat = tv::platform;

namespace tvowner {

namespace {

// volatile sig_atomic_t is the type that standard C++ lets a signal handler write and the
// interrupted code read back.
volatile std::sig_atomic_t interrupted = 0;

// The handler does nothing but set the flag, since printing or closing the host is not allowed
// here. The loop in runPlay reads the flag after each wait and turns it into a close request.
void onInterrupt(int) { interrupted = 1; }

// The status line: rewritten in place on a terminal, a line per change of the
// player's state (or of its failure reason) elsewhere, so that a log stays readable.
class StatusLine {
 public:
  explicit StatusLine(bool terminal) : terminal_(terminal) {}

  void show(int state, bool ended, const std::string& reason, uint32_t frames, double fps,
            double seconds, uint32_t nowMs, bool force = false) {
    const bool changed = state != lastState_ || ended != lastEnded_ || reason != lastReason_;
    // An unchanged line is dropped in a log, and on a terminal redrawn at most every 250 ms: with
    // the last print at 1000, a call at 1100 returns and one at 1250 draws. The unsigned
    // difference stays right when the tick count wraps.
    if (!force && !changed && (!terminal_ || nowMs - lastPrintMs_ < 250)) return;
    lastPrintMs_ = nowMs;
    std::string text = std::string("state ") + tv_owner_state_name(state);
    if (ended) text += ", video ended";
    if (!reason.empty()) text += " (" + reason + ")";
    char figures[96];
    std::snprintf(figures, sizeof figures, "  frames %u  %.1f fps  %.1f s", frames, fps, seconds);
    if (terminal_) {
      std::string line = text + figures;
      // Spaces over what a longer previous line left behind.
      const size_t width = line.size();
      // If the previous line had 60 characters and this one has 52, 8 spaces are added. The width
      // kept for the next call is the 52 without padding, otherwise it could never shrink.
      if (line.size() < lastWidth_) line.append(lastWidth_ - line.size(), ' ');
      lastWidth_ = width;
      std::fprintf(stderr, "\r%s", line.c_str());
      std::fflush(stderr);
      pending_ = true;
    } else {
      std::fprintf(stderr, "%s%s\n", text.c_str(), figures);
      std::fflush(stderr);
    }
    lastState_ = state;
    lastEnded_ = ended;
    lastReason_ = reason;
  }

  // Ends a line rewritten in place before other messages follow.
  void finish() {
    if (pending_) std::fputc('\n', stderr);
    pending_ = false;
  }

 private:
  bool terminal_;
  bool pending_ = false;
  size_t lastWidth_ = 0;
  uint32_t lastPrintMs_ = 0;
  // Starts at -1 so that a first call with any other state counts as a change and prints, in a log
  // too.
  int lastState_ = -1;
  bool lastEnded_ = false;
  std::string lastReason_;
};

}  // namespace

int runPlay(const std::vector<std::string>& args) {
  Options o;
  const std::string problem = parseOptions(Command::Play, args, &o);
  if (!problem.empty()) {
    std::fprintf(stderr, "tv-owner: %s\n", problem.c_str());
    return EXIT_USAGE;
  }
  if (o.help) {
    std::fputs(commandHelp(Command::Play).c_str(), stdout);
    return EXIT_OK;
  }
  if (o.video.empty()) {
    std::fprintf(stderr, "tv-owner: play needs --video ID (tv-owner play --help).\n");
    return EXIT_USAGE;
  }
  if (const std::string bad = o.video.empty() ? "" : videoIdProblem(o.video); !bad.empty()) {
    std::fprintf(stderr, "tv-owner: %s\n", bad.c_str());
    return EXIT_USAGE;
  }
  // Checked before the session exists, so a bad path is reported at once and not after the video
  // has played.
  if (!o.snapshot.empty()) {
    const std::string notWritable = checkWritable(o.snapshot);
    if (!notWritable.empty()) {
      std::fprintf(stderr, "tv-owner: the snapshot file %s Nothing was started.\n",
                   notWritable.c_str());
      return EXIT_SETUP_FAILED;
    }
  }

  // Installed before the host is started: an interrupt during start-up then only sets the flag,
  // and the loop below closes the host in order.
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);

  // Taken before the session is made, so --seconds and the reported time to the first frame both
  // include the host's start-up.
  const uint32_t t0 = plat::tickCount();
  HostSession session(o);
  tv_owner_t* tv = session.owner();
  if (tv == nullptr) {
    std::fprintf(stderr, "tv-owner: %s\n", session.problem().c_str());
    return EXIT_SETUP_FAILED;
  }
  std::fprintf(stderr,
               "tv-owner: started %s (pid %u) for video %s from second %u in \"%s\"; block %s, "
               "mutex %s\n",
               session.hostPath().c_str(), tv_owner_host_pid(tv), o.video.c_str(), o.start,
               o.ro ? "ro" : "en", tv_owner_mapping_name(tv), tv_owner_mutex_name(tv));

  // Holds the last frame received, which lets the snapshot be written after the host has ended.
  std::vector<uint8_t> frame(TV_OWNER_FRAME_BYTES);
  bool haveFrame = false;
  uint32_t seen = 0;
  int64_t firstFrameMs = -1;
  int64_t playingSinceMs = -1;  // when the player first reported Playing
  FrameRate rate;
  StatusLine status(plat::standardErrorIsTerminal());
  bool closing = false;
  bool stayedFailed = false;
  bool videoEnded = false;
  bool wasInterrupted = false;
  bool endedOnItsOwn = false;
  uint32_t failedSinceMs = 0;
  bool failedNow = false;
  std::string reason;
  std::string lastHint;
  int exitCode = -1;

  auto seconds = [&] { return (plat::tickCount() - t0) / 1000.0; };
  for (;;) {
    uint32_t count = 0;
    const tv_owner_result r =
        tv_owner_wait_frame(tv, seen, 100, frame.data(), frame.size(), &count);
    const uint32_t now = plat::tickCount();
    if (r == TV_OWNER_OK) {
      seen = count;
      haveFrame = true;
      // This is a span since t0, while playingSinceMs below is an absolute tick. In both, -1 means
      // not yet, which is why they are wider than the 32-bit tick count.
      if (firstFrameMs < 0) firstFrameMs = now - t0;
    } else if (r == TV_OWNER_HOST_ENDED) {
      tv_owner_wait_exit(tv, 0, &exitCode);
      // An end that follows our own close request is expected; only one without it counts as the
      // host's own doing.
      endedOnItsOwn = !closing;
      break;
    } else if (r == TV_OWNER_LOCK_FAILED) {
      status.finish();
      std::fprintf(stderr, "tv-owner: the frame mutex could not be taken; the host seems stuck.\n");
    }
    rate.update(tv_owner_frame_count(tv), now);

    const int state = tv_owner_player_state(tv);
    if (state == TV_PLAYER_FAILED) {
      char text[512];
      reason = tv_owner_failure_reason(tv, text, sizeof text) ? text : "";
      // Only the step into Failed sets the time, so the grace period runs from the start of the
      // current failure. A failure at 2000 that recovers and returns at 6000 is given up at 11000,
      // not at 7000.
      if (!failedNow) failedSinceMs = now;
      failedNow = true;
    } else {
      failedNow = false;
      reason.clear();
    }
    // Set once and never reset, so --playing-seconds style limits count from the first Playing,
    // including later pauses or failures.
    if (state == TV_PLAYER_PLAYING && playingSinceMs < 0) playingSinceMs = now;
    const bool ended = tv_owner_video_ended(tv) != 0;
    status.show(state, ended, reason, tv_owner_frame_count(tv), rate.fps(), seconds(), now);
    // What to try, once per failed load, below the status line.
    int loadError = 0;
    char url[512];
    const std::string hint =
        state == TV_PLAYER_FAILED && tv_owner_load_error(tv, &loadError, url, sizeof url)
            ? loadFailureHint(loadError, url, o.hostEnv)
            : std::string();
    // Comparing with the last hint keeps a lasting failure from repeating it every turn. Recovery
    // makes the hint empty, which is stored too, so the same failure later prints again.
    if (hint != lastHint) {
      lastHint = hint;
      if (!hint.empty()) {
        status.finish();
        std::fprintf(stderr, "tv-owner: hint: %s\n", hint.c_str());
      }
    }

    // The first matching reason wins and decides the final message and exit status, with an
    // interrupt ahead of the rest. Once closing is set this block is skipped, so the close is
    // requested only once.
    if (!closing) {
      if (interrupted) {
        wasInterrupted = true;
        closing = true;
      } else if (o.seconds > 0 && now - t0 >= o.seconds * 1000u) {
        closing = true;
      } else if (o.playingSeconds > 0 && playingSinceMs >= 0 &&
                 now - static_cast<uint32_t>(playingSinceMs) >= o.playingSeconds * 1000u) {
        closing = true;
      } else if (failedNow && !o.keepGoing && now - failedSinceMs >= FAILED_GRACE_SECONDS * 1000) {
        stayedFailed = true;
        closing = true;
      } else if (ended && !o.stay) {
        videoEnded = true;
        closing = true;
      }
      if (closing) tv_owner_request_close(tv);
    }
    // The loop keeps taking frames and showing the status after the request, and polls here
    // without waiting until the host has exited and exitCode is filled.
    if (closing && tv_owner_wait_exit(tv, 0, &exitCode)) break;
  }
  const int finalState = tv_owner_player_state(tv);
  // Forced, because the closing figures would otherwise be dropped when the state has not changed
  // since the last print.
  status.show(finalState, tv_owner_video_ended(tv) != 0, reason, tv_owner_frame_count(tv),
              rate.fps(), seconds(), plat::tickCount(), true);
  status.finish();
  if (firstFrameMs >= 0) {
    std::fprintf(stderr, "tv-owner: first frame %.2f s after start\n", firstFrameMs / 1000.0);
  }

  // Snapshot trouble is kept, not returned at once, so that the session is still closed and a host
  // or player failure can take precedence over it.
  int snapshotStatus = EXIT_OK;
  if (!o.snapshot.empty()) {
    char err[512];
    if (!haveFrame) {
      std::fprintf(stderr, "tv-owner: no frame arrived, so no snapshot was written.\n");
      snapshotStatus = EXIT_PLAYER_FAILED;
    } else if (!tv_owner_write_png(o.snapshot.c_str(), frame.data(), frame.size(), err,
                                   sizeof err)) {
      std::fprintf(stderr, "tv-owner: %s\n", err);
      snapshotStatus = EXIT_SETUP_FAILED;
    } else {
      std::fprintf(stderr, "tv-owner: wrote the last frame (%u) to %s\n", seen, o.snapshot.c_str());
    }
  }
  // The report below works from values copied earlier and no longer uses tv.
  session.close();

  // A nonzero exit code outranks every other outcome, even an interrupt or a video that reached
  // its end.
  if (exitCode != 0) {
    std::fprintf(stderr, "tv-owner: the host %s with %s\n",
                 endedOnItsOwn ? "ended on its own" : "ended", describeHostExit(exitCode).c_str());
    return statusForHostExit(exitCode);
  }
  // No return here: closing was never set in this case, so the three flags below are false and the
  // last player state decides the status.
  if (endedOnItsOwn) {
    std::fprintf(stderr,
                 "tv-owner: the host closed on its own before it was asked to (exit code 0).\n");
  }
  if (wasInterrupted) {
    std::fprintf(stderr,
                 "tv-owner: interrupted; the host closed in order (exit code 0, Success).\n");
    return snapshotStatus;
  }
  if (videoEnded) {
    std::fprintf(stderr,
                 "tv-owner: the video played to its end, so the host was closed in order (exit "
                 "code 0, Success); --stay keeps it running.\n");
    return snapshotStatus;
  }
  if (stayedFailed) {
    std::fprintf(stderr,
                 "tv-owner: the player reported Failed%s and did not recover within %u s, so the "
                 "host was closed (exit code 0); --keep-going keeps it running.\n",
                 reason.empty() ? "" : (" (" + reason + ")").c_str(), FAILED_GRACE_SECONDS);
    return EXIT_PLAYER_STAYED_FAILED;
  }
  // Reached when a failure did not last out the grace period or --keep-going ignored it. With
  // --seconds 3 and a failure at second 1, the time limit comes first and the status is 1, not 5.
  if (finalState == TV_PLAYER_FAILED) {
    std::fprintf(stderr,
                 "tv-owner: the player reported a failure (state Failed%s); zarv-tv-host.log "
                 "beside the host says more.\n",
                 reason.empty() ? "" : (": " + reason).c_str());
    return EXIT_PLAYER_FAILED;
  }
  // A run that ended by a time limit, or by the host closing itself, succeeds only if the last
  // state was Playing.
  if (finalState != TV_PLAYER_PLAYING) {
    std::fprintf(stderr, "tv-owner: playback never started (last state %s).\n",
                 tv_owner_state_name(finalState));
    return EXIT_PLAYER_FAILED;
  }
  std::fprintf(stderr, "tv-owner: the host closed in order (exit code 0, Success).\n");
  return snapshotStatus;
}

}  // namespace tvowner
