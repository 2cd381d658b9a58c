// The engine alone: loads libcef.so beside tv-bench through the host's own binding,
// opens one windowless browser at 60 frames per second on the benchmark page, and
// copies every paint into a shared frame block with the host's own frame copy, as
// the host would. Runs as a process of its own so that its CPU time is its own.
#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "block/frame_copy.h"
#include "block/shared_frame_block.h"
#include "engine/engine_api.h"
#include "host/host_context.h"
#include "platform/platform.h"
#include "proc_stats.h"
#include "stamp.h"

namespace plat = tv::platform;

namespace {

// State shared between runHarness and the engine's callbacks. It needs no lock: the zeroed
// settings leave the engine without a message loop thread of its own, so the callbacks run inside
// cef_do_message_loop_work on the thread that also reads these fields.
struct Run {
  tv::SharedFrameBlock* block = nullptr;
  plat::NamedMutex mutex;
  plat::FrameWake wake;
  cef_browser_t* browser = nullptr;
  bool closed = false;
  bool measuring = false;
  // Stays negative until the first paint, and the main loop starts the warm-up count from the
  // moment it turns positive.
  double firstPaintMs = -1;
  uint64_t paints = 0;
  uint64_t copied = 0;
  uint64_t stamped = 0;
  std::vector<double> latencies;
  std::vector<double> copyUs;
  std::vector<double> plainUs;
  // Allocated and filled once up front, so that no timed plain copy pays for the allocation or for
  // touching fresh pages.
  std::vector<uint8_t> plainTarget = std::vector<uint8_t>(tv::FRAME_BYTES);
};

// Points at the local Run in runHarness, since the engine's C callbacks carry no user pointer. It
// must be set before a browser is created, because the callbacks follow it without a null check.
Run* gRun = nullptr;

cef_client_t gClient;
cef_render_handler_t gRender;
cef_life_span_handler_t gLifeSpan;

// Records handed to these callbacks come with a reference each, given back at the end
// of the callback (tv::ArgumentReference), as the host does.

void getViewRect(cef_render_handler_t*, cef_browser_t* browser, cef_rect_t* rect) {
  const tv::ArgumentReference<cef_browser_t> browserReference(browser);
  *rect = cef_rect_t{0, 0, tv::FRAME_WIDTH, tv::FRAME_HEIGHT};
}

// Copies the paint into the shared block and, while `measuring` is set, counts and times it.
// `paints` counts the calls in the window and `copied` those that copyFrame accepted, so
// paints_per_s can be higher than fps but not lower.
void onPaint(cef_render_handler_t*, cef_browser_t* browser, cef_paint_element_type_t type, size_t,
             const cef_rect_t*, const void* buffer, int width, int height) {
  const tv::ArgumentReference<cef_browser_t> browserReference(browser);
  Run& run = *gRun;
  if (run.firstPaintMs < 0) run.firstPaintMs = bench::monotonicMs();
  // Paints during warm-up and closing are still copied, so the engine meets the same consumer from
  // the start, but they leave the counts and timings alone.
  if (!run.measuring) {
    tv::copyFrame(run.block, run.mutex, run.wake, type, buffer, width, height);
    return;
  }
  ++run.paints;
  // Every fourth paint also gets a plain copy of the same bytes into private memory,
  // before or after the real one in turn, so that neither always finds the source
  // already in the cache.
  const bool plainFirst = (run.paints / 4) % 2 == 0;
  // Paint 4 gives 4 / 4 = 1, which is odd, so its plain copy follows the real one; paint 8 gives
  // 2, which is even, so its plain copy goes first. Paints that are no multiple of four return at
  // once.
  auto plainCopy = [&] {
    if (run.paints % 4 != 0 || buffer == nullptr) return;
    const double t0 = bench::monotonicMs();
    std::memcpy(run.plainTarget.data(), buffer, tv::FRAME_BYTES);
    run.plainUs.push_back((bench::monotonicMs() - t0) * 1000.0);
  };
  if (plainFirst) plainCopy();
  const double t0 = bench::monotonicMs();
  const bool ok = tv::copyFrame(run.block, run.mutex, run.wake, type, buffer, width, height);
  const double t1 = bench::monotonicMs();
  if (!plainFirst) plainCopy();
  if (!ok) return;
  ++run.copied;
  run.copyUs.push_back((t1 - t0) * 1000.0);
  const double seen = bench::wallMs();
  // The stamp is read back from the block after the copy, so the latency includes the copy itself.
  // It is compared with the wall clock because the page, in another process, stamps with that
  // clock.
  const int64_t stamp = bench::decodeStamp(run.block->pixels, tv::FRAME_WIDTH * 4);
  // A negative stamp means none could be read; the paint still counts towards fps but adds no
  // latency.
  if (stamp >= 0) {
    ++run.stamped;
    run.latencies.push_back(seen - static_cast<double>(stamp));
  }
}

void onAfterCreated(cef_life_span_handler_t*, cef_browser_t* browser) {
  gRun->browser = browser;  // keeps the argument's reference
}

// Setting `closed` is what ends the loop in runHarness after it has asked the browser to close.
void onBeforeClose(cef_life_span_handler_t*, cef_browser_t* browser) {
  const tv::ArgumentReference<cef_browser_t> browserReference(browser);
  gRun->closed = true;
}

int onBeforePopup(cef_life_span_handler_t*, cef_browser_t* browser, cef_frame_t* frame, int,
                  const cef_string_t*, const cef_string_t*, cef_window_open_disposition_t, int,
                  const cef_popup_features_t*, cef_window_info_t*, cef_client_t**,
                  cef_browser_settings_t*, struct _cef_dictionary_value_t**, int*) {
  const tv::ArgumentReference<cef_browser_t> browserReference(browser);
  const tv::ArgumentReference<cef_frame_t> frameReference(frame);
  // A nonzero result cancels the popup, so run.browser remains the one browser to be measured and
  // closed.
  return 1;
}

cef_render_handler_t* getRenderHandler(cef_client_t*) { return &gRender; }
cef_life_span_handler_t* getLifeSpanHandler(cef_client_t*) { return &gLifeSpan; }

// Zeroing comes first, because the engine takes a null callback as "not handled" and must find no
// stray pointers in the ones left out here. This has to run before gClient is handed to browser
// creation.
void fillRecords() {
  std::memset(&gClient, 0, sizeof gClient);
  std::memset(&gRender, 0, sizeof gRender);
  std::memset(&gLifeSpan, 0, sizeof gLifeSpan);
  tv::initStaticBase(gClient.base, sizeof gClient);
  tv::initStaticBase(gRender.base, sizeof gRender);
  tv::initStaticBase(gLifeSpan.base, sizeof gLifeSpan);
  gClient.get_render_handler = getRenderHandler;
  gClient.get_life_span_handler = getLifeSpanHandler;
  gRender.get_view_rect = getViewRect;
  gRender.on_paint = onPaint;
  gLifeSpan.on_after_created = onAfterCreated;
  gLifeSpan.on_before_close = onBeforeClose;
  gLifeSpan.on_before_popup = onBeforePopup;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int runHarness(int argc, char** argv, const std::string& url, double seconds, int frameRate,
               const std::string& outFile) {
  tv::EngineApi& api = tv::hostContext().engine;
  std::u16string exe = plat::executablePath();
  std::u16string exeDir = exe.substr(0, exe.find_last_of(u'/'));
  if (tv::loadEngine(exeDir, api) != 0) {
    std::fprintf(stderr, "tv-bench harness: cannot load libcef.so beside tv-bench\n");
    return 1;
  }
  tv::mainArgs().argc = argc;
  tv::mainArgs().argv = argv;
  tv::fillHostApp();
  // The engine starts its helper processes from this same executable. In such a process the call
  // returns that helper's exit code, and leaving here keeps it from creating a block and a browser
  // of its own; a negative result means this is the main process.
  const int sub = tv::dispatchSubProcess();
  if (sub >= 0) return sub;

  Run run;
  gRun = &run;
  // The process id keeps two harnesses that run at the same time from sharing a block, mutex or
  // wake.
  const std::u16string name =
      u"tv-bench-harness-" + plat::utf8ToUtf16(std::to_string(plat::currentProcessId()));
  plat::SharedSection section = plat::SharedSection::create(name, tv::BLOCK_BYTES);
  run.block = static_cast<tv::SharedFrameBlock*>(section.map(tv::BLOCK_BYTES));
  run.mutex = plat::NamedMutex::openOrCreate(name + u"-mutex", true);
  // The wake is tied to the address of frameCount inside the mapping, so it can be opened only
  // once the block is mapped.
  if (run.block != nullptr) run.wake = plat::FrameWake::open(name, &run.block->frameCount);
  if (run.block == nullptr || !run.mutex.valid()) {
    std::fprintf(stderr, "tv-bench harness: cannot create the frame block\n");
    return 1;
  }

  const std::u16string profile =
      plat::makeUniquePrivateDirectory(plat::userTempDirectory() + u"tv-bench-harness-");
  cef_settings_t settings;
  // Zero stands for the engine's default in fields not set below, and `size` tells the engine
  // which layout of the record it was given.
  std::memset(&settings, 0, sizeof settings);
  settings.size = sizeof settings;
  settings.no_sandbox = 1;
  settings.windowless_rendering_enabled = 1;
  settings.log_severity = LOGSEVERITY_ERROR;
  settings.resources_dir_path = tv::toEngineString(exeDir);
  settings.locales_dir_path = tv::toEngineString(exeDir);
  settings.locale = tv::toEngineString(u"en-US");
  settings.cache_path = tv::toEngineString(profile);
  const int initialized = api.cef_initialize(&tv::mainArgs(), &settings, tv::hostApp(), nullptr);
  // The engine has its own copies after the call, so the strings are freed here whether or not it
  // succeeded.
  tv::clearEngineString(settings.resources_dir_path);
  tv::clearEngineString(settings.locales_dir_path);
  tv::clearEngineString(settings.locale);
  tv::clearEngineString(settings.cache_path);
  if (!initialized) {
    std::fprintf(stderr, "tv-bench harness: cef_initialize failed\n");
    return 1;
  }

  fillRecords();
  cef_window_info_t windowInfo;
  std::memset(&windowInfo, 0, sizeof windowInfo);
  windowInfo.bounds = cef_rect_t{0, 0, tv::FRAME_WIDTH, tv::FRAME_HEIGHT};
  windowInfo.windowless_rendering_enabled = 1;
  cef_browser_settings_t browserSettings;
  std::memset(&browserSettings, 0, sizeof browserSettings);
  browserSettings.size = sizeof browserSettings;
  browserSettings.windowless_frame_rate = frameRate;
  cef_string_t startUrl = tv::toEngineString(plat::utf8ToUtf16(url));
  // Taken before the creation call, so first_paint_ms includes the start of the browser and its
  // processes as well as the page load.
  const double created = bench::monotonicMs();
  const int ok = api.cef_browser_host_create_browser(&windowInfo, &gClient, &startUrl,
                                                     &browserSettings, nullptr, nullptr);
  tv::clearEngineString(startUrl);
  if (!ok) {
    std::fprintf(stderr, "tv-bench harness: browser creation failed\n");
    api.cef_shutdown();
    return 1;
  }

  // The host pumps every 5 ms; the harness pumps every millisecond so that the
  // figure is the engine's own, with as little of the loop's wait in it as possible.
  const std::string marker = plat::utf16ToUtf8(profile);
  // Chromium's processes name the profile; its X server is a child of this process.
  const int self = static_cast<int>(plat::currentProcessId());
  bench::GroupCpu chromiumCpu, xServerCpu;
  double selfCpuStart = 0, windowStart = 0, windowEnd = 0;
  // Warming lasts until 2 s after the first paint, Measuring for `seconds`, and Closing until
  // onBeforeClose or a timeout. The phase also decides the exit code at the end.
  enum { Warming, Measuring, Closing } phase = Warming;
  double chromiumMiB = 0, selfMiB = 0;
  while (!run.closed) {
    api.cef_do_message_loop_work();
    plat::sleepMs(1);
    const double now = bench::monotonicMs();
    if (phase == Warming && run.firstPaintMs >= 0 && now - run.firstPaintMs > 2000) {
      phase = Measuring;
      run.measuring = true;
      windowStart = now;
      selfCpuStart = bench::cpuSeconds(plat::currentProcessId());
      // The first sample sets each process's starting CPU time; the second, at the end of the
      // window, closes the interval.
      chromiumCpu.sample(bench::processesMentioning(marker));
      xServerCpu.sample(bench::childrenNamed(self, "Xvfb"));
    } else if (phase == Measuring && now - windowStart >= seconds * 1000.0) {
      run.measuring = false;
      windowEnd = now;
      chromiumCpu.sample(bench::processesMentioning(marker));
      xServerCpu.sample(bench::childrenNamed(self, "Xvfb"));
      for (int pid : bench::processesMentioning(marker))
        chromiumMiB += std::max(0.0, bench::proportionalMiB(pid));
      double xServerMiB = 0;
      for (int pid : bench::childrenNamed(self, "Xvfb"))
        xServerMiB += std::max(0.0, bench::proportionalMiB(pid));
      selfMiB = bench::residentMiB(plat::currentProcessId());
      const double selfCpu = bench::cpuSeconds(plat::currentProcessId()) - selfCpuStart;
      const double window = (windowEnd - windowStart) / 1000.0;
      std::FILE* out = std::fopen(outFile.c_str(), "w");
      if (out != nullptr) {
        std::fprintf(out, "paints_per_s %.3f\n", static_cast<double>(run.paints) / window);
        std::fprintf(out, "fps %.3f\n", static_cast<double>(run.copied) / window);
        std::fprintf(out, "stamped %llu\n", static_cast<unsigned long long>(run.stamped));
        std::fprintf(out, "latency_p50_ms %.2f\n", percentile(run.latencies, 50));
        std::fprintf(out, "latency_p95_ms %.2f\n", percentile(run.latencies, 95));
        std::fprintf(out, "copy_us_p50 %.1f\n", percentile(run.copyUs, 50));
        std::fprintf(out, "plain_copy_us_p50 %.1f\n", percentile(run.plainUs, 50));
        std::fprintf(out, "cpu_self_per_s %.4f\n", selfCpu / window);
        // CPU seconds per second of the window: 15 s of CPU over a 10 s window prints 1.5, one and
        // a half processors kept busy.
        std::fprintf(out, "cpu_chromium_per_s %.4f\n", chromiumCpu.secondsSinceFirst() / window);
        std::fprintf(out, "cpu_xserver_per_s %.4f\n", xServerCpu.secondsSinceFirst() / window);
        std::fprintf(out, "pss_xserver_mib %.1f\n", xServerMiB);
        std::fprintf(out, "rss_self_mib %.1f\n", selfMiB);
        std::fprintf(out, "pss_chromium_mib %.1f\n", chromiumMiB);
        std::fprintf(out, "first_paint_ms %.1f\n", run.firstPaintMs - created);
        std::fclose(out);
      }
      phase = Closing;
      if (run.browser != nullptr) {
        // get_host hands over a reference that is given back right after the close request. The
        // request does not wait, so the loop goes on pumping until onBeforeClose is called.
        cef_browser_host_t* host = run.browser->get_host(run.browser);
        host->close_browser(host, 1);
        host->base.release(&host->base);
      } else {
        break;
      }
    } else if (phase == Closing && now - windowEnd > 10000) {
      std::fprintf(stderr, "tv-bench harness: the browser did not close within 10 s\n");
      break;
    } else if (phase == Warming && now - created > 30000) {
      std::fprintf(stderr, "tv-bench harness: no paint within 30 s\n");
      break;
    }
  }
  // The reference kept by onAfterCreated must go before cef_shutdown, which expects no browser
  // objects to be held any more.
  if (run.browser != nullptr) run.browser->base.release(&run.browser->base);
  run.browser = nullptr;
  api.cef_shutdown();
  std::error_code ec;
  // Removed after the shutdown, because the engine writes to its profile until then. Errors are
  // ignored, so a leftover folder does not change the result.
  std::filesystem::remove_all(marker, ec);
  return phase == Closing ? 0 : 1;
}
