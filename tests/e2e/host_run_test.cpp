// The real tv-host with the Chromium engine beside it, in a folder of its own: the
// self-test on the built-in page and on a player URL that cannot load, and the ways a
// run ends (the owner ends, the owner asks, the host is killed), after which no
// Chromium of the run may be left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "block/shared_frame_block.h"
#include "e2e_support.h"
#include "platform/platform.h"

namespace tv::e2e {
namespace {

using platform::ChildProcess;
using platform::NamedMutex;
using platform::SharedSection;

std::u16string u16(const std::string& text) { return platform::utf8ToUtf16(text); }

std::string uniqueName(const char* what) {
  static std::atomic<int> counter{0};
  return std::string("tv-e2e-") + what + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter++);
}

// A folder holding copies of tv-host and libcef.so (the host writes its log and
// results beside itself), a home and a temporary folder for Chromium's profile.
struct HostFolder {
  TempFolder folder;
  std::string host = folder / "tv-host";
  HostFolder() {
    copyFile(TV_HOST_EXECUTABLE, host);
    copyFile(TV_ENGINE_LIBRARY, folder / "libcef.so");
    ::mkdir((folder / "home").c_str(), 0700);
    ::mkdir((folder / "tmp").c_str(), 0700);
  }
  ChildProcess start(const std::vector<std::string>& args) const {
    std::vector<std::u16string> wide;
    for (const std::string& arg : args) wide.push_back(u16(arg));
    // A home of its own: no certificate trusted by anyone else's runs, and the
    // profile under this folder's temporary folder.
    return ChildProcess::start(
        u16(host), wide, u16(folder.path()),
        {"HOME=" + (folder / "home"), "TMPDIR=" + (folder / "tmp"), "XDG_RUNTIME_DIR="});
  }
  std::string log() const { return readFile(folder / "zarv-tv-host.log"); }
};

struct TestResult {
  long frames = -1;
  long state = -1;
  long width = -1;
  long height = -1;
};

TestResult readResult(const HostFolder& host) {
  TestResult result;
  const std::string json = readFile(host.folder / "tv-test.json");
  std::sscanf(json.c_str(), "{\"frames\":%ld,\"state\":%ld,\"width\":%ld,\"height\":%ld}",
              &result.frames, &result.state, &result.width, &result.height);
  return result;
}

bool waitFor(const std::function<bool()>& condition, uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

// The red value of one pixel of the block, read under the frame mutex.
int redAt(NamedMutex& mutex, const SharedFrameBlock* block, int x, int y) {
  const NamedMutex::LockResult locked = mutex.lock(1000);
  if (locked != NamedMutex::LockResult::Acquired && locked != NamedMutex::LockResult::Abandoned) {
    return -1;
  }
  const int red = block->pixels[(size_t(y) * FRAME_WIDTH + size_t(x)) * 4 + 2];
  mutex.unlock();
  return red;
}

// ---- Self-test ---------------------------------------------------------------------------

TEST(HostSelfTest, ShowsTheChangingTestPage) {
  HostFolder host;
  const std::string mapping = uniqueName("map");
  const std::string mutexName = uniqueName("mtx");
  ChildProcess child = host.start({"--test", "--mapping=" + mapping, "--mutex=" + mutexName});
  ASSERT_TRUE(child.valid());

  // Watch the frames as an owner would, while the run lasts: the page's background
  // changes every 100 ms, so pixels read at different times differ in red.
  std::set<int> reds;
  SharedSection section;
  const bool opened = waitFor(
      [&] {
        section = SharedSection::open(u16(mapping));
        return section.valid() && section.map(BLOCK_BYTES) != nullptr;
      },
      20000);
  if (opened) {
    auto* block = static_cast<const SharedFrameBlock*>(section.map(BLOCK_BYTES));
    NamedMutex mutex = NamedMutex::openOrCreate(u16(mutexName), true);
    ASSERT_TRUE(mutex.valid());
    waitFor([&] { return block->frameCount > 0; }, 20000);
    for (int i = 0; i < 25; ++i) {
      const int red = redAt(mutex, block, 480, 400);
      if (red >= 0) reds.insert(red);
      std::this_thread::sleep_for(std::chrono::milliseconds(130));
    }
  }

  int exitCode = -1;
  ASSERT_TRUE(child.wait(60000, &exitCode)) << "the self-test did not end";
  EXPECT_EQ(exitCode, 0);
  EXPECT_TRUE(opened) << "the host's section never appeared";
  EXPECT_GE(reds.size(), 2u) << "the frames never changed";

  const TestResult result = readResult(host);
  EXPECT_EQ(result.state, 2) << host.log();  // Loaded
  EXPECT_EQ(result.width, 960);
  EXPECT_EQ(result.height, 540);
  // About 100 background changes in 10 s; even a slow, shared machine copies well
  // over 40 of them, while a view that stops painting after its first frames (frames
  // lost in a navigation) stays far below.
  EXPECT_GE(result.frames, 40) << host.log();

  const std::string pixels = readFile(host.folder / "tv-test.bgra");
  ASSERT_EQ(pixels.size(), FRAME_BYTES);
  size_t green = 0;
  size_t whiteText = 0;
  for (size_t i = 0; i < pixels.size(); i += 4) {
    const auto b = uint8_t(pixels[i]), g = uint8_t(pixels[i + 1]), r = uint8_t(pixels[i + 2]),
               a = uint8_t(pixels[i + 3]);
    if (a == 255 && g >= 150 && g <= 170 && b >= 70 && b <= 90) ++green;
    const size_t row = i / (FRAME_WIDTH * 4);
    if (row < 80 && r >= 230 && g >= 230 && b >= 230) ++whiteText;
  }
  // Nearly all the view is the page's background; "ZARV TV TEST" is written in white
  // across its top.
  EXPECT_GE(green, size_t(FRAME_WIDTH) * FRAME_HEIGHT * 9 / 10);
  EXPECT_GE(whiteText, 1000u);
  {
    const std::vector<int> left = waitForNoProcessMentioning(host.folder.path(), 5000);
    EXPECT_TRUE(left.empty()) << describeProcesses(left);
  }
  // The host was its own owner: the profile Chromium kept in its cache folder went with
  // it, and nobody else would remove it.
  const std::string cache = host.folder / ("tmp/ZARV-TV-Cache-" + std::to_string(child.pid()));
  struct stat st {};
  EXPECT_NE(::stat(cache.c_str(), &st), 0) << cache << " is left";
}

TEST(HostSelfTest, TwoHostsAtOnceBothShowTheTestPage) {
  HostFolder first, second;
  ChildProcess a =
      first.start({"--test", "--mapping=" + uniqueName("map"), "--mutex=" + uniqueName("mtx")});
  ChildProcess b =
      second.start({"--test", "--mapping=" + uniqueName("map"), "--mutex=" + uniqueName("mtx")});
  ASSERT_TRUE(a.valid() && b.valid());
  int codeA = -1, codeB = -1;
  ASSERT_TRUE(a.wait(60000, &codeA));
  ASSERT_TRUE(b.wait(60000, &codeB));
  EXPECT_EQ(codeA, 0);
  EXPECT_EQ(codeB, 0);
  for (const HostFolder* host : {&first, &second}) {
    const TestResult result = readResult(*host);
    EXPECT_EQ(result.state, 2) << host->log();
    EXPECT_GE(result.frames, 40) << host->log();
    const std::vector<int> left = waitForNoProcessMentioning(host->folder.path(), 5000);
    EXPECT_TRUE(left.empty()) << describeProcesses(left);
  }
}

TEST(HostSelfTestVideo, PlayerPageThatCannotLoadFails) {
  HostFolder host;
  const auto started = std::chrono::steady_clock::now();
  ChildProcess child = host.start({"--test-video=dQw4w9WgXcQ", "--mapping=" + uniqueName("map"),
                                   "--mutex=" + uniqueName("mtx")});
  ASSERT_TRUE(child.valid());
  int exitCode = -1;
  ASSERT_TRUE(child.wait(90000, &exitCode)) << "the self-test did not end";
  const auto took =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count();
  EXPECT_EQ(exitCode, 0);
  EXPECT_GE(took, 30);
  // No player host answers with a certificate this home trusts: the load fails.
  EXPECT_EQ(readResult(host).state, 3) << host.log();
  EXPECT_NE(host.log().find("frame load failed"), std::string::npos) << host.log();
  {
    const std::vector<int> left = waitForNoProcessMentioning(host.folder.path(), 5000);
    EXPECT_TRUE(left.empty()) << describeProcesses(left);
  }
}

// ---- Runs with an owner ---------------------------------------------------------------------

// The owner's side: the section with its header and the frame mutex, made before
// the host starts.
struct Owner {
  std::string mapping = uniqueName("map");
  std::string mutexName = uniqueName("mtx");
  SharedSection section;
  NamedMutex mutex;
  SharedFrameBlock* block = nullptr;

  explicit Owner(uint32_t ownerPid) {
    section = SharedSection::create(u16(mapping), BLOCK_BYTES);
    block = static_cast<SharedFrameBlock*>(section.map(BLOCK_BYTES));
    mutex = NamedMutex::openOrCreate(u16(mutexName), true);
    if (block == nullptr) return;
    std::memcpy(block->magic, "ZTV5", 4);
    block->ownerPid = ownerPid;
    block->width = FRAME_WIDTH;
    block->height = FRAME_HEIGHT;
    block->volume = 50;
  }
  std::vector<std::string> hostArgs() const {
    return {"--mapping=" + mapping, "--mutex=" + mutexName};
  }
  uint32_t frames() const { return __atomic_load_n(&block->frameCount, __ATOMIC_ACQUIRE); }
};

TEST(HostOwner, EndsInOrderWhenTheOwnerEndsOrAsksToClose) {
  for (const bool ownerEnds : {true, false}) {
    SCOPED_TRACE(ownerEnds ? "owner ends" : "owner asks to close");
    HostFolder host;
    // An owner that can end: a process of its own. Otherwise this test is the owner.
    ChildProcess ownerProcess;
    if (ownerEnds) {
      ownerProcess = ChildProcess::start(u"/bin/sleep", {u"120"});
      ASSERT_TRUE(ownerProcess.valid());
    }
    Owner owner(ownerEnds ? ownerProcess.pid() : uint32_t(::getpid()));
    ASSERT_NE(owner.block, nullptr);
    ChildProcess child = host.start(owner.hostArgs());
    ASSERT_TRUE(child.valid());
    // The host shows its first page and copies frames of it.
    EXPECT_TRUE(waitFor([&] { return owner.frames() > 0; }, 30000)) << host.log();

    if (ownerEnds) {
      ownerProcess.kill();
      ownerProcess.wait(5000, nullptr);
    } else {
      __atomic_store_n(&owner.block->closeRequested, 1u, __ATOMIC_RELEASE);
    }
    int exitCode = -1;
    ASSERT_TRUE(child.wait(20000, &exitCode)) << host.log();
    EXPECT_EQ(exitCode, 0);
    const std::string log = host.log();
    EXPECT_NE(log.find("browser closed"), std::string::npos) << log;
    EXPECT_NE(log.find("shutdown complete"), std::string::npos) << log;
    const std::vector<int> left = waitForNoProcessMentioning(host.folder.path(), 5000);
    EXPECT_TRUE(left.empty()) << describeProcesses(left);
  }
}

TEST(HostChromiumDies, TheOwnerSeesFailedAndTheHostEndsInOrder) {
  HostFolder host;
  Owner owner(uint32_t(::getpid()));
  ASSERT_NE(owner.block, nullptr);
  ChildProcess child = host.start(owner.hostArgs());
  ASSERT_TRUE(child.valid());
  ASSERT_TRUE(waitFor([&] { return owner.frames() > 0; }, 30000)) << host.log();
  int browserPid = 0;
  for (int pid : processesMentioning(host.folder.path())) {
    const std::vector<std::string> args = commandLineOf(pid);
    if (std::find(args.begin(), args.end(), "--remote-debugging-pipe") != args.end()) {
      browserPid = pid;
    }
  }
  ASSERT_NE(browserPid, 0) << "no Chromium browser process of the run seen";
  ::kill(browserPid, SIGKILL);
  int exitCode = -1;
  ASSERT_TRUE(child.wait(20000, &exitCode)) << host.log();
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(__atomic_load_n(&owner.block->playerState, __ATOMIC_ACQUIRE), 3);  // Failed
  const std::string log = host.log();
  const size_t failed = log.find("frame load failed");
  ASSERT_NE(failed, std::string::npos) << log;
  EXPECT_LT(failed, log.find("browser closed")) << log;
  EXPECT_NE(log.find("shutdown complete"), std::string::npos) << log;
  {
    const std::vector<int> left = waitForNoProcessMentioning(host.folder.path(), 5000);
    EXPECT_TRUE(left.empty()) << describeProcesses(left);
  }
}

TEST(HostKilled, LeavesNoChromiumBehind) {
  HostFolder host;
  Owner owner(uint32_t(::getpid()));
  ASSERT_NE(owner.block, nullptr);
  ChildProcess child = host.start(owner.hostArgs());
  ASSERT_TRUE(child.valid());
  ASSERT_TRUE(waitFor([&] { return owner.frames() > 0; }, 30000)) << host.log();
  const std::string profile = host.folder / "tmp";
  ASSERT_FALSE(processesMentioning(profile).empty()) << "no Chromium of the run seen";
  child.kill();
  int exitCode = -1;
  ASSERT_TRUE(child.wait(5000, &exitCode));
  EXPECT_EQ(exitCode, 128 + SIGKILL);
  const std::vector<int> left = waitForNoProcessMentioning(host.folder.path(), 5000);
  EXPECT_TRUE(left.empty()) << describeProcesses(left);
}

}  // namespace
}  // namespace tv::e2e
