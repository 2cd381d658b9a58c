// tv-bench: frames, latency, CPU and memory of the host on real Chromium, of the
// engine alone, and of the Playwright peers a user might pick instead, in one run.
//
//   tv-bench [--seconds N] [--no-peers]
//
// It starts the development player host (web/server.js, --test-pages) on
// localhost:8443, where the host is built to look, with a local CA trusted through an
// NSS database in a HOME of its own, and shows the page "benchCanvas": a 60 frames
// per second canvas that draws its own time stamp into its pixels.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "copies.h"
#include "harness.h"
#include "platform/platform.h"
#include "proc_stats.h"
#include "sound_sync.h"
#include "stamp.h"
#include "starts.h"
#include "tv_owner.h"
#include "viewer.h"

namespace fs = std::filesystem;
namespace plat = tv::platform;

namespace {

// BENCH_URL and the viewer calls in main spell this id out again, so a new id must be changed in
// all of those places.
constexpr const char* BENCH_VIDEO_ID = "benchCanvas";
// The harness and the Playwright peers open this address themselves, while hosts started through
// the owner library are given only the video id.
constexpr const char* BENCH_URL =
    "https://localhost:8443/patcher/zarv-compact-v1/"
    "zarv-tv-player.html?video=benchCanvas&start=0&lang=en";
// Hosts of one owner at once in (e), and starts for the first-frame figures.
constexpr int WALL_HOSTS = 8;
constexpr int STARTS = 10;
// Requests alternate between the magenta video and the page, so ten of them give at most five
// times in each direction.
constexpr int SWITCHES = 10;

using Figures = std::map<std::string, double>;

// Reads lines of a key and a number, as the harness and the peers write them for this process. A
// file that cannot be opened gives an empty map, reading stops at the first pair that does not
// parse, and a repeated key keeps its last value.
Figures readFigures(const fs::path& file) {
  Figures f;
  std::ifstream in(file);
  std::string key;
  double value = 0;
  while (in >> key >> value) f[key] = value;
  return f;
}

// Returns -1 for a figure that was not measured. The report relies on this: line() and pair()
// print negative values as n/a, and within() and ratio() refuse them, so a part that failed needs
// no handling of its own.
double get(const Figures& f, const std::string& key) {
  auto it = f.find(key);
  return it == f.end() ? -1 : it->second;
}

// Picks the nearest rank without interpolating, and sorts its own copy so the caller's order is
// kept. For ten values, p50 is index 0.5 * 9 + 0.5 = 5, the sixth smallest, and p95 is 8.55 + 0.5,
// cut to index 9, the greatest. No values give -1.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Folders of one run. home, tmp and the host's copy all lie under work, so removing work at the
// end removes them too. tmp has a second use: its path is the text by which the run's Chromium
// processes are found.
struct Paths {
  fs::path binDir;
  fs::path work;
  fs::path home;
  fs::path tmp;
  fs::path hostPath;  // a copy of tv-host with libcef.so beside it
};

// The machine's load average over the last minute.
double loadAverage() {
  // Only the first number of the file is read, the one-minute average. If the file cannot be
  // opened, load stays -1.
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

// The environment every host of the benchmark gets: a HOME whose NSS database trusts
// the local CA, and temporary folders of the run's own.
std::vector<std::string> hostEnvironment(const Paths& p) {
  // TMPDIR must stay p.tmp: measureHost and measureWall find Chromium's processes by that path in
  // their command lines, and would count no Chromium CPU or memory if the profile went elsewhere.
  return {"HOME=" + p.home.string(), "XDG_RUNTIME_DIR=" + p.tmp.string(),
          "TMPDIR=" + p.tmp.string()};
}

// Starts a host through the owner library on the benchmark page; null on failure.
tv_owner_t* startHost(const Paths& p, const std::vector<const char*>& envPtrs) {
  // envPtrs must end with a null pointer, which both callers append. The strings behind it belong
  // to the caller and have to live at least through tv_owner_create.
  tv_owner_config cfg;
  tv_owner_config_init(&cfg);
  // A named string, because cfg holds only a pointer into it; a temporary would be gone before
  // tv_owner_create reads the path.
  const std::string hostPath = p.hostPath.string();
  cfg.host_path = hostPath.c_str();
  cfg.video_id = BENCH_VIDEO_ID;
  cfg.host_env = envPtrs.data();
  char err[512];
  tv_owner_t* tv = tv_owner_create(&cfg, err, sizeof err);
  if (tv == nullptr) std::fprintf(stderr, "tv-bench: %s\n", err);
  return tv;
}

// CPU seconds of the calling thread.
double threadCpuSeconds() {
  // The clock belongs to the calling thread, so only the difference of two readings on the same
  // thread means anything. Time spent asleep does not count, which is what separates the waiting
  // owner from the polling one.
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// What an owner that shows every frame sees, one way of learning of frames.
struct OwnerFigures {
  std::vector<double> latencies;  // the owner's clock when it has the frame minus its stamp
  std::vector<double> copyUs;     // its copy under the mutex (polling owner only)
  double cpuSeconds = 0;          // of the owner's thread
  double seconds = 0;
  uint64_t frames = 0;
};

// The page's own rate: animation frames it drew per second of its own clock, from the
// first and last frames that carry both its count and its time.
struct PageClock {
  int64_t firstCount = -1, lastCount = -1;
  int64_t firstStamp = -1, lastStamp = -1;
  // A frame missing either number is skipped whole, so that count and time at both ends always
  // come from the same frame.
  void see(const uint8_t* frame) {
    const int64_t count = bench::decodeFrameCount(frame, TV_OWNER_FRAME_WIDTH * 4);
    const int64_t stamp = bench::decodeStamp(frame, TV_OWNER_FRAME_WIDTH * 4);
    if (count < 0 || stamp < 0) return;
    if (firstCount < 0) {
      firstCount = count;
      firstStamp = stamp;
    }
    lastCount = count;
    lastStamp = stamp;
  }
  // Uses the page's own counter, so frames the owner missed do not lower the rate. Counts 10 and
  // 250 with stamps 10,000 ms apart give 240 * 1000 / 10,000 = 24. Less than a second between the
  // stamps gives -1, as the rate would be too coarse.
  double rate() const {
    if (firstStamp < 0 || lastStamp - firstStamp < 1000) return -1;
    return double(lastCount - firstCount) * 1000.0 / double(lastStamp - firstStamp);
  }
};

// (a): the host as built, through the owner library, on the benchmark page. The owner
// takes turns of two seconds: sleeping in tv_owner_wait_frame until the host wakes it,
// and polling frameCount every millisecond as owners did before. `drawAt60` runs the
// engine the old way (Chromium draws at 60 and the engine reads 24 of them).
Figures measureHost(const Paths& p, double seconds, bool drawAt60) {
  Figures f;
  std::vector<std::string> env = hostEnvironment(p);
  if (drawAt60) env.push_back("TV_CEF_DRAW_AT_60=1");
  // The engine's own delay from Chromium's drawing to on_paint, written at its end.
  const fs::path statsFile = p.work / (drawAt60 ? "stats-a-before.txt" : "stats-a.txt");
  env.push_back("TV_CEF_STATS=" + statsFile.string());
  std::vector<const char*> envPtrs;
  // The pointers are taken only after the last push_back into env. Adding an entry later could
  // move the strings and leave these pointers dangling.
  for (const auto& e : env) envPtrs.push_back(e.c_str());
  envPtrs.push_back(nullptr);
  // Read before the host is created, so first_frame_ms covers the whole start and not just the
  // wait for the frame.
  const double started = bench::monotonicMs();
  tv_owner_t* tv = startHost(p, envPtrs);
  if (tv == nullptr) return f;
  const int hostPid = static_cast<int>(tv_owner_host_pid(tv));
  std::vector<uint8_t> frame(TV_OWNER_FRAME_BYTES);
  uint32_t seen = 0;
  // With 0 as the count already seen, the very first frame satisfies the wait; the limit is 30 s.
  const tv_owner_result first =
      tv_owner_wait_frame(tv, 0, 30000, frame.data(), frame.size(), &seen);
  if (first != TV_OWNER_OK) {
    int code = 0;
    // Tells a host that has already ended, whose exit code can be named, from one that is still
    // running but has shown nothing.
    if (tv_owner_wait_exit(tv, 0, &code)) {
      std::fprintf(stderr, "tv-bench: the host ended with %d (%s)\n", code,
                   tv_owner_exit_code_name(code));
    } else {
      std::fprintf(stderr, "tv-bench: the host showed no frame within 30 s\n");
    }
    // The empty result makes every figure of this run appear as n/a in the report.
    tv_owner_destroy(tv);
    return f;
  }
  f["first_frame_ms"] = bench::monotonicMs() - started;
  // Let the page settle (fonts, first layout) before measuring.
  plat::sleepMs(2000);

  // Chromium's processes name the profile under the temporary folder; so does the X
  // server's command line (its cookie file), but it is counted apart, as the host's
  // child.
  const std::string marker = p.tmp.string();
  // Each group is sampled once before and once after the window, and secondsSinceFirst gives the
  // CPU time between. The process list is looked up afresh for the second sample, while the host
  // itself is a single process and needs only a start value.
  bench::GroupCpu chromiumCpu, xServerCpu;
  chromiumCpu.sample(bench::without(bench::processesMentioning(marker), "Xvfb"));
  xServerCpu.sample(bench::childrenNamed(hostPid, "Xvfb"));
  const double hostCpu0 = bench::cpuSeconds(hostPid);
  // The host's own frame counter is the base for fps, so that figure does not depend on how many
  // frames the owner managed to fetch.
  const uint32_t count0 = tv_owner_frame_count(tv);
  const double t0 = bench::monotonicMs();
  OwnerFigures waiting, polling;
  PageClock page;
  // Frames from the two seconds of settling are marked as seen. Otherwise the first wait could
  // return at once with a frame that had been lying there, and its age would count as latency.
  seen = tv_owner_frame_count(tv);
  constexpr double TURN_MS = 2000;
  while (bench::monotonicMs() - t0 < seconds * 1000.0) {
    // Even turns wait and odd turns poll. 5000 ms after t0, 5000 / 2000 is cut to 2, a waiting
    // turn, and turnEnd is (2 + 1) * 2000 = 6000 ms after t0. Counting from t0 keeps late turns
    // from shifting those that follow.
    const bool wait = int((bench::monotonicMs() - t0) / TURN_MS) % 2 == 0;
    OwnerFigures& owner = wait ? waiting : polling;
    const double turnEnd = t0 + (std::floor((bench::monotonicMs() - t0) / TURN_MS) + 1) * TURN_MS;
    const double cpu0 = threadCpuSeconds();
    const double turn0 = bench::monotonicMs();
    // The second condition cuts the last turn off at the end of the window. With 10 s there are
    // three waiting turns and two polling ones, which is why later rates divide by each way's own
    // seconds.
    while (bench::monotonicMs() < turnEnd && bench::monotonicMs() - t0 < seconds * 1000.0) {
      uint32_t count = 0;
      if (wait) {
        // turnEnd may have passed since the loop's check, which would make the difference negative
        // and the conversion to unsigned meaningless. The floor of 1 ms prevents that.
        const uint32_t left = uint32_t(std::max(1.0, turnEnd - bench::monotonicMs()));
        if (tv_owner_wait_frame(tv, seen, left, frame.data(), frame.size(), &count) !=
            TV_OWNER_OK) {
          // Nothing new came before the turn's end, or the call failed. The loop conditions decide
          // whether to try again, and seen is left as it was.
          continue;
        }
      } else {
        // The counter is compared before copying, so a poll without a new frame costs one read and
        // a sleep of 1 ms, and no copy.
        if (tv_owner_frame_count(tv) == seen) {
          plat::sleepMs(1);
          continue;
        }
        const double c0 = bench::monotonicMs();
        // On failure seen is not changed, so the next round tries the same frame again.
        if (tv_owner_copy_frame(tv, frame.data(), frame.size(), &count) != TV_OWNER_OK) continue;
        owner.copyUs.push_back((bench::monotonicMs() - c0) * 1000.0);
      }
      // The moment the owner has the frame, copy included either way.
      const double hadAt = bench::wallMs();
      // The count reported along with the copy is used, not a fresh reading of the counter, which
      // could already belong to a later frame and cause that one to be skipped.
      seen = count;
      ++owner.frames;
      page.see(frame.data());
      const int64_t stamp = bench::decodeStamp(frame.data(), TV_OWNER_FRAME_WIDTH * 4);
      if (stamp >= 0) owner.latencies.push_back(hadAt - static_cast<double>(stamp));
    }
    // This covers everything the thread did in the turn: waiting or polling, the copy and the
    // decoding of the stamps. The decoding is the same per frame for both ways, so the comparison
    // between them still holds.
    owner.cpuSeconds += threadCpuSeconds() - cpu0;
    // The measured length of the turn is added, not the nominal 2 s, since a turn can be cut short
    // or run slightly over.
    owner.seconds += (bench::monotonicMs() - turn0) / 1000.0;
  }
  const double window = (bench::monotonicMs() - t0) / 1000.0;
  // Unsigned subtraction gives the right difference even if the counter wrapped round in between.
  const uint32_t delivered = tv_owner_frame_count(tv) - count0;
  chromiumCpu.sample(bench::without(bench::processesMentioning(marker), "Xvfb"));
  xServerCpu.sample(bench::childrenNamed(hostPid, "Xvfb"));
  // PSS splits shared pages among the processes that use them, so the sum over Chromium's
  // processes does not count its libraries several times. A negative reading is raised to 0 and
  // does not lower the sum.
  double chromiumPss = 0, xServerPss = 0;
  for (int pid : bench::without(bench::processesMentioning(marker), "Xvfb"))
    chromiumPss += std::max(0.0, bench::proportionalMiB(pid));
  for (int pid : bench::childrenNamed(hostPid, "Xvfb"))
    xServerPss += std::max(0.0, bench::proportionalMiB(pid));
  // The general latency figures mix both ways of learning of frames; the wait_ and poll_ figures
  // below keep them apart.
  std::vector<double> latencies = waiting.latencies;
  latencies.insert(latencies.end(), polling.latencies.begin(), polling.latencies.end());
  f["fps"] = delivered / window;
  f["page_fps"] = page.rate();
  f["latency_p50_ms"] = percentile(latencies, 50);
  f["latency_p95_ms"] = percentile(latencies, 95);
  for (const auto& [name, owner] : {std::pair{"wait", &waiting}, std::pair{"poll", &polling}}) {
    const std::string key = name;
    f[key + "_latency_p50_ms"] = percentile(owner->latencies, 50);
    f[key + "_latency_p95_ms"] = percentile(owner->latencies, 95);
    // CPU seconds per second, so 0.05 means 5 % of one core. A way that had no turn gets -1: with
    // --seconds 2 the only turn is a waiting one, and the polling column shows n/a.
    f[key + "_cpu_per_s"] = owner->seconds > 0 ? owner->cpuSeconds / owner->seconds : -1;
    f[key + "_fps"] = owner->seconds > 0 ? double(owner->frames) / owner->seconds : -1;
  }
  // The host's CPU and memory have to be read while its process still exists, so this comes before
  // the close request.
  f["cpu_host_per_s"] = (bench::cpuSeconds(hostPid) - hostCpu0) / window;
  f["cpu_chromium_per_s"] = chromiumCpu.secondsSinceFirst() / window;
  f["cpu_xserver_per_s"] = xServerCpu.secondsSinceFirst() / window;
  f["pss_xserver_mib"] = xServerPss;
  f["rss_host_mib"] = bench::residentMiB(hostPid);
  f["pss_chromium_mib"] = chromiumPss;
  f["owner_copy_us_p50"] = percentile(polling.copyUs, 50);

  // The order matters: ask for the close, wait for the exit, and only then destroy the owner,
  // because the exit code is read through it. A host still running after 20 s is recorded as -1.
  tv_owner_request_close(tv);
  int code = -1;
  f["exit_code"] = tv_owner_wait_exit(tv, 20000, &code) ? code : -1;
  tv_owner_destroy(tv);
  // Read only now, as the engine writes its statistics when it ends. Lines of any other form are
  // skipped, and without a matching line the two delay figures stay absent and print as n/a.
  std::ifstream stats(statsFile);
  std::string statsLine;
  while (std::getline(stats, statsLine)) {
    double p50 = 0, p95 = 0;
    if (std::sscanf(statsLine.c_str(), "tv-cef: damage to on_paint p50 %lf ms, p95 %lf ms", &p50,
                    &p95) == 2) {
      f["engine_delay_p50_ms"] = p50;
      f["engine_delay_p95_ms"] = p95;
    }
  }
  return f;
}

// (e): many hosts of one owner at once, each at 24 frames per second on the
// benchmark page: the frames each delivers and the CPU of all of them together.
Figures measureWall(const Paths& p, double seconds, int hostCount) {
  Figures f;
  const std::vector<std::string> env = hostEnvironment(p);
  std::vector<const char*> envPtrs;
  for (const auto& e : env) envPtrs.push_back(e.c_str());
  envPtrs.push_back(nullptr);
  std::vector<tv_owner_t*> hosts;
  // Every host is asked to close before the first is destroyed, so they can shut down side by side
  // instead of one after another.
  auto closeAll = [&] {
    for (tv_owner_t* tv : hosts) tv_owner_request_close(tv);
    for (tv_owner_t* tv : hosts) tv_owner_destroy(tv);
  };
  // The hosts start one after another, each once the one before shows frames, as a
  // wall of channels fills up: eight Chromiums starting at the same moment on a loaded
  // machine with two cores can take longer than a host waits for its engine, and the
  // figure wanted is the wall running, not its start.
  int showing = 0;
  while (showing < hostCount) {
    tv_owner_t* tv = startHost(p, envPtrs);
    if (tv == nullptr) break;
    // Added before its first frame is known, so that closeAll also covers a host that never shows
    // one.
    hosts.push_back(tv);
    const double started = bench::monotonicMs();
    while (tv_owner_frame_count(tv) == 0 && bench::monotonicMs() - started < 60000) {
      plat::sleepMs(20);
    }
    // Ends the filling at the first host without a frame; showing then stays below hostCount and
    // the whole part is given up, since figures from a smaller wall would not be comparable.
    if (tv_owner_frame_count(tv) == 0) break;
    ++showing;
  }
  if (showing < hostCount) {
    std::fprintf(stderr, "tv-bench: host %d of %d showed no frame within 60 s of its start\n",
                 showing + 1, hostCount);
    closeAll();
    return f;
  }
  plat::sleepMs(2000);

  // All the hosts share the same temporary folder, so one search finds the Chromium processes of
  // the entire wall.
  const std::string marker = p.tmp.string();
  // The host and X server ids are collected once and used for both samples, while Chromium's
  // processes are looked up again each time.
  std::vector<int> hostPids, xServers;
  for (tv_owner_t* tv : hosts) {
    const int pid = static_cast<int>(tv_owner_host_pid(tv));
    hostPids.push_back(pid);
    for (int x : bench::childrenNamed(pid, "Xvfb")) xServers.push_back(x);
  }
  bench::GroupCpu hostCpu, chromiumCpu, xServerCpu;
  hostCpu.sample(hostPids);
  chromiumCpu.sample(bench::without(bench::processesMentioning(marker), "Xvfb"));
  xServerCpu.sample(xServers);
  std::vector<uint32_t> counts0;
  for (tv_owner_t* tv : hosts) counts0.push_back(tv_owner_frame_count(tv));
  const double t0 = bench::monotonicMs();
  // The owner copies no frames here and only the counters are compared, so the CPU figures show
  // the hosts' work without a reader's.
  plat::sleepMs(static_cast<uint32_t>(seconds * 1000));
  const double window = (bench::monotonicMs() - t0) / 1000.0;
  hostCpu.sample(hostPids);
  chromiumCpu.sample(bench::without(bench::processesMentioning(marker), "Xvfb"));
  xServerCpu.sample(xServers);
  // Starts far above any real rate, so the first host always replaces it.
  double least = 1e9;
  for (int i = 0; i < hostCount; ++i) {
    // A host whose counter rose by 240 in a 10 s window gets 24. The keys count from 1, as the
    // loop in the report expects.
    const double fps = (tv_owner_frame_count(hosts[size_t(i)]) - counts0[size_t(i)]) / window;
    f["fps_" + std::to_string(i + 1)] = fps;
    least = std::min(least, fps);
  }
  f["fps_least"] = least;
  f["cpu_hosts_per_s"] = hostCpu.secondsSinceFirst() / window;
  f["cpu_chromium_per_s"] = chromiumCpu.secondsSinceFirst() / window;
  f["cpu_xservers_per_s"] = xServerCpu.secondsSinceFirst() / window;
  closeAll();
  return f;
}

// A negative value prints n/a and leaves the target out. Values that may rightly be negative, such
// as the sound offset, must therefore be printed another way. A caller that gives a target has to
// give met as well, as it is used as a plain yes or no.
void line(const char* what, double value, const char* unit, const char* target = nullptr,
          int met = -1) {
  if (value < 0) {
    std::printf("  %-44s %10s\n", what, "n/a");
    return;
  }
  std::printf("  %-44s %10.2f %-6s", what, value, unit);
  if (target != nullptr) std::printf("  target %s: %s", target, met ? "met" : "NOT met");
  std::printf("\n");
}

}  // namespace

// Prepares a private work folder, certificates and the player host, runs the wanted parts one
// after another so they do not disturb each other, stops the server, and only then prints the
// results. Called with "harness" first, the same program runs the engine alone instead; part (b)
// starts it that way.
int main(int argc, char** argv) {
  // Has to come before the normal options, whose loop would answer "harness" with the usage text.
  if (argc >= 2 && std::strcmp(argv[1], "harness") == 0) {
    std::string url = BENCH_URL, out;
    double seconds = 10;
    int rate = 60;
    // Options are taken in pairs of name and value. Unknown names are passed over together with
    // their value, and a last name without a value is ignored.
    for (int i = 2; i + 1 < argc; i += 2) {
      if (std::strcmp(argv[i], "--out") == 0) out = argv[i + 1];
      if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
      if (std::strcmp(argv[i], "--rate") == 0) rate = std::atoi(argv[i + 1]);
    }
    return runHarness(argc, argv, url, seconds, rate, out);
  }

  double seconds = 10;
  bool peers = true;
  bool sound = true;
  // The parts to run, by their letters; all of them unless --only says otherwise.
  std::string parts = "abcdefg";
  for (int i = 1; i < argc; ++i) {
    // Without a value after it, --seconds falls through to the usage text, as does --only.
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--no-peers") == 0) {
      peers = false;
    } else if (std::strcmp(argv[i], "--no-sound") == 0) {
      sound = false;
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc &&
               std::string(argv[i + 1]).find_first_not_of("abcdefg") == std::string::npos) {
      // Order and repeats do not matter, because wanted() only asks whether a letter occurs.
      parts = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: tv-bench [--seconds N] [--no-peers] [--no-sound] [--only LETTERS]\n"
                   "  LETTERS: some of a (the host at 24, before and now, the owner, copies),\n"
                   "  b (the engine at 60, with the peers), c (tv-owner view), d (sound),\n"
                   "  e (many hosts), f (start-up steps), g (channel switches)\n");
      return 2;
    }
  }
  auto wanted = [&parts](char part) { return parts.find(part) != std::string::npos; };
  // The peers are compared with the engine figures of (b), so they are dropped along with it.
  // These two lines can only switch something off: --no-peers and --no-sound hold even when the
  // letter is listed.
  if (!wanted('b')) peers = false;
  if (!wanted('d')) sound = false;
  // A value out of range is replaced by the default, not moved to the nearest limit: 200 becomes
  // 10, and so does text that atof reads as 0.
  if (seconds < 2 || seconds > 120) seconds = 10;

  Paths p;
  // Also the program that part (b) starts again as the harness.
  const std::string self = plat::utf16ToUtf8(plat::executablePath());
  p.binDir = fs::path(self).parent_path();
  if (!fs::exists(p.binDir / "tv-host") || !fs::exists(p.binDir / "libcef.so")) {
    std::fprintf(
        stderr, "tv-bench: tv-host and libcef.so (the Chromium engine) must lie beside tv-bench\n");
    return 1;
  }
  const std::u16string work =
      plat::makeUniquePrivateDirectory(plat::userTempDirectory() + u"tv-bench-");
  if (work.empty()) return 1;
  p.work = plat::utf16ToUtf8(work);
  p.home = p.work / "home";
  p.tmp = p.work / "tmp";
  fs::create_directories(p.tmp);
  // This folder serves as XDG_RUNTIME_DIR, which by the XDG specification must be accessible to
  // its owner only. replace sets exactly these rights, whatever the umask left.
  fs::permissions(p.tmp, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(p.work / "videos");
  // The hosts measured through the owner library run from this copy, while the viewer and the
  // harness run from binDir.
  const fs::path hostDir = p.work / "host";
  fs::create_directories(hostDir);
  fs::copy_file(p.binDir / "tv-host", hostDir / "tv-host", fs::copy_options::overwrite_existing);
  fs::copy_file(p.binDir / "libcef.so", hostDir / "libcef.so",
                fs::copy_options::overwrite_existing);
  p.hostPath = hostDir / "tv-host";
  std::string videoProblem, switchProblem;
  // Without sound the video is not made at all. If making it fails, only part (d) is lost, and
  // videoProblem becomes its note in the report.
  const bool flashVideo =
      sound && bench::makeFlashVideo((p.work / "videos").string(), 30, &videoProblem);
  // Both videos are written before the server starts. A failure here costs only part (g), which
  // prints switchProblem in place of figures.
  const bool switchVideo = bench::makeSwitchVideo((p.work / "videos").string(), &switchProblem);

  const std::string web = TV_WEB_DIR;
  // Needs the HOME folder of the run, since the hosts find their trust in the local CA there.
  // Without the certificates no page could be shown over https, so a failure ends the run.
  if (bench::runToEnd("/bin/sh",
                      {web + "/make-certs.sh", (p.work / "certs").string(), p.home.string()}, {},
                      60000) != 0) {
    std::fprintf(stderr, "tv-bench: making the certificates failed\n");
    return 1;
  }
  // The server is told to write this file, and its presence is the sign that pages can be
  // requested.
  const fs::path ready = p.work / "server.ready";
  std::vector<std::u16string> serverArgs;
  for (const std::string& a :
       {web + "/server.js", std::string("--cert"), (p.work / "certs/server.pem").string(),
        std::string("--key"), (p.work / "certs/server.key").string(), std::string("--videos"),
        (p.work / "videos").string(), std::string("--test-pages"), std::string("--ready-file"),
        ready.string()}) {
    serverArgs.push_back(plat::utf8ToUtf16(a));
  }
  auto server = plat::ChildProcess::start(plat::utf8ToUtf16(TV_NODE_EXECUTABLE), serverArgs);
  int serverCode = 0;
  // At most 300 rounds of 50 ms, about 15 s. A server that ends early breaks the loop at once and
  // leaves its exit code for the message below.
  for (int i = 0; i < 300 && !fs::exists(ready); ++i) {
    if (server.wait(0, &serverCode)) break;
    plat::sleepMs(50);
  }
  // The file is checked again because the loop ends for three reasons: ready, server ended, or
  // time up. After a timeout serverCode is still 0, so the message points to the server's own
  // output.
  if (!fs::exists(ready)) {
    std::fprintf(stderr, "tv-bench: the player host did not start on localhost:8443 (%s)\n",
                 serverCode == 3 ? "the port is in use" : "see its messages above");
    return 1;
  }

  // The load is read again between parts and printed with their results, so a reader can tell
  // whether a poor figure came from a busy machine.
  const double loadAtStart = loadAverage();
  std::printf("tv-bench: %.0f s per setting, page %s, load average %.2f\n", seconds, BENCH_URL,
              loadAtStart);
  // When stdout is not a terminal it is buffered, and this line would otherwise appear only after
  // minutes of measuring.
  std::fflush(stdout);
  Figures host, oldHost, copies;
  if (wanted('a')) {
    // Both modes run in full, one after the other, for the same time on the same page, so their
    // columns can be compared directly.
    host = measureHost(p, seconds, false);
    oldHost = measureHost(p, seconds, true);
    copies = bench::measureMemoryCopies(200);
  }
  const double loadAfterHost = loadAverage();

  bench::HostSetup hostSetup;
  hostSetup.hostPath = p.hostPath.string();
  hostSetup.env = hostEnvironment(p);
  hostSetup.workDir = p.work.string();
  Figures starts, switches;
  if (wanted('f')) starts = bench::measureStarts(hostSetup, BENCH_VIDEO_ID, STARTS);
  const double loadAfterStarts = loadAverage();
  // Without the magenta video there is nothing to switch to. switches then stays empty, which the
  // report takes as not measured.
  if (wanted('g') && switchVideo) {
    switches = bench::measureChannelSwitches(hostSetup, BENCH_VIDEO_ID, SWITCHES);
  }
  const double loadAfterSwitches = loadAverage();

  // (c): tv-owner view showing the same page, with the renderer it picks and with
  // SDL's OpenGL renderer forced (on a machine without a graphics card, Mesa's
  // llvmpipe).
  const std::map<std::string, std::string> viewerEnv = {
      {"HOME", p.home.string()}, {"XDG_RUNTIME_DIR", p.tmp.string()}, {"TMPDIR", p.tmp.string()}};
  std::string autoRenderer, openGlRenderer;
  Figures viewAuto, viewOpenGl;
  // The viewer is optional: if it is not beside tv-bench, both maps stay empty and the report
  // leaves the section out.
  if (wanted('c') && fs::exists(p.binDir / "tv-owner")) {
    viewAuto = bench::measureViewer(p.binDir.string(), p.work.string(), "benchCanvas", viewerEnv,
                                    "", seconds, &autoRenderer);
    viewOpenGl = bench::measureViewer(p.binDir.string(), p.work.string(), "benchCanvas", viewerEnv,
                                      "opengl", seconds, &openGlRenderer);
  }

  const std::vector<std::string> env = hostEnvironment(p);
  const fs::path harnessOut = p.work / "harness.txt";
  Figures engine;
  if (wanted('b')) {
    // A separate process keeps the engine's CPU and memory apart from the benchmark's own, so the
    // figures come back through a file. The limit leaves 60 s beyond the measuring, 70 s for a 10
    // s run. If the harness fails to write the file, the figures are n/a.
    bench::runToEnd(self,
                    {"harness", "--seconds", std::to_string(seconds), "--out", harnessOut.string()},
                    env, static_cast<uint32_t>((seconds + 60) * 1000));
    engine = readFigures(harnessOut);
  }

  Figures cast, shotJpeg, shotPng;
  if (peers) {
    const fs::path peersOut = p.work / "peers.txt";
    const std::string benchDir = TV_BENCH_DIR;
    if (!fs::exists(fs::path(benchDir) / "node_modules" / "playwright-core")) {
      std::fprintf(stderr, "tv-bench: the Playwright peers need `npm ci` in %s first; skipped\n",
                   benchDir.c_str());
    } else {
      // One process measures all the peers in turn, hence the longer limit: for 10 s per setting
      // it is 10 * 4 + 90 = 130 s.
      bench::runToEnd(
          TV_NODE_EXECUTABLE,
          {benchDir + "/peers.js", "--url", BENCH_URL, "--seconds", std::to_string(seconds),
           "--out", peersOut.string(), "--profile-root", p.tmp.string()},
          env, static_cast<uint32_t>((seconds * 4 + 90) * 1000));
      Figures all = readFigures(peersOut);
      for (const auto& [k, v] : all) {
        // rfind with position 0 tests for a prefix, and substr cuts it off by its length, 11 for
        // "screencast.". So "screencast.fps" becomes cast["fps"], and the three peers share the
        // same plain keys as the engine.
        if (k.rfind("screencast.", 0) == 0) cast[k.substr(11)] = v;
        if (k.rfind("screenshot_jpeg.", 0) == 0) shotJpeg[k.substr(16)] = v;
        if (k.rfind("screenshot_png.", 0) == 0) shotPng[k.substr(15)] = v;
      }
    }
  }

  Figures sync;
  // Starts with the reason the flash video could not be made, if any. Should the video be missing
  // while sound was asked for, neither branch below runs and that reason is what the report
  // prints.
  std::string syncNote = videoProblem;
  if (flashVideo) {
    bench::SoundSyncSetup setup;
    setup.hostPath = p.hostPath.string();
    setup.env = env;
    setup.workDir = p.work.string();
    setup.seconds = seconds;
    sync = bench::measureSoundToPicture(setup, &syncNote);
  } else if (!sound) {
    syncNote = "not asked for (--no-sound)";
  }

  const double loadBeforeWall = loadAverage();
  Figures wall;
  // The heaviest part comes last, so its load does not weigh on the other measurements.
  if (wanted('e')) wall = measureWall(p, seconds, WALL_HOSTS);
  const double loadAtEnd = loadAverage();
  // Only now, as every part before this one loads its page from the server. The wait afterwards
  // collects the ended process.
  server.kill();
  server.wait(5000, &serverCode);

  // Gives -1 if either side is missing or zero, which avoids a division by zero and prints as n/a.
  auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : -1.0; };
  // A missing figure is -1 and would pass a plain "at most" test; the lower bound keeps it from
  // counting as met.
  auto within = [](double value, double bound) { return value >= 0 && value <= bound; };

  // Two columns: the engine as built, and the old way (TV_CEF_DRAW_AT_60).
  auto pair = [](const char* what, double now, double before, const char* unit,
                 const char* target = nullptr, int met = -1) {
    auto cell = [](double v) {
      char text[32];
      if (v < 0) return std::string("n/a");
      std::snprintf(text, sizeof text, "%.2f", v);
      return std::string(text);
    };
    std::printf("  %-40s %10s %10s %-6s", what, cell(now).c_str(), cell(before).c_str(), unit);
    // The target is judged by the caller on the first column alone. Unlike line(), this prints it
    // even when that column is n/a, and it then reads NOT met.
    if (target != nullptr) std::printf("  target %s: %s", target, met ? "met" : "NOT met");
    std::printf("\n");
  };
  if (wanted('a')) {
    std::printf(
        "\n(a) the host at windowless_frame_rate 24, through the owner library (load %.2f)\n"
        "  %-40s %10s %10s\n",
        loadAfterHost, "", "page at 24", "before: 60");
    const double pageFps = get(host, "page_fps");
    pair("the page's own animation frames", pageFps, get(oldHost, "page_fps"), "fps", "24 +- 0.5",
         pageFps >= 23.5 && pageFps <= 24.5);
    pair("raw BGRA frames delivered to the owner", get(host, "fps"), get(oldHost, "fps"), "fps",
         ">= 23.5", get(host, "fps") >= 23.5);
    pair("paint-to-owner latency p50", get(host, "latency_p50_ms"), get(oldHost, "latency_p50_ms"),
         "ms", "<= 15", within(get(host, "latency_p50_ms"), 15));
    pair("paint-to-owner latency p95", get(host, "latency_p95_ms"), get(oldHost, "latency_p95_ms"),
         "ms", "<= 25", within(get(host, "latency_p95_ms"), 25));
    pair("  of it the engine's: X damage to on_paint p50", get(host, "engine_delay_p50_ms"),
         get(oldHost, "engine_delay_p50_ms"), "ms");
    pair("  the same, p95", get(host, "engine_delay_p95_ms"), get(oldHost, "engine_delay_p95_ms"),
         "ms");
    // CPU is kept as a share of one core and multiplied by 100 only for printing, so the bound is
    // 0.12 for 12 %. A missing -1 becomes -100 and still prints as n/a.
    pair("Chromium CPU (all its processes)", get(host, "cpu_chromium_per_s") * 100,
         get(oldHost, "cpu_chromium_per_s") * 100, "% core", "<= 12",
         within(get(host, "cpu_chromium_per_s"), 0.12));
    pair("its X server's CPU (Xvfb)", get(host, "cpu_xserver_per_s") * 100,
         get(oldHost, "cpu_xserver_per_s") * 100, "% core");
    pair("host CPU", get(host, "cpu_host_per_s") * 100, get(oldHost, "cpu_host_per_s") * 100,
         "% core");
    pair("host resident memory", get(host, "rss_host_mib"), get(oldHost, "rss_host_mib"), "MiB");
    pair("Chromium memory (sum of PSS)", get(host, "pss_chromium_mib"),
         get(oldHost, "pss_chromium_mib"), "MiB");
    pair("X server memory (PSS)", get(host, "pss_xserver_mib"), get(oldHost, "pss_xserver_mib"),
         "MiB");
    pair("host start to first frame (this start)", get(host, "first_frame_ms"),
         get(oldHost, "first_frame_ms"), "ms");
    pair("host exit code after closeRequested", get(host, "exit_code"), get(oldHost, "exit_code"),
         "");

    std::printf(
        "\n(a) the owner, in turns of 2 s in the same run: woken by the host, or polling every ms\n"
        "  %-40s %10s %10s\n",
        "", "woken", "polling");
    // Both columns come from the run at 24; the turns of the run at 60 are not shown here.
    const double waitCpu = get(host, "wait_cpu_per_s"), pollCpu = get(host, "poll_cpu_per_s");
    const double waitP50 = get(host, "wait_latency_p50_ms"),
                 pollP50 = get(host, "poll_latency_p50_ms");
    pair("frames the owner had", get(host, "wait_fps"), get(host, "poll_fps"), "fps");
    // Both medians must exist, or a missing -1 on the waiting side would count as faster than any
    // polling.
    pair("latency p50 (frame in hand)", waitP50, pollP50, "ms", "woken <= polling",
         waitP50 >= 0 && pollP50 >= 0 && waitP50 <= pollP50);
    pair("latency p95", get(host, "wait_latency_p95_ms"), get(host, "poll_latency_p95_ms"), "ms");
    pair("owner thread CPU, its copies included", waitCpu * 100, pollCpu * 100, "% core", "<= 0.5",
         within(waitCpu, 0.005));

    std::printf("\n(a) a frame's copy, 2,073,600 bytes\n");
    // Measured in the polling turns only, because in a waiting turn the copy happens inside
    // tv_owner_wait_frame and cannot be timed apart from the wait.
    const double ownerCopy = get(host, "owner_copy_us_p50");
    const double crossCore = get(copies, "cross_core_us_p50");
    line("the owner's copy under the frame mutex, p50", ownerCopy, "us");
    line("memcpy from memory another core just wrote", crossCore, "us");
    line("memcpy from memory in this core's cache", get(copies, "hot_us_p50"), "us");
    line("owner copy / fresh memcpy (the honest ratio)", ratio(ownerCopy, crossCore), "x");
    line("owner copy / cache-hot memcpy", ratio(ownerCopy, get(copies, "hot_us_p50")), "x");
  }

  if (wanted('f')) {
    std::printf(
        "\n(f) host start to first frame, %d starts of one owner, median (least, greatest)\n",
        STARTS);
    std::printf("  load %.2f after them; each step counts from just before tv_owner_create\n",
                loadAfterStarts);
    // The keys joined here with _p50_ms, _min_ms and _max_ms are those measureStarts writes, so a
    // step renamed in START_STEPS has to keep matching them.
    for (const bench::StartStep& step : bench::START_STEPS) {
      const std::string key = step.key;
      std::printf("  %-50s %8.0f ms (%.0f, %.0f)\n", step.name, get(starts, key + "_p50_ms"),
                  get(starts, key + "_min_ms"), get(starts, key + "_max_ms"));
    }
    const double firstFrame = get(starts, "seen_p50_ms");
    line("host start to first frame, median", firstFrame, "ms", "<= 1000",
         within(firstFrame, 1000));
    line("host start to the page's first frame, median", get(starts, "page_p50_ms"), "ms");
    line("starts that gave a frame", get(starts, "starts"), "");
  }

  if (wanted('g')) {
    std::printf(
        "\n(g) channel switches: a new request to the first frame of the new one (load %.2f)\n",
        loadAfterSwitches);
    if (switches.empty()) {
      std::printf("  not measured: %s\n",
                  switchProblem.empty() ? "see the messages above" : switchProblem.c_str());
    } else {
      const double toVideo = get(switches, "to_video_p50_ms");
      line("to a video (its first magenta frame), p50", toVideo, "ms", "<= 300",
           within(toVideo, 300));
      line("  least", get(switches, "to_video_min_ms"), "ms");
      line("  greatest", get(switches, "to_video_max_ms"), "ms");
      line("  switches seen", get(switches, "to_video"), "");
      line("to the benchmark page (its first stamp), p50", get(switches, "to_page_p50_ms"), "ms");
      line("  switches seen", get(switches, "to_page"), "");
    }
  }

  // The same section for both runs. Which run it is, and so which renderer name and note to print,
  // is told by comparing addresses.
  for (const auto* view : {&viewAuto, &viewOpenGl}) {
    if (view->empty()) continue;
    const std::string& renderer = view == &viewAuto ? autoRenderer : openGlRenderer;
    std::printf("\n(c) tv-owner view on Xvfb, renderer %s%s\n", renderer.c_str(),
                view == &viewAuto ? " (the viewer's choice)" : " (SDL_RENDER_DRIVER=opengl)");
    line("frames delivered to the block", get(*view, "fps"), "fps");
    // The target is strictly below 5 %, so within(), which accepts the bound itself, is not used.
    line("viewer CPU", get(*view, "cpu_viewer_per_s") * 100, "% core", "< 5",
         get(*view, "cpu_viewer_per_s") >= 0 && get(*view, "cpu_viewer_per_s") < 0.05);
    const double fps = get(*view, "fps");
    // CPU share times 1000 is ms of CPU per second, and dividing by fps gives ms per frame: 0.03
    // at 24 fps is 30 / 24 = 1.25 ms. Without frames it is n/a.
    line("viewer CPU per frame shown", fps > 0 ? get(*view, "cpu_viewer_per_s") * 1000 / fps : -1,
         "ms");
    line("X server CPU (drawing the window)", get(*view, "cpu_xserver_per_s") * 100, "% core");
    line("viewer resident memory", get(*view, "rss_viewer_mib"), "MiB");
    line("viewer exit code after SIGINT (host closed in order)", get(*view, "viewer_exit_code"),
         "");
  }

  if (wanted('b')) {
    std::printf(
        "\n(b) engine alone (windowless_frame_rate 60), the host's frame copy in a harness\n");
    line("raw BGRA frames copied", get(engine, "fps"), "fps", ">= 59", get(engine, "fps") >= 59);
    line("paint-to-copy latency p50", get(engine, "latency_p50_ms"), "ms", "<= 17",
         within(get(engine, "latency_p50_ms"), 17));
    line("paint-to-copy latency p95", get(engine, "latency_p95_ms"), "ms");
    line("harness CPU", get(engine, "cpu_self_per_s") * 100, "% core");
    line("Chromium CPU (all its processes)", get(engine, "cpu_chromium_per_s") * 100, "% core");
    line("its X server's CPU (Xvfb)", get(engine, "cpu_xserver_per_s") * 100, "% core");
    line("harness resident memory", get(engine, "rss_self_mib"), "MiB");
    line("Chromium memory (sum of PSS)", get(engine, "pss_chromium_mib"), "MiB");
    line("X server memory (PSS)", get(engine, "pss_xserver_mib"), "MiB");
    // Both copies were timed by the harness, so this ratio says how much the host's copy costs
    // beyond a plain memcpy, whatever the speed of the machine.
    const double hostCopyRatio =
        ratio(get(engine, "copy_us_p50"), get(engine, "plain_copy_us_p50"));
    line("host's frame copy (tv::copyFrame) p50", get(engine, "copy_us_p50"), "us");
    line("plain memcpy of the same paint, p50", get(engine, "plain_copy_us_p50"), "us");
    line("host copy / plain copy", hostCopyRatio, "x", "<= 1.5",
         hostCopyRatio > 0 && hostCopyRatio <= 1.5);
  }

  // Shown if the screencast or the JPEG loop gave figures; the PNG loop alone does not bring up
  // the section.
  if (!cast.empty() || !shotJpeg.empty()) {
    std::printf(
        "\nPlaywright peers on the same Chromium, headless (encoded images, decoded in node for "
        "the stamp)\n");
    line("CDP screencast (JPEG) images", get(cast, "fps"), "fps");
    line("  latency p50 (to receipt)", get(cast, "latency_p50_ms"), "ms");
    line("  latency p95 (to receipt)", get(cast, "latency_p95_ms"), "ms");
    line("  node CPU", get(cast, "cpu_node_per_s") * 100, "% core");
    line("  Chromium CPU", get(cast, "cpu_chromium_per_s") * 100, "% core");
    line("screenshot loop (JPEG) images", get(shotJpeg, "fps"), "fps");
    line("  latency p50 (to receipt)", get(shotJpeg, "latency_p50_ms"), "ms");
    line("  latency p95 (to receipt)", get(shotJpeg, "latency_p95_ms"), "ms");
    line("screenshot loop (PNG) images", get(shotPng, "fps"), "fps");
    line("  latency p50 (to receipt)", get(shotPng, "latency_p50_ms"), "ms");

    std::printf("\nratios for (b) against the screencast peer\n");
    // For rates a higher ratio is better, for latency and CPU below a lower one. 60 fps against 30
    // gives 2, above the wanted 1.2.
    const double r1 = ratio(get(engine, "fps"), get(cast, "fps"));
    line("engine fps / screencast fps", r1, "x", ">= 1.2", r1 >= 1.2);
    const double r2 = ratio(get(engine, "latency_p50_ms"), get(cast, "latency_p50_ms"));
    line("engine latency p50 / screencast latency p50", r2, "x", "<= 0.5", within(r2, 0.5));
    // The engine's Chromium CPU with its X server, against the peer's Chromium.
    const double engineCpu = get(engine, "cpu_chromium_per_s") + get(engine, "cpu_xserver_per_s");
    const double r3 = ratio(engineCpu, get(cast, "cpu_chromium_per_s"));
    line("engine Chromium+Xvfb CPU / screencast Chromium CPU", r3, "x", "<= 0.5", within(r3, 0.5));
    // If one of the loops is missing, its -1 loses against the other. If both are, ratio() turns
    // the -1 into n/a.
    const double bestShot = std::max(get(shotJpeg, "fps"), get(shotPng, "fps"));
    line("engine fps / best screenshot-loop fps", ratio(get(engine, "fps"), bestShot), "x");
  }

  if (wanted('d')) {
    std::printf("\n(d) sound against picture: a video that flashes and beeps once a second\n");
    if (sync.empty()) {
      std::printf("  %s\n", syncNote.c_str());
    } else {
      line("flashes seen by the owner", get(sync, "flashes"), "");
      line("beeps heard on the sink's monitor", get(sync, "beeps"), "");
      line("flashes paired with a beep", get(sync, "pairs"), "");
      // The offset has a sign: negative means the sound came before the picture. That is why it,
      // the least and the greatest are printed with printf, as line() would show a negative one as
      // n/a.
      const double offset = get(sync, "offset_p50_ms");
      // The check on pairs is needed because a missing offset reads as -1, which would lie within
      // 60. An offset of -25 with pairs present is met.
      const bool syncMet = get(sync, "pairs") > 0 && std::abs(offset) <= 60;
      std::printf("  %-44s %10.2f %-6s  target within 60: %s\n", "sound minus picture, median",
                  offset, "ms", syncMet ? "met" : "NOT met");
      std::printf("  %-44s %10.2f %-6s\n", "  least", get(sync, "offset_min_ms"), "ms");
      std::printf("  %-44s %10.2f %-6s\n", "  greatest", get(sync, "offset_max_ms"), "ms");
      line("time between flashes (1000: real time)", get(sync, "flash_interval_ms"), "ms");
      line("time between beeps (1000: real time)", get(sync, "beep_interval_ms"), "ms");
      // A note can come with figures too, so it is printed even after a successful measurement.
      if (!syncNote.empty()) std::printf("  note: %s\n", syncNote.c_str());
    }
  }

  if (wanted('e')) {
    std::printf("\n(e) %d hosts of one owner at once, windowless_frame_rate 24 each (load %.2f)\n",
                WALL_HOSTS, loadBeforeWall);
    // measureWall returns an empty map when any host failed to show a frame, so there are either
    // figures for all the hosts or none.
    if (wall.empty()) {
      std::printf("  not measured (see the messages above)\n");
    } else {
      for (int i = 1; i <= WALL_HOSTS; ++i) {
        const std::string what = "host " + std::to_string(i) + ": frames delivered";
        line(what.c_str(), get(wall, "fps_" + std::to_string(i)), "fps");
      }
      // The target applies to the slowest host, so one starved channel cannot hide behind a good
      // average.
      line("the fewest of any host", get(wall, "fps_least"), "fps", ">= 23",
           get(wall, "fps_least") >= 23);
      line("CPU of the hosts", get(wall, "cpu_hosts_per_s") * 100, "% core");
      line("CPU of their Chromiums", get(wall, "cpu_chromium_per_s") * 100, "% core");
      line("CPU of their X servers", get(wall, "cpu_xservers_per_s") * 100, "% core");
      line("CPU of all",
           (get(wall, "cpu_hosts_per_s") + get(wall, "cpu_chromium_per_s") +
            get(wall, "cpu_xservers_per_s")) *
               100,
           "% core");
    }
  }

  std::printf(
      "\nload average %.2f at the start, %.2f at the end (2 cores)\n"
      "notes: latency = owner's wall clock when it has the frame (copied) minus the page's\n"
      "stamp (performance.timeOrigin + performance.now() at drawing). CPU counts processes\n"
      "alive at the window's end.\n",
      loadAtStart, loadAtEnd);

  // The error_code form does not throw, so a file that cannot be deleted does not spoil a run
  // whose results are already printed.
  std::error_code ec;
  fs::remove_all(p.work, ec);
  // The exit code says that the run was completed, not that the targets were met; those are only
  // in the printed report.
  return 0;
}
