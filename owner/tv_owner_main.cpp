// tv-owner: plays a video through the tv-host beside it and shows how it goes.
//
//   tv-owner play --video ID [--start S] [--lang en|ro] [--volume N] [--mute]
//                 [--seconds N] [--snapshot FILE.png] [--host-env NAME=VALUE]...
//   tv-owner png IN.bgra OUT.png
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tv_owner.h"

namespace {

// Exit statuses of tv-owner itself. A host that fails at start-up passes its own
// code (20..28) through, so a script can tell those apart by number.
constexpr int EXIT_OK = 0;
// Also returned when playback never reached Playing, or when a snapshot was asked for and no frame
// arrived.
constexpr int EXIT_PLAYER_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_SETUP_FAILED = 3;
// For a host exit code that is neither 0 nor in 20..28, such as one from a crash; the number
// itself is printed, not passed on.
constexpr int EXIT_HOST_ABNORMAL = 4;

// Set by the signal handler and polled by the loop in runPlay; volatile sig_atomic_t is a type
// that a handler may portably write.
volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int) { interrupted = 1; }

// Returns EXIT_USAGE so that callers can return its result directly. A null problem prints the
// help alone, for callers that have already said what is wrong.
int usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "tv-owner: %s\n", problem);
  std::fprintf(
      stderr,
      "usage: tv-owner play --video ID [--start S] [--lang en|ro] [--volume N] [--mute]\n"
      "                     [--seconds N] [--snapshot FILE.png] [--host-env NAME=VALUE]...\n"
      "       tv-owner png IN.bgra OUT.png\n"
      "\n"
      "play   starts the tv-host beside this program, asks it for the video and shows\n"
      "       a live status line until --seconds have passed, the host ends, or Ctrl-C.\n"
      "       --snapshot writes the last frame seen as a PNG at the end.\n"
      "png    converts a raw 960 x 540 BGRA frame (such as tv-test.bgra) to PNG.\n");
  return EXIT_USAGE;
}

// Accepts digits only: no sign, space or empty text. *out is written only on success, so a default
// survives a failed parse.
bool parseUnsigned(const char* text, unsigned long long max, unsigned long long* out) {
  if (text == nullptr || *text == '\0') return false;
  unsigned long long value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<unsigned>(*p - '0');
    // Checking after each digit stops long input before the value can wrap, provided max stays
    // well under a tenth of the 64-bit range. With max 86400, "86401" passes 8640 and fails at the
    // last digit.
    if (value > max) return false;
  }
  *out = value;
  return true;
}

bool parseInt(const char* text, long long min, long long max, long long* out) {
  if (text == nullptr) return false;
  bool negative = text[0] == '-';
  unsigned long long magnitude = 0;
  // The 2^40 cap is wider than the int range asked for below, so min and max decide, yet small
  // enough that negating cannot overflow. "-5" parses "5" and negates it; a lone "-" fails as
  // empty text.
  if (!parseUnsigned(negative ? text + 1 : text, 1ull << 40, &magnitude)) return false;
  long long value =
      negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  if (value < min || value > max) return false;
  *out = value;
  return true;
}

// Gives the host's full path as UTF-8, or an empty string when this program's own folder is
// unknown.
std::string hostBesideMe() {
  namespace platform = tv::platform;
  const std::u16string folder = platform::folderOf(platform::executablePath());
  if (folder.empty()) return {};
  return platform::utf16ToUtf8(platform::joinPath(folder, platform::programFileName(u"tv-host")));
}

int runPng(int argc, char** argv) {
  if (argc != 4) return usage("png wants exactly two files: IN.bgra OUT.png");
  std::FILE* in = std::fopen(argv[2], "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "tv-owner: cannot open \"%s\" for reading.\n", argv[2]);
    return EXIT_SETUP_FAILED;
  }
  // The spare byte reveals a file that is too long: a frame is 2073600 bytes, so reading 2073601
  // means there is more, and the message below then says "more than 2073600".
  std::vector<uint8_t> frame(TV_OWNER_FRAME_BYTES + 1);
  size_t got = std::fread(frame.data(), 1, frame.size(), in);
  std::fclose(in);
  if (got != TV_OWNER_FRAME_BYTES) {
    std::fprintf(
        stderr,
        "tv-owner: \"%s\" holds %s%zu bytes, but a frame is exactly %u bytes (960 x 540 BGRA).\n",
        argv[2], got > TV_OWNER_FRAME_BYTES ? "more than " : "",
        got > TV_OWNER_FRAME_BYTES ? got - 1 : got, TV_OWNER_FRAME_BYTES);
    return EXIT_SETUP_FAILED;
  }
  char err[512];
  if (!tv_owner_write_png(argv[3], frame.data(), TV_OWNER_FRAME_BYTES, err, sizeof err)) {
    std::fprintf(stderr, "tv-owner: %s\n", err);
    return EXIT_SETUP_FAILED;
  }
  std::printf("wrote %s\n", argv[3]);
  return EXIT_OK;
}

void printWarning(void*, const char* message) {
  std::fprintf(stderr, "tv-owner: warning: %s\n", message);
}

struct PlayOptions {
  std::string video;
  unsigned long long start = 0;
  bool ro = false;
  long long volume = 100;
  bool volumeGiven = false;
  bool mute = false;
  unsigned long long seconds = 0;  // 0: until the host ends or Ctrl-C
  std::string snapshot;
  std::vector<std::string> hostEnv;
};

int runPlay(int argc, char** argv) {
  PlayOptions o;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    // Advances the loop's own i, so the value is not read again as an option: with "--start" at 2
    // and "30" at 3, i becomes 3 and the loop goes on at 4. The next argument is taken whatever it
    // looks like, even if it starts with "--".
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tv-owner: %s needs a value.\n", name);
        return nullptr;
      }
      return argv[++i];
    };
    if (arg == "--mute") {
      o.mute = true;
    } else if (arg == "--video") {
      const char* v = value("--video");
      if (!v) return usage(nullptr);
      o.video = v;
    } else if (arg == "--start") {
      const char* v = value("--start");
      // The limit is the largest uint32_t, so the later cast to start_seconds loses nothing.
      if (!v || !parseUnsigned(v, 4294967295ull, &o.start)) {
        return usage("--start wants whole seconds from 0 to 4294967295.");
      }
    } else if (arg == "--lang") {
      const char* v = value("--lang");
      if (!v || (std::strcmp(v, "en") != 0 && std::strcmp(v, "ro") != 0)) {
        return usage("--lang wants \"en\" or \"ro\".");
      }
      o.ro = std::strcmp(v, "ro") == 0;
    } else if (arg == "--volume") {
      const char* v = value("--volume");
      // Only the int range is enforced here, to keep the later cast exact. A value such as 150
      // goes on to the library, which clamps it and warns through printWarning.
      if (!v || !parseInt(v, -2147483647ll - 1, 2147483647ll, &o.volume)) {
        return usage("--volume wants a whole number (0 to 100).");
      }
      o.volumeGiven = true;
    } else if (arg == "--seconds") {
      const char* v = value("--seconds");
      // Zero is refused because PlayOptions uses it for "no limit".
      if (!v || !parseUnsigned(v, 24ull * 3600, &o.seconds) || o.seconds == 0) {
        return usage("--seconds wants a whole number of seconds from 1 to 86400.");
      }
    } else if (arg == "--snapshot") {
      const char* v = value("--snapshot");
      if (!v || *v == '\0') return usage("--snapshot wants a file name.");
      o.snapshot = v;
    } else if (arg == "--host-env") {
      const char* v = value("--host-env");
      // The name must not be empty, but the value may be: "A=" passes and "=A" does not.
      if (!v || std::strchr(v, '=') == nullptr || *v == '=') {
        return usage("--host-env wants NAME=VALUE.");
      }
      o.hostEnv.emplace_back(v);
    } else {
      std::string problem = "unknown argument \"" + arg + "\".";
      return usage(problem.c_str());
    }
  }
  if (o.video.empty()) return usage("play needs --video ID.");
  // Checked before anything starts, so a bad id ends with the usage status instead of a setup
  // failure.
  if (!tv_owner_is_valid_video_id(o.video.c_str())) {
    std::fprintf(
        stderr,
        "tv-owner: \"%s\" is not a video id: it must be exactly 11 characters of A-Z, a-z, "
        "0-9, \"_\" and \"-\".\n",
        o.video.c_str());
    return EXIT_USAGE;
  }

  std::string host = hostBesideMe();
  if (host.empty()) {
    std::fprintf(stderr, "tv-owner: cannot tell which folder this program runs from.\n");
    return EXIT_SETUP_FAILED;
  }

  // Holds pointers into the strings of o.hostEnv, so it is built once parsing has finished and
  // that vector no longer grows. The closing null marks the end of the list.
  std::vector<const char*> env;
  for (const auto& e : o.hostEnv) env.push_back(e.c_str());
  env.push_back(nullptr);

  tv_owner_config cfg;
  tv_owner_config_init(&cfg);
  cfg.host_path = host.c_str();
  cfg.video_id = o.video.c_str();
  cfg.start_seconds = static_cast<uint32_t>(o.start);
  cfg.language_ro = o.ro;
  cfg.volume = static_cast<int>(o.volume);
  cfg.muted = o.mute;
  cfg.host_env = env.data();
  cfg.warn = printWarning;

  // Installed before the host starts, so that a Ctrl-C during start-up only sets the flag, and the
  // loop then closes the host in order.
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);

  char err[512];
  // Taken before the create call, so the reported time to the first frame includes starting the
  // host.
  const auto t0 = std::chrono::steady_clock::now();
  tv_owner_t* tv = tv_owner_create(&cfg, err, sizeof err);
  if (tv == nullptr) {
    std::fprintf(stderr, "tv-owner: %s\n", err);
    return EXIT_SETUP_FAILED;
  }
  std::fprintf(stderr, "tv-owner: started %s (pid %u) for video %s from second %llu in \"%s\"\n",
               host.c_str(), tv_owner_host_pid(tv), o.video.c_str(), o.start, o.ro ? "ro" : "en");

  std::vector<uint8_t> frame(TV_OWNER_FRAME_BYTES);
  bool haveFrame = false;
  uint32_t seen = 0;
  double firstFrameSeconds = -1;
  // Frames per second over a sliding window of about one second.
  auto windowStart = t0;
  uint32_t windowFrames = 0;
  double fps = 0;
  auto lastStatus = t0;
  bool closing = false;
  // Stays -1 until tv_owner_wait_exit supplies a code; left so, it would be reported as an
  // abnormal end.
  int exitCode = -1;
  bool endedOnItsOwn = false;

  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  // The carriage return redraws the same line; only the last status ends with a newline, so that
  // later messages start on their own line.
  auto printStatus = [&](bool last) {
    std::fprintf(stderr, "\rstate %-10s  frames %7u  %5.1f fps  %7.1f s%s",
                 tv_owner_state_name(tv_owner_player_state(tv)), tv_owner_frame_count(tv), fps,
                 elapsed(), last ? "\n" : "  ");
    std::fflush(stderr);
  };

  for (;;) {
    uint32_t count = 0;
    // The 100 ms limit keeps the interrupt flag, the time limit and the status line served when no
    // frames come. A timeout matches none of the branches below and falls through to those checks.
    tv_owner_result r = tv_owner_wait_frame(tv, seen, 100, frame.data(), frame.size(), &count);
    auto now = std::chrono::steady_clock::now();
    if (r == TV_OWNER_OK) {
      // Counts frames the host produced, including those this loop was too slow to copy: seen 10
      // and count 13 adds 3. Unsigned subtraction stays right when the counter wraps.
      windowFrames += count - seen;
      seen = count;
      haveFrame = true;
      if (firstFrameSeconds < 0) firstFrameSeconds = elapsed();
    } else if (r == TV_OWNER_HOST_ENDED) {
      tv_owner_wait_exit(tv, 0, &exitCode);
      // An end after the close request is expected; an earlier one is mentioned at the end.
      endedOnItsOwn = !closing;
      break;
    } else if (r == TV_OWNER_LOCK_FAILED) {
      std::fprintf(stderr,
                   "\ntv-owner: the frame mutex could not be taken; the host seems stuck.\n");
    }
    double windowSeconds = std::chrono::duration<double>(now - windowStart).count();
    // Waiting for a full second smooths the rate and keeps the divisor away from zero: 30 frames
    // in 1.2 s show as 25.0, and 0.0 stands until the first window closes.
    if (windowSeconds >= 1.0) {
      fps = windowFrames / windowSeconds;
      windowFrames = 0;
      windowStart = now;
    }
    if (now - lastStatus >= std::chrono::milliseconds(250)) {
      lastStatus = now;
      printStatus(false);
    }
    // The closing flag makes the request go out once. The loop then keeps taking frames until the
    // host has ended, so the snapshot can be a frame from after the request.
    if (!closing &&
        (interrupted || (o.seconds > 0 && elapsed() >= static_cast<double>(o.seconds)))) {
      closing = true;
      tv_owner_request_close(tv);
    }
    if (closing && tv_owner_wait_exit(tv, 0, &exitCode)) break;
  }
  // The state and the final status line are read through tv, so both must come before
  // tv_owner_destroy.
  const int finalState = tv_owner_player_state(tv);
  printStatus(true);
  if (firstFrameSeconds >= 0) {
    std::fprintf(stderr, "tv-owner: first frame %.2f s after start\n", firstFrameSeconds);
  }

  // Holds the snapshot's outcome only. It is returned at the very end, so a host or player failure
  // found below takes precedence.
  int status = EXIT_OK;
  if (!o.snapshot.empty()) {
    if (!haveFrame) {
      std::fprintf(stderr, "tv-owner: no frame arrived, so no snapshot was written.\n");
      status = EXIT_PLAYER_FAILED;
    } else if (!tv_owner_write_png(o.snapshot.c_str(), frame.data(), frame.size(), err,
                                   sizeof err)) {
      std::fprintf(stderr, "tv-owner: %s\n", err);
      status = EXIT_SETUP_FAILED;
    } else {
      std::fprintf(stderr, "tv-owner: wrote the last frame (%u) to %s\n", seen, o.snapshot.c_str());
    }
  }
  // Done before the exit code is judged, so that each return below leaves with the owner already
  // released.
  tv_owner_destroy(tv);

  // Start-up failures keep the host's own number as this program's exit status.
  if (exitCode >= 20 && exitCode <= 28) {
    std::fprintf(stderr, "tv-owner: the host failed with exit code %d (%s): %s\n", exitCode,
                 tv_owner_exit_code_name(exitCode), tv_owner_exit_code_text(exitCode));
    return exitCode;
  }
  if (exitCode != 0) {
    std::fprintf(stderr, "tv-owner: the host ended with exit code %d: %s\n", exitCode,
                 tv_owner_exit_code_text(exitCode));
    return EXIT_HOST_ABNORMAL;
  }
  // Only a note: the exit status still depends on the player state and the snapshot.
  if (endedOnItsOwn) {
    std::fprintf(stderr,
                 "tv-owner: the host closed on its own before it was asked to (exit code 0).\n");
  }
  if (finalState == TV_PLAYER_FAILED) {
    std::fprintf(stderr,
                 "tv-owner: the player reported a failure (state Failed); zarv-tv-host.log beside "
                 "the host says more.\n");
    return EXIT_PLAYER_FAILED;
  }
  // Idle, Navigating and Loaded end here, so a short --seconds that runs out while the page still
  // loads gives status 1 although the host closed in order.
  if (finalState != TV_PLAYER_PLAYING) {
    std::fprintf(stderr, "tv-owner: playback never started (last state %s).\n",
                 tv_owner_state_name(finalState));
    return EXIT_PLAYER_FAILED;
  }
  std::fprintf(stderr, "tv-owner: the host closed in order (exit code 0, Success).\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage(nullptr);
  if (std::strcmp(argv[1], "play") == 0) return runPlay(argc, argv);
  if (std::strcmp(argv[1], "png") == 0) return runPng(argc, argv);
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    // The returned usage status is dropped, since asking for help is a success.
    usage(nullptr);
    return EXIT_OK;
  }
  std::string problem = std::string("unknown command \"") + argv[1] + "\".";
  return usage(problem.c_str());
}
