// tv-soak: one host on the real engine for a long time, steered the way a busy owner
// steers it, and sampled for growth; or, with "lifecycle", the times an owner waits
// for a host to start, show its first frame, play and close.
//
//   tv-soak [--minutes 30] [--navigate-every 3] [--sample-every 10] [--warm-up 60]
//           [--max-rss-growth-mib 8] [--max-fd-growth 2] [--max-thread-growth 1]
//   tv-soak lifecycle [--runs 5]
//
// Both start the development player host (web/server.js) on localhost:8443, where the
// host is built to look, with a local CA trusted through an NSS database in a HOME of
// their own, and test videos made by web/make-test-videos.sh (ffmpeg). tv-host and
// the Chromium engine (libcef.so) must lie beside tv-soak.
//
// The soak navigates every few seconds, alternating two videos and, every third
// time, an id the player host does not know. Every sample records the host's
// resident memory, open descriptors and threads, Chromium's processes and their
// summed PSS, the size of the host's temporary folder (where its browser cache
// lives) and the frames per second the owner saw. At the end it prints each
// quantity's growth per hour and exits with 1 when the host's memory, descriptors
// or threads grew by more than their bound.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "proc_stats.h"
#include "tv_owner.h"

namespace fs = std::filesystem;
namespace plat = tv::platform;

namespace {

constexpr const char* VIDEO_A = "soakVideo01";
constexpr const char* VIDEO_B = "soakVideo02";
constexpr int VIDEO_SECONDS = 10;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first figure in the file, the one-minute average, or -1 when it cannot be read.
double loadAverage() {
  double load = -1;
  std::istringstream(readAll("/proc/loadavg")) >> load;
  return load;
}

// Each entry of the fd folder is one open descriptor. The result is -1 when the folder cannot be
// read at all; an error midway keeps the count reached so far.
int openDescriptors(int pid) {
  std::error_code ec;
  int n = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++n;
  }
  return ec && n == 0 ? -1 : n;
}

int threadCount(int pid) {
  std::istringstream in(readAll("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return -1;
}

// Bytes of the files under `dir`; Chromium changes them while we count, so files
// that vanish on the way are skipped.
double folderMiB(const fs::path& dir) {
  std::error_code ec;
  uintmax_t total = 0;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    // Kept apart from `ec`, which ends the walk: a file that vanishes before its size is read sets
    // this one and is passed over.
    std::error_code sizeEc;
    if (it->is_regular_file(sizeEc) && !sizeEc) {
      const uintmax_t size = it->file_size(sizeEc);
      if (!sizeEc) total += size;
    }
  }
  return static_cast<double>(total) / (1024.0 * 1024.0);
}

// The work folder, the player host and the environment the host runs in. The
// destructor stops the player host and removes the folder.
class Setup {
 public:
  // Prepares everything in the order in which it is needed: folders, a copy of the host,
  // certificates, videos, the player host and last the environment. On false the caller just lets
  // the Setup go, and the destructor clears up whatever had been made by then.
  bool start() {
    const fs::path binDir = fs::path(plat::utf16ToUtf8(plat::executablePath())).parent_path();
    if (!fs::exists(binDir / "tv-host") || !fs::exists(binDir / "libcef.so")) {
      std::fprintf(stderr,
                   "tv-soak: tv-host and libcef.so (the Chromium engine) must lie beside it\n");
      return false;
    }
    const std::u16string made =
        plat::makeUniquePrivateDirectory(plat::userTempDirectory() + u"tv-soak-");
    if (made.empty()) return false;
    // Set as soon as the folder exists, since the destructor removes the folder only if this path
    // is not empty.
    work_ = plat::utf16ToUtf8(made);
    tmp_ = work_ / "tmp";
    fs::create_directories(tmp_);
    // This folder also serves as XDG_RUNTIME_DIR, which has to be open to its owner alone.
    fs::permissions(tmp_, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(work_ / "host");
    fs::copy_file(binDir / "tv-host", work_ / "host" / "tv-host");
    fs::copy_file(binDir / "libcef.so", work_ / "host" / "libcef.so");
    hostPath_ = (work_ / "host" / "tv-host").string();

    const std::string web = TV_WEB_DIR;
    const fs::path home = work_ / "home";
    if (bench::runToEnd("/bin/sh",
                        {web + "/make-certs.sh", (work_ / "certs").string(), home.string()}, {},
                        60000) != 0) {
      std::fprintf(stderr, "tv-soak: web/make-certs.sh failed (openssl, libnss3-tools)\n");
      return false;
    }
    if (bench::runToEnd("/bin/sh",
                        {web + "/make-test-videos.sh", "--seconds", std::to_string(VIDEO_SECONDS),
                         (work_ / "videos").string(), VIDEO_A, VIDEO_B},
                        {}, 240000) != 0) {
      std::fprintf(stderr, "tv-soak: web/make-test-videos.sh failed (ffmpeg)\n");
      return false;
    }
    const fs::path ready = work_ / "server.ready";
    std::vector<std::u16string> args;
    for (const std::string& a :
         {web + "/server.js", std::string("--cert"), (work_ / "certs/server.pem").string(),
          std::string("--key"), (work_ / "certs/server.key").string(), std::string("--videos"),
          (work_ / "videos").string(), std::string("--ready-file"), ready.string()}) {
      args.push_back(plat::utf8ToUtf16(a));
    }
    server_ = plat::ChildProcess::start(plat::utf8ToUtf16(TV_NODE_EXECUTABLE), args);
    int code = 0;
    // Waits up to 300 * 50 ms = 15 s for the ready file, but stops early when the server has
    // already exited; its exit code then picks the message below.
    for (int i = 0; i < 300 && !fs::exists(ready); ++i) {
      if (server_.wait(0, &code)) break;
      plat::sleepMs(50);
    }
    if (!fs::exists(ready)) {
      std::fprintf(stderr, "tv-soak: the player host did not start on localhost:8443 (%s)\n",
                   code == 3 ? "the port is in use" : "see its messages above");
      return false;
    }
    // TMPDIR points into the work folder, so what the host puts in its temporary folder is
    // measured by folderMiB and goes away with the Setup.
    env_ = {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + tmp_.string(), "TMPDIR=" + tmp_.string()};
    // The pointers refer to the strings inside env_, so env_ must be complete before this loop and
    // must not change afterwards. The null entry added below ends the list.
    for (const auto& e : env_) envPtrs_.push_back(e.c_str());
    envPtrs_.push_back(nullptr);
    return true;
  }

  ~Setup() {
    if (server_.valid()) {
      // The server is stopped and waited for before the folder is removed, as its videos and
      // certificates lie there.
      server_.kill();
      int code = 0;
      server_.wait(5000, &code);
    }
    std::error_code ec;
    if (!work_.empty()) fs::remove_all(work_, ec);
  }

  // The returned record borrows its strings from this Setup and from `videoId`, so both must
  // outlive its use.
  tv_owner_config config(const char* videoId) const {
    tv_owner_config cfg;
    tv_owner_config_init(&cfg);
    cfg.host_path = hostPath_.c_str();
    cfg.host_env = envPtrs_.data();
    cfg.video_id = videoId;
    cfg.close_timeout_ms = 20000;
    return cfg;
  }

  // Chromium's processes carry the profile folder, which lies in tmp, on their
  // command line.
  std::string marker() const { return tmp_.string(); }
  const fs::path& tmp() const { return tmp_; }

 private:
  fs::path work_, tmp_;
  std::string hostPath_;
  plat::ChildProcess server_;
  std::vector<std::string> env_;
  std::vector<const char*> envPtrs_;
};

// Takes the mean of the two middle values for an even count: 1, 2, 3, 10 gives 2.5. No values give
// -1.
double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// ---- lifecycle --------------------------------------------------------------------

int lifecycle(int runs) {
  Setup setup;
  if (!setup.start()) return 1;
  std::printf("tv-soak lifecycle: %d runs, each with a new (empty) browser profile, load %.2f\n",
              runs, loadAverage());
  std::printf(
      "times in ms from tv_owner_create: first navigation (browser exists), page loaded, "
      "first frame, playing; close: closeRequested to the host's exit\n");
  std::printf("%4s %10s %8s %12s %8s %8s %6s %6s\n", "run", "navigating", "loaded", "first frame",
              "playing", "close", "exit", "load");
  std::vector<double> navigating, loaded, firstFrame, playing, closing;
  int failures = 0;
  for (int run = 1; run <= runs; ++run) {
    std::error_code ec;
    // Clears what the run before left behind, so that each run pays for a cold browser cache. The
    // folder carries the id of this process, not of the host, so its name stays the same for all
    // runs.
    fs::remove_all(setup.tmp() / ("ZARV-TV-Cache-" + std::to_string(plat::currentProcessId())), ec);
    tv_owner_config cfg = setup.config(VIDEO_A);
    char err[512];
    const double t0 = bench::monotonicMs();
    tv_owner_t* tv = tv_owner_create(&cfg, err, sizeof err);
    if (tv == nullptr) {
      std::fprintf(stderr, "tv-soak: %s\n", err);
      return 1;
    }
    // -1 marks a stage not reached. Each is set once, on the first poll that sees it, so the times
    // are as fine as the 1 ms sleep below allows.
    double tNav = -1, tLoaded = -1, tFrame = -1, tPlaying = -1;
    bool ended = false;
    while (bench::monotonicMs() - t0 < 60000 && tPlaying < 0) {
      const double t = bench::monotonicMs() - t0;
      const int state = tv_owner_player_state(tv);
      if (tNav < 0 && state != TV_PLAYER_IDLE) tNav = t;
      // Playing counts as loaded as well, because the loaded state may come and go between two
      // polls.
      if (tLoaded < 0 && (state == TV_PLAYER_LOADED || state == TV_PLAYER_PLAYING)) tLoaded = t;
      if (tFrame < 0 && tv_owner_frame_count(tv) != 0) tFrame = t;
      if (state == TV_PLAYER_PLAYING) tPlaying = t;
      // Without this check a host that dies while starting would be waited for until the full 60 s
      // had passed.
      if (tv_owner_wait_exit(tv, 0, nullptr) == 1) {
        ended = true;
        break;
      }
      plat::sleepMs(1);
    }
    // A moment of play, as an owner would have, before the close.
    if (!ended) plat::sleepMs(2000);
    tv_owner_request_close(tv);
    const double c0 = bench::monotonicMs();
    int code = -1;
    // The 30 s are longer than the close_timeout_ms of 20 s in the configuration, so that limit
    // can run out first.
    const bool exited = tv_owner_wait_exit(tv, 30000, &code) == 1;
    const double tClose = exited ? bench::monotonicMs() - c0 : -1;
    tv_owner_destroy(tv);
    std::printf("%4d %10.0f %8.0f %12.0f %8.0f %8.0f %6d %6.2f\n", run, tNav, tLoaded, tFrame,
                tPlaying, tClose, code, loadAverage());
    std::fflush(stdout);
    // A failed run is still printed in the table above but stays out of the summary, where its -1
    // values would spoil the minimum and the median.
    if (tPlaying < 0 || !exited || code != 0) {
      ++failures;
      continue;
    }
    navigating.push_back(tNav);
    loaded.push_back(tLoaded);
    firstFrame.push_back(tFrame);
    playing.push_back(tPlaying);
    closing.push_back(tClose);
  }
  auto summary = [](const char* what, const std::vector<double>& v) {
    if (v.empty()) return;
    std::printf("| %s | %.0f | %.0f | %.0f |\n", what, *std::min_element(v.begin(), v.end()),
                median(v), *std::max_element(v.begin(), v.end()));
  };
  std::printf("\n| ms (from tv_owner_create) | min | median | max |\n|---|---:|---:|---:|\n");
  summary("first navigation (the browser exists)", navigating);
  summary("page loaded", loaded);
  summary("first frame", firstFrame);
  summary("playing", playing);
  summary("close (closeRequested to exit)", closing);
  std::printf("\nload average at the end %.2f; %d of %d runs failed\n", loadAverage(), failures,
              runs);
  return failures == 0 ? 0 : 1;
}

// ---- soak -------------------------------------------------------------------------

struct Sample {
  double t = 0;  // seconds since the soak began
  // -1 stands for a value that could not be read, as the reading functions return it.
  double rss = -1;
  double fds = -1;
  double threads = -1;
  double chromiumProcesses = -1;
  double chromiumPss = -1;
  double cache = -1;
  double fps = -1;
  double load = -1;
};

// One row of the final table: a label, the Sample member it reads and the format for its values.
// The member pointer lets one loop treat all quantities alike and also tells which bound applies.
struct Quantity {
  const char* name;
  double Sample::*field;
  const char* format;
};

const Quantity QUANTITIES[] = {
    {"host RSS (MiB)", &Sample::rss, "%.1f"},
    {"host open fds", &Sample::fds, "%.0f"},
    {"host threads", &Sample::threads, "%.0f"},
    {"Chromium processes", &Sample::chromiumProcesses, "%.0f"},
    {"Chromium PSS, sum (MiB)", &Sample::chromiumPss, "%.0f"},
    {"cache folder (MiB)", &Sample::cache, "%.1f"},
    {"frames/s seen by the owner", &Sample::fps, "%.1f"},
};

// Least-squares slope of the field over time, per hour.
double growthPerHour(const std::vector<Sample>& s, double Sample::*field) {
  // A single sample has no slope, so no growth is reported.
  if (s.size() < 2) return 0;
  double mt = 0, mv = 0;
  for (const Sample& x : s) {
    mt += x.t;
    mv += x.*field;
  }
  mt /= static_cast<double>(s.size());
  mv /= static_cast<double>(s.size());
  double num = 0, den = 0;
  for (const Sample& x : s) {
    // Samples at 0, 10 and 20 s with 100, 101 and 102 MiB give num = 20 and den = 200, so 0.1 MiB
    // per second, or 360 MiB per hour. A short run therefore turns small changes into large hourly
    // figures.
    num += (x.t - mt) * (x.*field - mv);
    den += (x.t - mt) * (x.t - mt);
  }
  return den > 0 ? num / den * 3600.0 : 0;
}

// The mean of the last three samples against the mean of the first three: growth
// over the run that one odd sample does not decide.
double growthOverRun(const std::vector<Sample>& s, double Sample::*field) {
  if (s.size() < 2) return 0;
  // At most half of the samples go to each end, so the two groups do not overlap: 4 samples
  // compare two with two, and 6 or more compare three with three.
  const size_t k = std::min<size_t>(3, s.size() / 2);
  double first = 0, last = 0;
  for (size_t i = 0; i < k; ++i) {
    first += s[i].*field;
    last += s[s.size() - 1 - i].*field;
  }
  return (last - first) / static_cast<double>(k);
}

// Defaults for the command line. The intervals and the warm-up are in seconds, unlike `minutes`,
// and the three bounds apply to growthOverRun, not to the hourly slope.
struct SoakOptions {
  double minutes = 30;
  double navigateEvery = 3;
  double sampleEvery = 10;
  double warmUp = 60;
  double maxRssGrowthMiB = 8;
  double maxFdGrowth = 2;
  double maxThreadGrowth = 1;
};

// Runs one host through a single loop that copies frames, navigates and samples, each when it is
// due, then closes it and judges the samples. Everything happens on this thread, so a slow sample
// delays the next copy and navigation.
int soak(const SoakOptions& o) {
  Setup setup;
  if (!setup.start()) return 1;
  tv_owner_config cfg = setup.config(VIDEO_A);
  char err[512];
  tv_owner_t* tv = tv_owner_create(&cfg, err, sizeof err);
  if (tv == nullptr) {
    std::fprintf(stderr, "tv-soak: %s\n", err);
    return 1;
  }
  const int hostPid = static_cast<int>(tv_owner_host_pid(tv));
  std::printf(
      "tv-soak: %.1f min, a navigation every %.1f s (every third to an unknown id), a sample "
      "every %.1f s; growth counted after %.0f s; load %.2f at the start\n",
      o.minutes, o.navigateEvery, o.sampleEvery, o.warmUp, loadAverage());
  std::printf("%7s %8s %5s %7s %9s %8s %8s %6s %6s %6s\n", "t (s)", "RSS MiB", "fds", "threads",
              "chromium", "PSS MiB", "cache MiB", "fps", "navs", "load");

  std::vector<uint8_t> frame(TV_OWNER_FRAME_BYTES);
  std::vector<Sample> samples;
  const double start = bench::monotonicMs();
  // Both are due times on the steady clock, and the first of each comes one full interval after
  // the start.
  double nextNavigation = start + o.navigateEvery * 1000;
  double nextSample = start + o.sampleEvery * 1000;
  // `seen` follows the frames copied out, while framesAtSample holds the count at the last sample
  // for the fps figure.
  uint32_t seen = tv_owner_frame_count(tv), framesAtSample = seen;
  double lastSampleAt = start;
  // Starts at 1 because the video named in the configuration is the first navigation.
  int navigations = 1, unknownIds = 0;
  int known = 0, knownPlaying = 0, unknown = 0, unknownFailed = 0;
  bool lastWasUnknown = false, hostEnded = false;
  int exitCode = -1;
  while (bench::monotonicMs() - start < o.minutes * 60000) {
    const double now = bench::monotonicMs();
    // Copy every new frame out, as an owner that shows them does.
    if (tv_owner_frame_count(tv) != seen) {
      uint32_t count = 0;
      // `seen` moves on only when the copy succeeded, so a refused copy is tried again on the next
      // pass.
      if (tv_owner_copy_frame(tv, frame.data(), frame.size(), &count) == TV_OWNER_OK) seen = count;
    }
    if (now >= nextNavigation) {
      // Added to the due time and not to `now`, so a late pass does not shift the ones that
      // follow.
      nextNavigation += o.navigateEvery * 1000;
      // What the last request came to, just before the next one replaces it.
      const int state = tv_owner_player_state(tv);
      // The flag still describes the request now ending. The last request of the run is not
      // judged, so the known and unknown totals add up to one less than the navigations.
      if (lastWasUnknown) {
        ++unknown;
        unknownFailed += state == TV_PLAYER_FAILED;
      } else {
        ++known;
        knownPlaying += state == TV_PLAYER_PLAYING;
      }
      ++navigations;
      // The requests run A, B, unknown, B, A, unknown, A, B, unknown and so on: multiples of three
      // are unknown, other odd numbers are A and other even ones B.
      lastWasUnknown = navigations % 3 == 0;
      char id[16];
      if (lastWasUnknown) {
        // A new id each time, "unknown0001" and up, wrapping to 0000 after 9999. Its 11 characters
        // fit the buffer with the ending zero.
        std::snprintf(id, sizeof id, "unknown%04d", ++unknownIds % 10000);
      } else {
        std::snprintf(id, sizeof id, "%s", navigations % 2 ? VIDEO_A : VIDEO_B);
      }
      tv_owner_request_video(tv, id, static_cast<uint32_t>(navigations % 5), navigations % 2);
    }
    if (now >= nextSample) {
      nextSample += o.sampleEvery * 1000;
      Sample s;
      s.t = (now - start) / 1000.0;
      s.rss = bench::residentMiB(hostPid);
      s.fds = openDescriptors(hostPid);
      s.threads = threadCount(hostPid);
      const std::vector<int> chromium = bench::processesMentioning(setup.marker());
      s.chromiumProcesses = static_cast<double>(chromium.size());
      // Replaces the default of -1, which would otherwise be part of the sum.
      s.chromiumPss = 0;
      for (int pid : chromium) s.chromiumPss += std::max(0.0, bench::proportionalMiB(pid));
      s.cache = folderMiB(setup.tmp());
      const uint32_t frames = tv_owner_frame_count(tv);
      // The unsigned difference stays right when the frame counter wraps. It is divided by the
      // time that really passed, not by sampleEvery, since a sample can come late: 600 frames in
      // 12 s are 50 per second.
      s.fps = (frames - framesAtSample) / ((now - lastSampleAt) / 1000.0);
      framesAtSample = frames;
      lastSampleAt = now;
      s.load = loadAverage();
      samples.push_back(s);
      std::printf("%7.0f %8.1f %5.0f %7.0f %9.0f %8.0f %8.1f %6.1f %6d %6.2f\n", s.t, s.rss, s.fds,
                  s.threads, s.chromiumProcesses, s.chromiumPss, s.cache, s.fps, navigations,
                  s.load);
      std::fflush(stdout);
    }
    // A zero timeout makes this a mere look. A host that ends before it was asked to makes the
    // soak fail, whatever its exit code.
    if (tv_owner_wait_exit(tv, 0, &exitCode) == 1) {
      hostEnded = true;
      break;
    }
    plat::sleepMs(2);
  }

  // Remains -1 when the host had already ended or did not exit within 30 s.
  double closeMs = -1;
  if (!hostEnded) {
    tv_owner_request_close(tv);
    const double c0 = bench::monotonicMs();
    if (tv_owner_wait_exit(tv, 30000, &exitCode) == 1) closeMs = bench::monotonicMs() - c0;
  }
  tv_owner_destroy(tv);
  // Gives Chromium's processes a second to end after their host, so that those counted next are
  // really left behind.
  plat::sleepMs(1000);
  const size_t chromiumLeft = bench::processesMentioning(setup.marker()).size();

  std::vector<Sample> counted;
  for (const Sample& s : samples) {
    // Start-up growth is left out, as caches and pools are still filling then.
    if (s.t >= o.warmUp) counted.push_back(s);
  }
  // With fewer than three samples after the warm-up the whole run is judged, so that a short trial
  // still gets a table.
  if (counted.size() < 3) counted = samples;
  const double hours = counted.size() >= 2 ? (counted.back().t - counted.front().t) / 3600.0 : 0;

  std::printf(
      "\n%d navigations: %d of %d to a known video were playing 3 s later, %d of %d to "
      "an unknown id had failed\n",
      navigations, knownPlaying, known, unknownFailed, unknown);
  std::printf("host exit code %d%s, close took %.0f ms; Chromium processes left: %zu\n", exitCode,
              hostEnded ? " (it ended during the soak)" : "", closeMs, chromiumLeft);
  std::printf("\nsamples from %.0f s to %.0f s (%.2f h), load %.2f at the end\n\n",
              counted.empty() ? 0.0 : counted.front().t, counted.empty() ? 0.0 : counted.back().t,
              hours, loadAverage());
  std::printf(
      "| quantity | first | last | min | max | growth per hour | growth over the run | "
      "bound |\n|---|---:|---:|---:|---:|---:|---:|---|\n");
  // A run without a single sample has shown nothing, so it does not pass.
  bool withinBounds = !counted.empty();
  for (const Quantity& q : QUANTITIES) {
    if (counted.empty()) break;
    double lo = counted.front().*q.field, hi = lo;
    for (const Sample& s : counted) {
      lo = std::min(lo, s.*q.field);
      hi = std::max(hi, s.*q.field);
    }
    const double over = growthOverRun(counted, q.field);
    std::string bound;
    // A negative limit means that the quantity is shown without a bound; Chromium's figures, the
    // cache and the frame rate do not decide the result.
    double limit = -1;
    if (q.field == &Sample::rss) limit = o.maxRssGrowthMiB;
    if (q.field == &Sample::fds) limit = o.maxFdGrowth;
    if (q.field == &Sample::threads) limit = o.maxThreadGrowth;
    if (limit >= 0) {
      // Host memory that goes from a mean of 120.0 to 127.5 MiB grew by 7.5, which is within the
      // default of 8. Shrinking passes as well, since `over` is then negative.
      const bool ok = over <= limit;
      withinBounds = withinBounds && ok;
      char text[64];
      std::snprintf(text, sizeof text, "<= %g: %s", limit, ok ? "within" : "EXCEEDED");
      bound = text;
    }
    auto fmt = [&](double v) {
      char text[32];
      std::snprintf(text, sizeof text, q.format, v);
      return std::string(text);
    };
    std::printf("| %s | %s | %s | %s | %s | %+.2f | %+.2f | %s |\n", q.name,
                fmt(counted.front().*q.field).c_str(), fmt(counted.back().*q.field).c_str(),
                fmt(lo).c_str(), fmt(hi).c_str(), growthPerHour(counted, q.field), over,
                bound.c_str());
  }
  // Growth alone is not enough: the host must also have lasted until it was asked to close, exited
  // with 0 and left no Chromium process behind.
  const bool ok = withinBounds && !hostEnded && exitCode == 0 && chromiumLeft == 0;
  std::printf("\n%s\n", ok ? "tv-soak: within bounds" : "tv-soak: FAILED");
  return ok ? 0 : 1;
}

// Reads the value that follows the flag at argv[i] and moves `i` onto it, so the caller's loop
// goes on with the next flag. It returns false when there is no value.
bool numberAfter(int& i, int argc, char** argv, double* out) {
  if (i + 1 >= argc) return false;
  char* end = nullptr;
  *out = std::strtod(argv[++i], &end);
  // Rejects an empty argument, trailing text as in "10x", and negative numbers.
  return end != argv[i] && *end == '\0' && *out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: tv-soak [--minutes M] [--navigate-every S] [--sample-every S] [--warm-up S]\n"
      "               [--max-rss-growth-mib N] [--max-fd-growth N] [--max-thread-growth N]\n"
      "       tv-soak lifecycle [--runs N]\n";
  if (argc >= 2 && std::strcmp(argv[1], "lifecycle") == 0) {
    double runs = 5;
    for (int i = 2; i < argc; ++i) {
      // The order matters: `runs` is compared after numberAfter has stored the new value. A
      // fraction is cut off later, so 2.5 means 2 runs.
      if (std::strcmp(argv[i], "--runs") != 0 || !numberAfter(i, argc, argv, &runs) || runs < 1) {
        std::fputs(usage, stderr);
        return 2;
      }
    }
    return lifecycle(static_cast<int>(runs));
  }
  SoakOptions o;
  // Ties each flag to the option it sets, so a new numeric option needs just a field and a row
  // here.
  const struct {
    const char* flag;
    double* value;
  } flags[] = {{"--minutes", &o.minutes},
               {"--navigate-every", &o.navigateEvery},
               {"--sample-every", &o.sampleEvery},
               {"--warm-up", &o.warmUp},
               {"--max-rss-growth-mib", &o.maxRssGrowthMiB},
               {"--max-fd-growth", &o.maxFdGrowth},
               {"--max-thread-growth", &o.maxThreadGrowth}};
  for (int i = 1; i < argc; ++i) {
    bool known = false;
    for (const auto& f : flags) {
      if (std::strcmp(argv[i], f.flag) == 0) {
        // A known flag with a missing or bad number leaves `known` false and ends in the usage
        // text, just like an unknown flag.
        known = numberAfter(i, argc, argv, f.value);
        break;
      }
    }
    if (!known) {
      std::fputs(usage, stderr);
      return 2;
    }
  }
  // numberAfter lets zero through, and an interval of zero would be due on each pass of the soak
  // loop.
  if (o.navigateEvery < 0.1 || o.sampleEvery < 1) {
    std::fputs("tv-soak: navigations at least 0.1 s apart, samples at least 1 s apart\n", stderr);
    return 2;
  }
  return soak(o);
}
