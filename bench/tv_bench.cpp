// tv-bench: frames, latency, CPU and memory of the host on real Chromium, of the
// engine alone, and of the Playwright peers a user might pick instead, in one run.
//
//   tv-bench [--seconds N] [--no-peers]
//
// It starts the development player host (web/server.js, --test-pages) on
// localhost:8443, where the host is built to look, with a local CA trusted through an
// NSS database in a HOME of its own, and shows the page "benchCanvas": a 60 frames
// per second canvas that draws its own time stamp into its pixels.
#include <algorithm>
#include <chrono>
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

#include "harness.h"
#include "platform/platform.h"
#include "proc_stats.h"
#include "sound_sync.h"
#include "stamp.h"
#include "tv_owner.h"
#include "viewer.h"

namespace fs = std::filesystem;
namespace plat = tv::platform;

namespace {

constexpr const char* BENCH_URL =
    "https://localhost:8443/patcher/zarv-compact-v1/"
    "zarv-tv-player.html?video=benchCanvas&start=0&lang=en";

using Figures = std::map<std::string, double>;

Figures readFigures(const fs::path& file) {
  Figures f;
  std::ifstream in(file);
  std::string key;
  double value = 0;
  while (in >> key >> value) f[key] = value;
  return f;
}

double get(const Figures& f, const std::string& key) {
  auto it = f.find(key);
  return it == f.end() ? -1 : it->second;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

struct Paths {
  fs::path binDir;
  fs::path work;
  fs::path home;
  fs::path tmp;
  fs::path hostPath;  // a copy of tv-host with libcef.so beside it
};

// The machine's load average over the last minute.
double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

// The environment every host of the benchmark gets: a HOME whose NSS database trusts
// the local CA, and temporary folders of the run's own.
std::vector<std::string> hostEnvironment(const Paths& p) {
  return {"HOME=" + p.home.string(), "XDG_RUNTIME_DIR=" + p.tmp.string(),
          "TMPDIR=" + p.tmp.string()};
}

// Starts a host through the owner library on the benchmark page; null on failure.
tv_owner_t* startHost(const Paths& p, const std::vector<const char*>& envPtrs) {
  tv_owner_config cfg;
  tv_owner_config_init(&cfg);
  const std::string hostPath = p.hostPath.string();
  cfg.host_path = hostPath.c_str();
  cfg.video_id = "benchCanvas";
  cfg.host_env = envPtrs.data();
  char err[512];
  tv_owner_t* tv = tv_owner_create(&cfg, err, sizeof err);
  if (tv == nullptr) std::fprintf(stderr, "tv-bench: %s\n", err);
  return tv;
}

// (a): the host as built, through the owner library.
Figures measureHost(const Paths& p, double seconds) {
  Figures f;
  const std::vector<std::string> env = hostEnvironment(p);
  std::vector<const char*> envPtrs;
  for (const auto& e : env) envPtrs.push_back(e.c_str());
  envPtrs.push_back(nullptr);
  const double started = bench::monotonicMs();
  tv_owner_t* tv = startHost(p, envPtrs);
  if (tv == nullptr) return f;
  const int hostPid = static_cast<int>(tv_owner_host_pid(tv));
  std::vector<uint8_t> frame(TV_OWNER_FRAME_BYTES);
  // Host start to first frame: from just before the owner creates the block and
  // starts the host to the moment the owner sees frameCount move.
  double firstFrame = -1;
  while (bench::monotonicMs() - started < 30000) {
    if (tv_owner_frame_count(tv) != 0) {
      firstFrame = bench::monotonicMs() - started;
      break;
    }
    int code = 0;
    if (tv_owner_wait_exit(tv, 0, &code)) {
      std::fprintf(stderr, "tv-bench: the host ended with %d (%s)\n", code,
                   tv_owner_exit_code_name(code));
      tv_owner_destroy(tv);
      return f;
    }
    plat::sleepMs(1);
  }
  f["first_frame_ms"] = firstFrame;
  if (firstFrame < 0) {
    std::fprintf(stderr, "tv-bench: the host showed no frame within 30 s\n");
    tv_owner_destroy(tv);
    return f;
  }
  // Let the page settle (fonts, first layout) before measuring.
  plat::sleepMs(2000);

  // Chromium's processes name the profile under the temporary folder; so does the X
  // server's command line (its cookie file), but it is counted apart, as the host's
  // child.
  const std::string marker = p.tmp.string();
  bench::GroupCpu chromiumCpu, xServerCpu;
  chromiumCpu.sample(bench::without(bench::processesMentioning(marker), "Xvfb"));
  xServerCpu.sample(bench::childrenNamed(hostPid, "Xvfb"));
  const double hostCpu0 = bench::cpuSeconds(hostPid);
  const uint32_t count0 = tv_owner_frame_count(tv);
  const double t0 = bench::monotonicMs();
  std::vector<double> latencies, copyUs;
  uint32_t seen = count0;
  uint64_t copies = 0, stamped = 0;
  while (bench::monotonicMs() - t0 < seconds * 1000.0) {
    const uint32_t now = tv_owner_frame_count(tv);
    if (now == seen) {
      plat::sleepMs(1);
      continue;
    }
    // The moment the owner sees a new frame, then the copy under the mutex.
    const double seenAt = bench::wallMs();
    const double c0 = bench::monotonicMs();
    uint32_t count = 0;
    if (tv_owner_copy_frame(tv, frame.data(), frame.size(), &count) != TV_OWNER_OK) continue;
    copyUs.push_back((bench::monotonicMs() - c0) * 1000.0);
    ++copies;
    seen = count;
    const int64_t stamp = bench::decodeStamp(frame.data(), TV_OWNER_FRAME_WIDTH * 4);
    if (stamp >= 0) {
      ++stamped;
      latencies.push_back(seenAt - static_cast<double>(stamp));
    }
  }
  const double window = (bench::monotonicMs() - t0) / 1000.0;
  const uint32_t delivered = tv_owner_frame_count(tv) - count0;
  chromiumCpu.sample(bench::without(bench::processesMentioning(marker), "Xvfb"));
  xServerCpu.sample(bench::childrenNamed(hostPid, "Xvfb"));
  double chromiumPss = 0, xServerPss = 0;
  for (int pid : bench::without(bench::processesMentioning(marker), "Xvfb"))
    chromiumPss += std::max(0.0, bench::proportionalMiB(pid));
  for (int pid : bench::childrenNamed(hostPid, "Xvfb"))
    xServerPss += std::max(0.0, bench::proportionalMiB(pid));
  f["fps"] = delivered / window;
  f["owner_copies_per_s"] = static_cast<double>(copies) / window;
  f["stamped"] = static_cast<double>(stamped);
  f["latency_p50_ms"] = percentile(latencies, 50);
  f["latency_p95_ms"] = percentile(latencies, 95);
  f["cpu_host_per_s"] = (bench::cpuSeconds(hostPid) - hostCpu0) / window;
  f["cpu_chromium_per_s"] = chromiumCpu.secondsSinceFirst() / window;
  f["cpu_xserver_per_s"] = xServerCpu.secondsSinceFirst() / window;
  f["pss_xserver_mib"] = xServerPss;
  f["rss_host_mib"] = bench::residentMiB(hostPid);
  f["pss_chromium_mib"] = chromiumPss;
  f["owner_copy_us_p50"] = percentile(copyUs, 50);

  // A plain copy of the same size between two private buffers, for comparison.
  std::vector<uint8_t> a(TV_OWNER_FRAME_BYTES, 1), b(TV_OWNER_FRAME_BYTES);
  std::vector<double> plain;
  for (int i = 0; i < 200; ++i) {
    const double c0 = bench::monotonicMs();
    std::memcpy(b.data(), a.data(), a.size());
    plain.push_back((bench::monotonicMs() - c0) * 1000.0);
    a[static_cast<size_t>(i) * 977] ^= b[static_cast<size_t>(i) * 31];
  }
  f["plain_copy_us_p50"] = percentile(plain, 50);

  tv_owner_request_close(tv);
  int code = -1;
  f["exit_code"] = tv_owner_wait_exit(tv, 20000, &code) ? code : -1;
  tv_owner_destroy(tv);
  return f;
}

// (e): four hosts of one owner at once, each at 24 frames per second on the
// benchmark page: the frames each delivers and the CPU of all of them together.
Figures measureWall(const Paths& p, double seconds) {
  constexpr int HOSTS = 4;
  Figures f;
  const std::vector<std::string> env = hostEnvironment(p);
  std::vector<const char*> envPtrs;
  for (const auto& e : env) envPtrs.push_back(e.c_str());
  envPtrs.push_back(nullptr);
  std::vector<tv_owner_t*> hosts;
  for (int i = 0; i < HOSTS; ++i) {
    if (tv_owner_t* tv = startHost(p, envPtrs)) hosts.push_back(tv);
  }
  auto closeAll = [&] {
    for (tv_owner_t* tv : hosts) tv_owner_request_close(tv);
    for (tv_owner_t* tv : hosts) tv_owner_destroy(tv);
  };
  const double started = bench::monotonicMs();
  bool allShowing = false;
  while (!allShowing && bench::monotonicMs() - started < 60000) {
    allShowing = hosts.size() == HOSTS;
    for (tv_owner_t* tv : hosts) allShowing = allShowing && tv_owner_frame_count(tv) > 0;
    plat::sleepMs(20);
  }
  if (!allShowing) {
    std::fprintf(stderr, "tv-bench: not all %d hosts showed frames within 60 s\n", HOSTS);
    closeAll();
    return f;
  }
  plat::sleepMs(2000);

  const std::string marker = p.tmp.string();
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
  plat::sleepMs(static_cast<uint32_t>(seconds * 1000));
  const double window = (bench::monotonicMs() - t0) / 1000.0;
  hostCpu.sample(hostPids);
  chromiumCpu.sample(bench::without(bench::processesMentioning(marker), "Xvfb"));
  xServerCpu.sample(xServers);
  double least = 1e9;
  for (int i = 0; i < HOSTS; ++i) {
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

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "harness") == 0) {
    std::string url = BENCH_URL, out;
    double seconds = 10;
    for (int i = 2; i + 1 < argc; i += 2) {
      if (std::strcmp(argv[i], "--out") == 0) out = argv[i + 1];
      if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    }
    return runHarness(argc, argv, url, seconds, out);
  }

  double seconds = 10;
  bool peers = true;
  bool sound = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--no-peers") == 0) {
      peers = false;
    } else if (std::strcmp(argv[i], "--no-sound") == 0) {
      sound = false;
    } else {
      std::fprintf(stderr, "usage: tv-bench [--seconds N] [--no-peers] [--no-sound]\n");
      return 2;
    }
  }
  if (seconds < 2 || seconds > 120) seconds = 10;

  Paths p;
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
  fs::permissions(p.tmp, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(p.work / "videos");
  const fs::path hostDir = p.work / "host";
  fs::create_directories(hostDir);
  fs::copy_file(p.binDir / "tv-host", hostDir / "tv-host", fs::copy_options::overwrite_existing);
  fs::copy_file(p.binDir / "libcef.so", hostDir / "libcef.so",
                fs::copy_options::overwrite_existing);
  p.hostPath = hostDir / "tv-host";
  std::string videoProblem;
  const bool flashVideo =
      sound && bench::makeFlashVideo((p.work / "videos").string(), 30, &videoProblem);

  const std::string web = TV_WEB_DIR;
  if (bench::runToEnd("/bin/sh",
                      {web + "/make-certs.sh", (p.work / "certs").string(), p.home.string()}, {},
                      60000) != 0) {
    std::fprintf(stderr, "tv-bench: making the certificates failed\n");
    return 1;
  }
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
  for (int i = 0; i < 300 && !fs::exists(ready); ++i) {
    if (server.wait(0, &serverCode)) break;
    plat::sleepMs(50);
  }
  if (!fs::exists(ready)) {
    std::fprintf(stderr, "tv-bench: the player host did not start on localhost:8443 (%s)\n",
                 serverCode == 3 ? "the port is in use" : "see its messages above");
    return 1;
  }

  const double loadAtStart = loadAverage();
  std::printf("tv-bench: %.0f s per setting, page %s, load average %.2f\n", seconds, BENCH_URL,
              loadAtStart);
  std::fflush(stdout);
  Figures host = measureHost(p, seconds);

  // (c): tv-owner view showing the same page, with the renderer it picks and with
  // SDL's OpenGL renderer forced (on a machine without a graphics card, Mesa's
  // llvmpipe).
  const std::map<std::string, std::string> viewerEnv = {
      {"HOME", p.home.string()}, {"XDG_RUNTIME_DIR", p.tmp.string()}, {"TMPDIR", p.tmp.string()}};
  std::string autoRenderer, openGlRenderer;
  Figures viewAuto, viewOpenGl;
  if (fs::exists(p.binDir / "tv-owner")) {
    viewAuto = bench::measureViewer(p.binDir.string(), p.work.string(), "benchCanvas", viewerEnv,
                                    "", seconds, &autoRenderer);
    viewOpenGl = bench::measureViewer(p.binDir.string(), p.work.string(), "benchCanvas", viewerEnv,
                                      "opengl", seconds, &openGlRenderer);
  }

  const std::vector<std::string> env = hostEnvironment(p);
  const fs::path harnessOut = p.work / "harness.txt";
  bench::runToEnd(self,
                  {"harness", "--seconds", std::to_string(seconds), "--out", harnessOut.string()},
                  env, static_cast<uint32_t>((seconds + 60) * 1000));
  Figures engine = readFigures(harnessOut);

  Figures cast, shotJpeg, shotPng;
  if (peers) {
    const fs::path peersOut = p.work / "peers.txt";
    const std::string benchDir = TV_BENCH_DIR;
    if (!fs::exists(fs::path(benchDir) / "node_modules" / "playwright-core")) {
      std::fprintf(stderr, "tv-bench: the Playwright peers need `npm ci` in %s first; skipped\n",
                   benchDir.c_str());
    } else {
      bench::runToEnd(
          TV_NODE_EXECUTABLE,
          {benchDir + "/peers.js", "--url", BENCH_URL, "--seconds", std::to_string(seconds),
           "--out", peersOut.string(), "--profile-root", p.tmp.string()},
          env, static_cast<uint32_t>((seconds * 4 + 90) * 1000));
      Figures all = readFigures(peersOut);
      for (const auto& [k, v] : all) {
        if (k.rfind("screencast.", 0) == 0) cast[k.substr(11)] = v;
        if (k.rfind("screenshot_jpeg.", 0) == 0) shotJpeg[k.substr(16)] = v;
        if (k.rfind("screenshot_png.", 0) == 0) shotPng[k.substr(15)] = v;
      }
    }
  }

  Figures sync, owned;
  std::string syncNote = videoProblem, ownedNote = videoProblem;
  if (flashVideo) {
    bench::SoundSyncSetup setup;
    setup.hostPath = p.hostPath.string();
    setup.env = env;
    setup.workDir = p.work.string();
    setup.seconds = seconds;
    sync = bench::measureSoundToPicture(setup, &syncNote);
    owned = bench::measureSoundThroughOwner(setup, &ownedNote);
  } else if (!sound) {
    syncNote = ownedNote = "not asked for (--no-sound)";
  }

  Figures wall = measureWall(p, seconds);
  const double loadAtEnd = loadAverage();
  server.kill();
  server.wait(5000, &serverCode);

  auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : -1.0; };
  auto within = [](double value, double bound) { return value >= 0 && value <= bound; };

  std::printf("\n(a) host as built (windowless_frame_rate 24), through the owner library\n");
  const double hostFps = get(host, "fps");
  line("raw BGRA frames delivered to the owner", hostFps, "fps", ">= 23.5", hostFps >= 23.5);
  line("frames the owner copied", get(host, "owner_copies_per_s"), "fps");
  line("paint-to-owner latency p50", get(host, "latency_p50_ms"), "ms", "<= 30",
       within(get(host, "latency_p50_ms"), 30));
  line("paint-to-owner latency p95", get(host, "latency_p95_ms"), "ms", "<= 60",
       within(get(host, "latency_p95_ms"), 60));
  line("host CPU", get(host, "cpu_host_per_s") * 100, "% core", "<= 10",
       within(get(host, "cpu_host_per_s"), 0.10));
  line("Chromium CPU (all its processes)", get(host, "cpu_chromium_per_s") * 100, "% core", "<= 35",
       within(get(host, "cpu_chromium_per_s"), 0.35));
  line("its X server's CPU (Xvfb)", get(host, "cpu_xserver_per_s") * 100, "% core");
  line("host resident memory", get(host, "rss_host_mib"), "MiB");
  line("Chromium memory (sum of PSS)", get(host, "pss_chromium_mib"), "MiB");
  line("X server memory (PSS)", get(host, "pss_xserver_mib"), "MiB");
  const double copyRatio = ratio(get(host, "owner_copy_us_p50"), get(host, "plain_copy_us_p50"));
  line("owner's frame copy under the mutex, p50", get(host, "owner_copy_us_p50"), "us");
  line("plain memcpy of 2,073,600 bytes, p50", get(host, "plain_copy_us_p50"), "us");
  line("owner copy / plain copy", copyRatio, "x", "<= 1.5", copyRatio > 0 && copyRatio <= 1.5);
  line("host start to first frame", get(host, "first_frame_ms"), "ms", "<= 1500",
       within(get(host, "first_frame_ms"), 1500));
  line("host exit code after closeRequested", get(host, "exit_code"), "");

  for (const auto* view : {&viewAuto, &viewOpenGl}) {
    if (view->empty()) continue;
    const std::string& renderer = view == &viewAuto ? autoRenderer : openGlRenderer;
    std::printf("\n(c) tv-owner view on Xvfb, renderer %s%s\n", renderer.c_str(),
                view == &viewAuto ? " (the viewer's choice)" : " (SDL_RENDER_DRIVER=opengl)");
    line("frames delivered to the block", get(*view, "fps"), "fps");
    line("viewer CPU", get(*view, "cpu_viewer_per_s") * 100, "% core", "< 5",
         get(*view, "cpu_viewer_per_s") >= 0 && get(*view, "cpu_viewer_per_s") < 0.05);
    const double fps = get(*view, "fps");
    line("viewer CPU per frame shown", fps > 0 ? get(*view, "cpu_viewer_per_s") * 1000 / fps : -1,
         "ms");
    line("X server CPU (drawing the window)", get(*view, "cpu_xserver_per_s") * 100, "% core");
    line("viewer resident memory", get(*view, "rss_viewer_mib"), "MiB");
    line("viewer exit code after SIGINT (host closed in order)", get(*view, "viewer_exit_code"),
         "");
  }

  std::printf(
      "\n(b) engine alone (windowless_frame_rate 60), the host's frame copy in a harness\n");
  line("raw BGRA frames copied", get(engine, "fps"), "fps", ">= 55", get(engine, "fps") >= 55);
  line("paint-to-copy latency p50", get(engine, "latency_p50_ms"), "ms", "<= 30",
       within(get(engine, "latency_p50_ms"), 30));
  line("paint-to-copy latency p95", get(engine, "latency_p95_ms"), "ms");
  line("harness CPU", get(engine, "cpu_self_per_s") * 100, "% core");
  line("Chromium CPU (all its processes)", get(engine, "cpu_chromium_per_s") * 100, "% core");
  line("its X server's CPU (Xvfb)", get(engine, "cpu_xserver_per_s") * 100, "% core");
  line("harness resident memory", get(engine, "rss_self_mib"), "MiB");
  line("Chromium memory (sum of PSS)", get(engine, "pss_chromium_mib"), "MiB");
  line("X server memory (PSS)", get(engine, "pss_xserver_mib"), "MiB");
  const double hostCopyRatio = ratio(get(engine, "copy_us_p50"), get(engine, "plain_copy_us_p50"));
  line("host's frame copy (tv::copyFrame) p50", get(engine, "copy_us_p50"), "us");
  line("plain memcpy of the same paint, p50", get(engine, "plain_copy_us_p50"), "us");
  line("host copy / plain copy", hostCopyRatio, "x", "<= 1.5",
       hostCopyRatio > 0 && hostCopyRatio <= 1.5);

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
    const double r1 = ratio(get(engine, "fps"), get(cast, "fps"));
    line("engine fps / screencast fps", r1, "x", ">= 1.2", r1 >= 1.2);
    const double r2 = ratio(get(engine, "latency_p50_ms"), get(cast, "latency_p50_ms"));
    line("engine latency p50 / screencast latency p50", r2, "x", "<= 0.5", within(r2, 0.5));
    // The engine's Chromium CPU with its X server, against the peer's Chromium.
    const double engineCpu = get(engine, "cpu_chromium_per_s") + get(engine, "cpu_xserver_per_s");
    const double r3 = ratio(engineCpu, get(cast, "cpu_chromium_per_s"));
    line("engine Chromium+Xvfb CPU / screencast Chromium CPU", r3, "x", "<= 0.5", within(r3, 0.5));
    const double bestShot = std::max(get(shotJpeg, "fps"), get(shotPng, "fps"));
    line("engine fps / best screenshot-loop fps", ratio(get(engine, "fps"), bestShot), "x");
  }

  std::printf("\n(d) sound against picture: a video that flashes and beeps once a second\n");
  if (sync.empty()) {
    std::printf("  %s\n", syncNote.c_str());
  } else {
    line("flashes seen by the owner", get(sync, "flashes"), "");
    line("beeps heard on the sink's monitor", get(sync, "beeps"), "");
    line("flashes paired with a beep", get(sync, "pairs"), "");
    const double offset = get(sync, "offset_p50_ms");
    const bool syncMet = get(sync, "pairs") > 0 && std::abs(offset) <= 60;
    std::printf("  %-44s %10.2f %-6s  target within 60: %s\n", "sound minus picture, median",
                offset, "ms", syncMet ? "met" : "NOT met");
    std::printf("  %-44s %10.2f %-6s\n", "  least", get(sync, "offset_min_ms"), "ms");
    std::printf("  %-44s %10.2f %-6s\n", "  greatest", get(sync, "offset_max_ms"), "ms");
    line("time between flashes (1000: real time)", get(sync, "flash_interval_ms"), "ms");
    line("time between beeps (1000: real time)", get(sync, "beep_interval_ms"), "ms");
    if (!syncNote.empty()) std::printf("  note: %s\n", syncNote.c_str());
  }

  std::printf(
      "\n(f) the same video with the sound taken by the owner (--audio): beeps read from the "
      "audio block\n");
  if (owned.empty()) {
    std::printf("  %s\n", ownedNote.c_str());
  } else {
    line("flashes seen by the owner", get(owned, "flashes"), "");
    line("beeps read from the audio block", get(owned, "beeps"), "");
    line("flashes paired with a beep", get(owned, "pairs"), "");
    const double offset = get(owned, "offset_p50_ms");
    const bool ownedMet = get(owned, "pairs") > 0 && std::abs(offset) <= 40;
    std::printf("  %-44s %10.2f %-6s  target within 40: %s\n", "sound minus picture, median",
                offset, "ms", ownedMet ? "met" : "NOT met");
    line("|sound minus picture|, p95", get(owned, "offset_p95_abs_ms"), "ms");
    line("time between beeps (1000: real time)", get(owned, "beep_interval_ms"), "ms");
    line("sound due to the owner having it, p50", get(owned, "delay_p50_ms"), "ms");
    line("sound due to the owner having it, p95", get(owned, "delay_p95_ms"), "ms");
    line("frames read", get(owned, "frames_read"), "");
    line("frames lost by the owner", get(owned, "frames_lost"), "", "0",
         get(owned, "frames_lost") == 0);
    line("packets the host dropped", get(owned, "packets_dropped"), "");
    line("stream errors", get(owned, "stream_errors"), "");
    line("owner's reading thread CPU", get(owned, "cpu_reader_per_s") * 100, "% core");
    line("host, its processes and the reader: CPU", get(owned, "cpu_per_s") * 100, "% core");
    if (!sync.empty() && get(sync, "cpu_per_s") >= 0) {
      line("same in (d), with the sound on the device", get(sync, "cpu_per_s") * 100, "% core");
      // A difference, which the noise of a shared machine can make negative: printed
      // with its sign rather than as "n/a".
      const double extra = get(owned, "cpu_per_s") - get(sync, "cpu_per_s");
      std::printf("  %-44s %+10.2f %-6s  target <= 3: %s\n",
                  "extra CPU of the sound through the owner", extra * 100, "% core",
                  extra <= 0.03 ? "met" : "NOT met");
    }
    if (!ownedNote.empty()) std::printf("  note: %s\n", ownedNote.c_str());
  }

  std::printf("\n(e) four hosts of one owner at once, windowless_frame_rate 24 each\n");
  if (wall.empty()) {
    std::printf("  not measured (see the messages above)\n");
  } else {
    for (int i = 1; i <= 4; ++i) {
      const std::string what = "host " + std::to_string(i) + ": frames delivered";
      line(what.c_str(), get(wall, "fps_" + std::to_string(i)), "fps");
    }
    line("CPU of the four hosts", get(wall, "cpu_hosts_per_s") * 100, "% core");
    line("CPU of their Chromiums", get(wall, "cpu_chromium_per_s") * 100, "% core");
    line("CPU of their X servers", get(wall, "cpu_xservers_per_s") * 100, "% core");
    line("CPU of all",
         (get(wall, "cpu_hosts_per_s") + get(wall, "cpu_chromium_per_s") +
          get(wall, "cpu_xservers_per_s")) *
             100,
         "% core");
  }

  std::printf(
      "\nload average %.2f at the start, %.2f at the end (2 cores)\n"
      "notes: latency = owner's wall clock when it sees the frame minus the page's stamp\n"
      "(performance.timeOrigin + performance.now() at drawing); the owner polls frameCount\n"
      "every millisecond. CPU counts processes alive at the window's end.\n",
      loadAtStart, loadAtEnd);

  std::error_code ec;
  fs::remove_all(p.work, ec);
  return 0;
}
