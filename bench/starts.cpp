/*
 * Times how long a host takes to show a picture, both from its start and when a running host is
 * told to change channel. Both measurements go through Host, which starts and closes the host
 * process, and through waitForFrameThat, which checks incoming frames until a predicate recognises
 * the wanted picture by its pixels. A start also yields the engine's own step times, which can be
 * read only after the host has closed. The switch measurement needs the video from makeSwitchVideo
 * to be in place beforehand.
 */
#include "starts.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/platform.h"
#include "proc_stats.h"
#include "stamp.h"
#include "tv_owner.h"

namespace plat = tv::platform;

namespace bench {

namespace {

// The messages printed on a timeout spell out 30 s and 10 s, so they have to change together with
// these limits.
constexpr uint32_t FIRST_FRAME_LIMIT_MS = 30000;
constexpr uint32_t SWITCH_LIMIT_MS = 10000;

// The -1 values stay in place when there was nothing to measure.
struct Spread {
  double p50 = -1, min = -1, max = -1;
};

// An even count gives the mean of the two middle values: for 10, 20, 30, 40 that is (20 + 30) / 2
// = 25.
Spread spreadOf(std::vector<double> values) {
  Spread s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  s.p50 = values[values.size() / 2];
  if (values.size() % 2 == 0) s.p50 = (values[values.size() / 2 - 1] + s.p50) / 2;
  s.min = values.front();
  s.max = values.back();
  return s;
}

// Writes all three keys even for an empty list, so a missing measurement shows as -1 and not as an
// absent key.
void putSpread(std::map<std::string, double>& f, const std::string& key,
               const std::vector<double>& values) {
  const Spread s = spreadOf(values);
  f[key + "_p50_ms"] = s.p50;
  f[key + "_min_ms"] = s.min;
  f[key + "_max_ms"] = s.max;
}

// The engine's start-up steps on the monotonic clock, in microseconds, from the
// statistics it wrote at its shutdown.
std::map<std::string, double> startUpSteps(const std::string& statsFile) {
  std::map<std::string, double> steps;
  std::ifstream in(statsFile);
  std::string line;
  const std::string marker = "tv-cef: start-up us ";
  // A file that cannot be opened ends the loop at once and gives an empty map. A line such as
  // "tv-cef: start-up us a=1200 b=3400" gives a = 1200 and b = 3400; fields without "=" are
  // skipped.
  while (std::getline(in, line)) {
    if (line.rfind(marker, 0) != 0) continue;
    std::istringstream fields(line.substr(marker.size()));
    std::string field;
    while (fields >> field) {
      const size_t eq = field.find('=');
      if (eq != std::string::npos) steps[field.substr(0, eq)] = std::atof(field.c_str() + eq + 1);
    }
  }
  return steps;
}

// Owns the environment strings together with the pointers to them. After a successful start,
// stop() has to be called on every path, since there is no destructor that closes the host.
struct Host {
  std::vector<std::string> env;
  std::vector<const char*> envPtrs;
  tv_owner_t* tv = nullptr;

  bool start(const HostSetup& setup, const std::string& videoId,
             const std::vector<std::string>& extraEnv) {
    env = setup.env;
    // The list must be complete before the pointers are taken below, because growing the vector
    // moves its strings and can leave earlier pointers dangling.
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    envPtrs.clear();
    for (const auto& e : env) envPtrs.push_back(e.c_str());
    envPtrs.push_back(nullptr);
    tv_owner_config cfg;
    tv_owner_config_init(&cfg);
    cfg.host_path = setup.hostPath.c_str();
    cfg.video_id = videoId.c_str();
    cfg.host_env = envPtrs.data();
    char err[512];
    tv = tv_owner_create(&cfg, err, sizeof err);
    if (tv == nullptr) std::fprintf(stderr, "tv-bench: %s\n", err);
    return tv != nullptr;
  }

  // Closes the host in order and waits for its end.
  void stop() {
    // Makes the call harmless after a failed start or an earlier stop.
    if (tv == nullptr) return;
    tv_owner_request_close(tv);
    int code = 0;
    tv_owner_wait_exit(tv, 20000, &code);
    tv_owner_destroy(tv);
    tv = nullptr;
  }
};

// Looks at the centre pixel only. The limits leave room for the colour shift of lossy video, and
// red and blue are tested alike, so their order does not matter.
bool isMagenta(const uint8_t* bgra) {
  const uint8_t* p =
      bgra +
      (size_t(TV_OWNER_FRAME_HEIGHT / 2) * TV_OWNER_FRAME_WIDTH + TV_OWNER_FRAME_WIDTH / 2) * 4;
  return p[0] > 200 && p[1] < 60 && p[2] > 200;
}

// Stamp and count must both pass their check digits. A plain white frame reads as all ones: the
// stamp's 11 groups of 15 add up to 165, whose low four bits are 5 and not 15, so it is refused.
bool isStampedPage(const uint8_t* bgra) {
  return decodeStamp(bgra, TV_OWNER_FRAME_WIDTH * 4) >= 0 &&
         decodeFrameCount(bgra, TV_OWNER_FRAME_WIDTH * 4) >= 0;
}

// Waits for the first frame that `shows` accepts; the time it came, or -1.
template <typename Shows>
double waitForFrameThat(tv_owner_t* tv, std::vector<uint8_t>& frame, uint32_t limitMs,
                        Shows shows) {
  const double start = monotonicMs();
  // Only frames that come after this call are tested, not the one the caller already holds.
  uint32_t seen = tv_owner_frame_count(tv);
  // Each wait is cut into slices of at most 500 ms so that the limit is checked regularly; the
  // total can overrun it by about one slice.
  while (monotonicMs() - start < limitMs) {
    uint32_t count = 0;
    const tv_owner_result r =
        tv_owner_wait_frame(tv, seen, 500, frame.data(), frame.size(), &count);
    // No more frames can come from a host that has ended, while other failures are retried until
    // the limit.
    if (r == TV_OWNER_HOST_ENDED) return -1;
    if (r != TV_OWNER_OK) continue;
    seen = count;
    if (shows(frame.data())) return monotonicMs();
  }
  return -1;
}

}  // namespace

// Uses a fresh host and a separate statistics file for each start. "starts" counts the runs that
// showed a frame, so it can be lower than the number asked for.
std::map<std::string, double> measureStarts(const HostSetup& setup, const std::string& pageVideoId,
                                            int starts) {
  std::map<std::string, double> f;
  std::map<std::string, std::vector<double>> steps;
  std::vector<uint8_t> frame(TV_OWNER_FRAME_BYTES);
  int gotFrame = 0;
  for (int i = 0; i < starts; ++i) {
    const std::string statsFile = setup.workDir + "/start-" + std::to_string(i) + ".txt";
    Host host;
    // The owner's clock and the engine's are the same monotonic clock.
    const double startedMs = monotonicMs();
    if (!host.start(setup, pageVideoId, {"TV_CEF_STATS=" + statsFile})) continue;
    uint32_t count = 0;
    const tv_owner_result r =
        tv_owner_wait_frame(host.tv, 0, FIRST_FRAME_LIMIT_MS, frame.data(), frame.size(), &count);
    const double seenMs = monotonicMs();
    // The first frame may show the blank document before the page has drawn.
    double pageMs = -1;
    if (r == TV_OWNER_OK) {
      pageMs = isStampedPage(frame.data())
                   ? seenMs
                   : waitForFrameThat(host.tv, frame, FIRST_FRAME_LIMIT_MS, isStampedPage);
    }
    // Has to come before startUpSteps, as the engine writes its statistics while shutting down,
    // and before the check below, so that a start without a frame is closed too.
    host.stop();
    if (r != TV_OWNER_OK) {
      std::fprintf(stderr, "tv-bench: start %d showed no frame within 30 s\n", i + 1);
      continue;
    }
    ++gotFrame;
    steps["seen"].push_back(seenMs - startedMs);
    // A start whose page never appeared still counts for the other steps, so the lists can differ
    // in length.
    if (pageMs >= 0) steps["page"].push_back(pageMs - startedMs);
    for (const auto& [key, us] : startUpSteps(statsFile)) {
      // Turns an absolute time into one relative to the start: 5250000 us with a start at 5000 ms
      // gives 250 ms. A zero is left out, as it would come out as -5000.
      if (us > 0) steps[key].push_back(us / 1000.0 - startedMs);
    }
  }
  f["starts"] = gotFrame;
  // Looking up a key that was never filled creates an empty list, so each listed step is reported,
  // with -1 if need be. Steps found in the file but not listed are dropped.
  for (const StartStep& step : START_STEPS) putSpread(f, step.key, steps[step.key]);
  return f;
}

bool makeSwitchVideo(const std::string& videosDir, std::string* problem) {
  const std::string ffmpeg = findProgram("ffmpeg");
  if (ffmpeg.empty()) {
    *problem = "ffmpeg is missing";
    return false;
  }
  const std::string out = videosDir + "/" + SWITCH_VIDEO_ID + ".webm";
  // One minute of magenta with silence, so that it plays on through every switch.
  const int code = runToEnd(ffmpeg,
                            {"-nostdin",
                             "-hide_banner",
                             "-loglevel",
                             "error",
                             "-y",
                             "-f",
                             "lavfi",
                             "-i",
                             "color=c=magenta:s=640x360:r=30:d=60",
                             "-f",
                             "lavfi",
                             "-i",
                             "anullsrc=r=48000:cl=stereo",
                             "-t",
                             "60",
                             "-c:v",
                             "libvpx-vp9",
                             "-deadline",
                             "realtime",
                             "-cpu-used",
                             "8",
                             "-b:v",
                             "100k",
                             "-g",
                             "30",
                             "-c:a",
                             "libopus",
                             "-b:a",
                             "32k",
                             out},
                            {}, 120000);
  // Covers every way the run can fail to give a zero exit code, all with the same message.
  if (code != 0) {
    *problem = "ffmpeg could not make the one-colour video";
    return false;
  }
  return true;
}

// Keeps one host running throughout and alternates between page and video. The map is empty if the
// host does not start or does not show the page first.
std::map<std::string, double> measureChannelSwitches(const HostSetup& setup,
                                                     const std::string& pageVideoId, int switches) {
  std::map<std::string, double> f;
  Host host;
  if (!host.start(setup, pageVideoId, {})) return f;
  std::vector<uint8_t> frame(TV_OWNER_FRAME_BYTES);
  if (waitForFrameThat(host.tv, frame, FIRST_FRAME_LIMIT_MS, isStampedPage) < 0) {
    std::fprintf(stderr, "tv-bench: the host showed no page to switch from\n");
    host.stop();
    return f;
  }
  std::vector<double> toVideo, toPage;
  for (int i = 0; i < switches; ++i) {
    // Each new channel plays a moment before the next switch, as a viewer's would.
    plat::sleepMs(1500);
    // The page is showing at the beginning, so even turns go to the video: 5 switches make 3 to
    // the video and 2 to the page.
    const bool video = i % 2 == 0;
    // Taken before the request, so the time spent in the request itself is part of the result.
    const double asked = monotonicMs();
    tv_owner_request_video(host.tv, video ? SWITCH_VIDEO_ID : pageVideoId.c_str(), 0, 0);
    // Frames of the old channel may still arrive after the request; the predicate for the new
    // picture passes over them.
    const double shown =
        waitForFrameThat(host.tv, frame, SWITCH_LIMIT_MS, video ? isMagenta : isStampedPage);
    // A switch that timed out adds no value, so the counts below tell how many switches the
    // spreads rest on.
    if (shown < 0) {
      std::fprintf(stderr, "tv-bench: switch %d showed nothing new within 10 s\n", i + 1);
      continue;
    }
    (video ? toVideo : toPage).push_back(shown - asked);
  }
  host.stop();
  f["to_video"] = double(toVideo.size());
  f["to_page"] = double(toPage.size());
  putSpread(f, "to_video", toVideo);
  putSpread(f, "to_page", toPage);
  return f;
}

}  // namespace bench
