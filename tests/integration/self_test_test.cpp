// Self-test mode of the built host. Each run takes 10 or 30 seconds of the host's own
// clock, so all runs start together and are checked once they have all ended.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "harness.h"

namespace fs = std::filesystem;
namespace platform = tv::platform;

namespace it {
namespace {

const std::string kTestPage =
    "data:text/html,<html><body style='margin:0;background:rgb(20,160,80);color:white;font:60px "
    "Arial'>ZARV TV TEST<script>setInterval(()=>document.body.style.backgroundColor='rgb('+Math."
    "floor(Date.now()/100%255)+',160,80)',100)</script></body></html>";

const std::string kId = "dQw4w9WgXcQ";

std::string playerUrl(const std::string& id) {
  return std::string("https://") + TV_TEST_PLAYER_HOST +
         "/patcher/zarv-compact-v1/zarv-tv-player.html?video=" + id + "&start=0&lang=en";
}

std::string json(long frames, long state) {
  return "{\"frames\":" + std::to_string(frames) + ",\"state\":" + std::to_string(state) +
         ",\"width\":960,\"height\":540}";
}

struct SelfTestRun {
  const char* what;
  std::vector<std::string> options;
  std::string scenario;
  std::vector<std::string> blocked;  // result names taken by folders beforehand
  double minCloseMs, maxCloseMs;     // close issued this long after browser creation returned
  std::string url;

  std::string mapping = uniqueName("self");
  std::string mutex = uniqueName("selfmx");
  std::unique_ptr<HostRun> host;
};

// Time from the end of start-up (browser creation returned) to the close.
double closeDelay(const Journal& j) {
  const auto created = linesOf(j, "cef_browser_host_create_browser.result");
  const auto close = linesOf(j, "host.close_browser");
  if (created.empty() || close.empty()) return -1;
  return close[0]->t - created[0]->t;
}

TEST(SelfTest, RunsWriteTheirResultsAndEndOnTime) {
  std::vector<SelfTestRun> runs;
  runs.push_back({"--test with paints and a page load",
                  {"--test"},
                  "at 3+/10 paint view 960 540 fill pass\non load_url after 2 load_end main 200\n",
                  {},
                  9999,
                  25000,
                  kTestPage});
  runs.push_back({"--test without any paint", {"--test"}, "", {}, 9999, 25000, kTestPage});
  runs.push_back({"--test then --test-video=ID",
                  {"--test", "--test-video=" + kId},
                  "",
                  {},
                  29999,
                  60000,
                  playerUrl(kId)});
  runs.push_back({"--test-video=ID then --test",
                  {"--test-video=" + kId, "--test"},
                  "",
                  {},
                  9999,
                  25000,
                  playerUrl(kId)});
  runs.push_back({"--test-video= with 10 characters",
                  {"--test-video=dQw4w9WgXc"},
                  "",
                  {},
                  29999,
                  60000,
                  kTestPage});
  runs.push_back(
      {"--test-video= with nothing behind it", {"--test-video="}, "", {}, 29999, 60000, kTestPage});
  runs.push_back({"--test-video= longer than 31 bytes",
                  {"--test-video=" + std::string(40, 'x')},
                  "",
                  {},
                  29999,
                  60000,
                  kTestPage});
  runs.push_back({"tv-test.json cannot be written",
                  {"--test"},
                  "at 2+/25 paint view 960 540 fill 0xff0a0b0c\n",
                  {"tv-test.json"},
                  9999,
                  25000,
                  kTestPage});
  runs.push_back({"neither result can be written",
                  {"--test"},
                  "",
                  {"tv-test.json", "tv-test.bgra"},
                  9999,
                  25000,
                  kTestPage});

  for (SelfTestRun& r : runs) {
    r.host = std::make_unique<HostRun>();
    for (const std::string& name : r.blocked) fs::create_directory(r.host->path(name));
    if (!r.scenario.empty()) r.host->setScenario(r.scenario);
    std::vector<std::u16string> args;
    for (const std::string& o : r.options) args.push_back(u16(o));
    args.push_back(u16("--mapping=" + r.mapping));
    args.push_back(u16("--mutex=" + r.mutex));
    r.host->start(args);
  }
  for (SelfTestRun& r : runs) {
    SCOPED_TRACE(r.what);
    const auto code = r.host->waitExit(90000);
    platform::removeMutex(u16(r.mutex));
    ASSERT_TRUE(code.has_value()) << "the self-test did not end";
    EXPECT_EQ(*code, 0);
    EXPECT_FALSE(platform::SharedSection::open(u16(r.mapping)).valid())
        << "the section the host made is gone with it";

    const Journal j = r.host->journal();
    expectCleanEnd(j);
    const double delay = closeDelay(j);
    EXPECT_GE(delay, r.minCloseMs);
    EXPECT_LT(delay, r.maxCloseMs);
    const auto loads = linesOf(j, "frame.load_url");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0]->get("url"), r.url);
    // The block the host made holds volume 30, so that is what the first push carries.
    const auto pushes = linesOf(j, "frame.execute_java_script");
    ASSERT_FALSE(pushes.empty());
    EXPECT_EQ(pushes[0]->get("script"), "window.zarvVolume=30;");
    // The block is the host's own: its cache folder is named after the host itself.
    const auto settings = linesOf(j, "settings");
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0]->get("cache_path"),
              r.host->tempDir() + "ZARV-TV-Cache-" + std::to_string(r.host->pid()));
    // No owner is there to remove it, so the host does.
    EXPECT_FALSE(fs::exists(settings[0]->get("cache_path"))) << "the cache folder is left";
    const auto log = r.host->logTexts();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "browser closed");
    EXPECT_EQ(log.back(), "shutdown complete");

    const std::string jsonPath = r.host->path("tv-test.json");
    const std::string bgraPath = r.host->path("tv-test.bgra");
    for (const std::string& name : r.blocked) {
      EXPECT_TRUE(fs::is_directory(r.host->path(name)));
      EXPECT_TRUE(fs::is_empty(r.host->path(name)));
    }
    const bool jsonBlocked = fs::is_directory(jsonPath);
    const bool bgraBlocked = fs::is_directory(bgraPath);
    // Every scripted paint here is a full view paint with no other process on the mutex,
    // so each one is copied: the counter is their number and the file the last one.
    const auto paints = linesOf(j, "on_paint");
    const long state = countOf(j, "on_load_end") != 0 ? 2 : 1;  // Loaded, else Navigating
    if (!jsonBlocked) {
      EXPECT_EQ(readFile(jsonPath), json(static_cast<long>(paints.size()), state))
          << "exactly this text, no line end";
    }
    if (!bgraBlocked) {
      const std::string pixels = readFile(bgraPath);
      ASSERT_EQ(pixels.size(), tv::FRAME_BYTES);
      const uint32_t expected =
          paints.empty() ? 0 : static_cast<uint32_t>(paints.back()->num("fill"));
      for (size_t off = 0; off < pixels.size(); off += 4) {
        uint32_t v = 0;
        std::memcpy(&v, pixels.data() + off, 4);
        ASSERT_EQ(v, expected) << "pixel " << off / 4;
      }
    }
  }
}

}  // namespace
}  // namespace it
