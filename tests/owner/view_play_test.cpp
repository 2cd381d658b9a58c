// tv-owner view with the real engine: the host on Chromium plays a test video from
// the local player host, and the window on an X server of the test's own shows the
// very frames the block holds; keys reach the page; quitting leaves nothing behind.
// The window's picture in the README comes from this test.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "block/shared_frame_block.h"
#include "desktop_support.h"
#include "platform/platform.h"
#include "process_support.h"

namespace fs = std::filesystem;
namespace plat = tv::platform;
using namespace std::chrono_literals;
using ownertest::Desktop;
using ownertest::Process;
using ownertest::readFile;
using ownertest::Session;
using ownertest::waitFor;

namespace {

constexpr const char* PLAY_VIDEO = "playVideo01";

int runToEnd(const std::vector<std::string>& argv, uint32_t ms) {
  Process p;
  if (!p.start(argv, {}, {}, "/dev/null", Session::Same)) return -1;
  return p.wait(ms);
}

// Processes other than this one whose command line or environment mentions `marker`.
std::vector<std::string> processesMentioning(const std::string& marker, pid_t except) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == getpid() || pid == except) continue;
    std::string cmdline = readFile(entry.path() / "cmdline");
    for (auto& c : cmdline) c = c == '\0' ? ' ' : c;
    if (cmdline.find(marker) != std::string::npos ||
        readFile(entry.path() / "environ").find(marker) != std::string::npos) {
      found.push_back(name + ": " + cmdline.substr(0, 160));
    }
  }
  return found;
}

TEST(ViewPlay, ShowsTheBlocksFramesOfAPlayingVideoAndEndsClean) {
  Desktop desktop;
  std::string problem;
  ASSERT_TRUE(desktop.start(&problem)) << problem;

  // Certificates and the test video, shared with the other end-to-end tests.
  const fs::path assets = TV_E2E_ASSETS_DIR;
  const std::string web = TV_WEB_DIR;
  ASSERT_EQ(runToEnd({"/bin/sh", web + "/make-certs.sh", (assets / "certs").string(),
                      (assets / "home").string()},
                     60000),
            0);
  ASSERT_EQ(
      runToEnd({"/bin/sh", web + "/make-test-videos.sh", (assets / "videos").string(), PLAY_VIDEO},
               240000),
      0);

  const std::u16string made =
      plat::makeUniquePrivateDirectory(plat::userTempDirectory() + u"tv-view-play-");
  ASSERT_FALSE(made.empty());
  const fs::path dir = plat::utf16ToUtf8(made);
  fs::copy_file(TV_HOST_EXECUTABLE, dir / "tv-host");
  fs::copy_file(TV_ENGINE_LIBRARY, dir / "libcef.so");
  fs::copy_file(TV_OWNER_EXECUTABLE, dir / "tv-owner");
  fs::create_directory(dir / "tmp");
  fs::permissions(dir / "tmp", fs::perms::owner_all, fs::perm_options::replace);

  Process server;
  ASSERT_TRUE(server.start(
      {TV_NODE_EXECUTABLE, web + "/server.js", "--cert", (assets / "certs/server.pem").string(),
       "--key", (assets / "certs/server.key").string(), "--videos", (assets / "videos").string(),
       "--access-log", (dir / "access.log").string(), "--ready-file",
       (dir / "server.ready").string()},
      {}, dir.string(), (dir / "server.txt").string(), Session::Same));
  ASSERT_TRUE(
      waitFor(15s, [&] { return fs::exists(dir / "server.ready") || server.wait(0) >= 0; }));
  if (!fs::exists(dir / "server.ready")) {
    // Taken is a failure, never a reason to skip: the program holding it may be a
    // player host that an earlier test failed to stop.
    if (server.wait(0) == 3) FAIL() << "localhost:8443 is taken by another program";
    FAIL() << "the player host did not start: " << readFile(dir / "server.txt");
  }

  // The viewer and its host share a temporary folder inside the test's, so the
  // host's cache folder is the one the viewer removes at its end.
  const std::string tag = std::to_string(getpid());
  const std::string mapping = "tv-view-play-" + tag, mutex = "tv-view-play-mutex-" + tag;
  Process viewer;
  const auto viewerStarted = std::chrono::steady_clock::now();
  ASSERT_TRUE(viewer.start(
      {(dir / "tv-owner").string(), "view", "--video", PLAY_VIDEO, "--volume", "40", "--mapping",
       mapping, "--mutex", mutex},
      {"DISPLAY=" + desktop.display(),
       "LSAN_OPTIONS=print_suppressions=0:suppressions=" TV_LSAN_SUPPRESSIONS,
       "HOME=" + (assets / "home").string(), "XDG_RUNTIME_DIR=" + (dir / "tmp").string(),
       "TMPDIR=" + (dir / "tmp").string()},
      dir.string(), (dir / "viewer.txt").string(), Session::Same));
  auto output = [&] { return readFile(dir / "viewer.txt"); };
  auto hostLog = [&] { return readFile(dir / "zarv-tv-host.log"); };
  const Window window = desktop.findWindow("tv-owner view", 15000);
  ASSERT_NE(window, 0u) << output();
  ASSERT_TRUE(waitFor(60s, [&] { return output().find("state Playing") != std::string::npos; }))
      << output() << hostLog();
  const fs::path cache = dir / "tmp" / ("ZARV-TV-Cache-" + std::to_string(viewer.pid()));
  EXPECT_TRUE(fs::is_directory(cache));

  plat::SharedSection section = plat::SharedSection::open(plat::utf8ToUtf16(mapping));
  ASSERT_TRUE(section.valid());
  auto* block = static_cast<tv::SharedFrameBlock*>(section.map(tv::BLOCK_BYTES));
  ASSERT_NE(block, nullptr);
  plat::NamedMutex frameMutex = plat::NamedMutex::openOrCreate(plat::utf8ToUtf16(mutex));
  ASSERT_TRUE(frameMutex.valid());
  auto count = [&] { return std::atomic_ref<uint32_t>(block->frameCount).load(); };

  // A second reader keeps the last frames the block held while the window is read:
  // the window shows one of them, whichever the viewer copied last.
  std::deque<std::vector<uint8_t>> recent;
  std::mutex recentLock;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    uint32_t seen = count();
    while (!stop) {
      if (count() == seen) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      std::vector<uint8_t> frame(tv::FRAME_BYTES);
      const auto r = frameMutex.lock(1000);
      if (r != plat::NamedMutex::LockResult::Acquired &&
          r != plat::NamedMutex::LockResult::Abandoned) {
        continue;
      }
      std::memcpy(frame.data(), block->pixels, frame.size());
      seen = count();
      frameMutex.unlock();
      std::lock_guard<std::mutex> hold(recentLock);
      recent.push_back(std::move(frame));
      if (recent.size() > 16) recent.pop_front();
    }
  });
  size_t best = SIZE_MAX;
  for (int attempt = 0; attempt < 10 && best != 0; ++attempt) {
    std::this_thread::sleep_for(300ms);
    const std::vector<uint8_t> shown = desktop.capture(window, 0, 0, 960, 540);
    std::this_thread::sleep_for(100ms);
    std::lock_guard<std::mutex> hold(recentLock);
    for (const auto& frame : recent) {
      size_t differing = 0;
      for (size_t i = 0; i < frame.size(); i += 4) {
        differing +=
            frame[i] != shown[i] || frame[i + 1] != shown[i + 1] || frame[i + 2] != shown[i + 2];
      }
      best = std::min(best, differing);
    }
  }
  stop = true;
  reader.join();
  EXPECT_EQ(best, 0u) << "no frame of the block matched the window; closest differed in " << best
                      << " pixels";

  // The picture of the window for the README.
  int width = 0, height = 0;
  ASSERT_TRUE(desktop.size(window, &width, &height));
  EXPECT_TRUE(Desktop::writePng(TV_VIEW_PICTURE, desktop.capture(window, 0, 0, width, height),
                                width, height));

  // Keys reach the block, and through the host the page.
  ASSERT_TRUE(waitFor(10s, [&] { return hostLog().find("ZARVTV_VOLUME:40") != std::string::npos; }))
      << hostLog();
  desktop.press(window, XK_m);
  EXPECT_TRUE(waitFor(10s, [&] { return hostLog().find("ZARVTV_VOLUME:0") != std::string::npos; }))
      << hostLog();
  desktop.press(window, XK_m);
  desktop.press(window, XK_plus, false, true);
  EXPECT_TRUE(waitFor(10s, [&] { return hostLog().find("ZARVTV_VOLUME:45") != std::string::npos; }))
      << hostLog();
  // L asks for the other language from about where the video is: a second that the
  // video cannot have passed yet, as it has played for less time than the viewer ran.
  desktop.press(window, XK_l);
  const std::regex romanian(std::string("\\?video=") + PLAY_VIDEO + "&start=([0-9]+)&lang=ro 200");
  std::smatch asked;
  std::string accessLog;
  EXPECT_TRUE(waitFor(30s, [&] {
    accessLog = readFile(dir / "access.log");
    return std::regex_search(accessLog, asked, romanian);
  })) << accessLog;
  if (!asked.empty()) {
    const auto ran = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - viewerStarted);
    EXPECT_LE(std::stoll(asked[1].str()), ran.count()) << accessLog;
  }

  desktop.press(window, XK_q);
  EXPECT_EQ(viewer.wait(30000), 0) << output();
  EXPECT_NE(output().find("the host closed in order (exit code 0, Success)"), std::string::npos)
      << output();
  EXPECT_NE(hostLog().find("shutdown complete"), std::string::npos) << hostLog();
  std::vector<std::string> left;
  EXPECT_TRUE(waitFor(10s, [&] {
    left = processesMentioning(dir.string(), server.pid());
    return left.empty();
  })) << left.front();
  EXPECT_FALSE(plat::SharedSection::open(plat::utf8ToUtf16(mapping)).valid());
  EXPECT_FALSE(fs::exists(cache)) << "the cache folder was left";
  if (!HasFailure()) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
}

}  // namespace
