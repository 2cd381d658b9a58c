// The system's requests to end (SIGTERM, SIGINT as a person's Ctrl-C, SIGHUP as a
// closed terminal) close the host in order, as the owner's close request does: whatever
// the host made is removed and it ends with the orderly end's code.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>

#include "harness.h"

namespace fs = std::filesystem;
namespace platform = tv::platform;

namespace it {
namespace {

constexpr uint32_t kWaitMs = 20000;

struct SignalRun {
  int signal;
  const char* signalName;
  bool selfTest;
  std::unique_ptr<Owner> owner;  // none for the self-test, which makes its own block
  std::unique_ptr<HostRun> host;
  std::string mapping = uniqueName("sig");
  std::string mutex = uniqueName("sigmx");
};

// Every signal on a self-test and on a host with an owner, all running at once.
TEST(EndRequests, EachSignalClosesTheHostInOrder) {
  std::vector<SignalRun> runs;
  for (const bool selfTest : {true, false}) {
    runs.push_back({SIGTERM, "SIGTERM", selfTest});
    runs.push_back({SIGINT, "SIGINT", selfTest});
    runs.push_back({SIGHUP, "SIGHUP", selfTest});
  }
  for (SignalRun& r : runs) {
    r.host = std::make_unique<HostRun>();
    r.host->setScenario("at 2+/5 paint view 960 540 fill pass\n");
    std::vector<std::u16string> args = {u16("--mapping=" + r.mapping), u16("--mutex=" + r.mutex)};
    if (r.selfTest) {
      args.push_back(u"--test");
    } else {
      r.owner = std::make_unique<Owner>();
      r.owner->mappingName = r.mapping;
      r.owner->mutexName = r.mutex;
      r.owner->create();
    }
    r.host->start(args);
  }
  for (SignalRun& r : runs) {
    ASSERT_TRUE(r.host->waitJournalEvent("on_paint.done", kWaitMs, 2));
    ASSERT_EQ(::kill(static_cast<pid_t>(r.host->pid()), r.signal), 0);
  }
  for (SignalRun& r : runs) {
    SCOPED_TRACE(std::string(r.signalName) +
                 (r.selfTest ? " on a self-test" : " on an owned host"));
    ASSERT_EQ(r.host->waitExit(kWaitMs), 0);
    const Journal j = r.host->journal();
    expectCleanEnd(j);
    EXPECT_EQ(linesOf(j, "host.close_browser").size(), 1u);
    const std::vector<std::string> log = r.host->logTexts();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3], std::string("closing on ") + r.signalName);
    EXPECT_EQ(log[log.size() - 2], "browser closed");
    EXPECT_EQ(log.back(), "shutdown complete");
    const std::string cache = linesOf(j, "settings")[0]->get("cache_path");
    if (r.selfTest) {
      // Everything the host made is gone: its section, its mutex and its cache folder;
      // and it wrote its results, as at the end of its time.
      EXPECT_FALSE(platform::SharedSection::open(u16(r.mapping)).valid());
      EXPECT_FALSE(platform::removeMutex(u16(r.mutex)));
      EXPECT_FALSE(fs::exists(cache)) << cache;
      EXPECT_TRUE(fs::exists(r.host->path("tv-test.json")));
    } else {
      // What the owner made stays the owner's; frames went on until the close.
      EXPECT_TRUE(platform::SharedSection::open(u16(r.mapping)).valid());
      EXPECT_GE(r.owner->frameCount(), 2u);
      EXPECT_TRUE(fs::is_directory(cache)) << "the owner removes the folder of its pid";
    }
  }
}

// A request that comes before the browser exists ends the host at once, in order.
TEST(EndRequests, BeforeTheBrowserExistsTheHostEndsWithoutClosing) {
  Owner owner;
  owner.create();
  HostRun host;
  host.setScenario("created never\n");
  host.start(owner.args());
  ASSERT_TRUE(host.waitJournalEvent("cef_do_message_loop_work", kWaitMs, 5));
  ASSERT_EQ(::kill(static_cast<pid_t>(host.pid()), SIGTERM), 0);
  ASSERT_EQ(host.waitExit(kWaitMs), 0);
  const Journal j = host.journal();
  EXPECT_EQ(linesOf(j, "host.close_browser").size(), 0u);
  EXPECT_EQ(countOf(j, "cef_shutdown"), 1u);
  EXPECT_EQ(host.logTexts(),
            (std::vector<std::string>{"initializing", "closing on SIGTERM", "shutdown complete"}));
}

// Each signal is caught once: while a close is still under way, the same signal again
// ends the host as the signal does (a person pressing Ctrl-C twice).
TEST(EndRequests, TheSameSignalAgainEndsTheHostAtOnce) {
  Owner owner;
  owner.create();
  HostRun host;
  host.setScenario("close never\n");
  host.start(owner.args());
  ASSERT_TRUE(host.waitJournalEvent("on_after_created", kWaitMs));
  ASSERT_EQ(::kill(static_cast<pid_t>(host.pid()), SIGINT), 0);
  ASSERT_TRUE(host.waitJournalEvent("host.close_browser", kWaitMs));
  EXPECT_TRUE(host.running()) << "the engine never confirms the close";
  ASSERT_EQ(::kill(static_cast<pid_t>(host.pid()), SIGINT), 0);
  EXPECT_EQ(host.waitExit(kWaitMs), 128 + SIGINT);
}

}  // namespace
}  // namespace it
