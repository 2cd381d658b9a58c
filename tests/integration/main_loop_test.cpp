// The main loop of the built host: how it ends (owner gone, close requested, a browser that
// never comes or never closes) and the orderly shutdown after it.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "harness.h"

namespace platform = tv::platform;

namespace it {
namespace {

constexpr uint32_t kWaitMs = 20000;

std::vector<const JournalLine*> closes(const Journal& j) {
  return linesOf(j, "host.close_browser");
}

TEST(MainLoop, OwnerEndingWhileTheBrowserRunsClosesIt) {
  Owner owner;
  owner.create();
  HostRun host;
  // A real owner process whose id is in the block; it lives until the file appears.
  const std::string release = host.path("owner-may-end");
  auto peer = platform::ChildProcess::start(u16(peerPath()), {u"wait-file", u16(release)});
  ASSERT_TRUE(peer.valid());
  owner.block()->ownerPid = peer.pid();
  host.setScenario("at 2+/4 paint view 960 540 fill pass\n");
  host.start(owner.args());
  ASSERT_TRUE(host.waitJournalEvent("on_paint.done", kWaitMs, 3));
  EXPECT_TRUE(host.running());
  EXPECT_EQ(closes(host.journal()).size(), 0u) << "nothing asked the browser to close yet";

  const double releasedAt = nowMs();
  std::ofstream(release) << "go\n";
  // The owner is not reaped until the host has ended: a process that has ended is gone
  // although its parent has not yet waited for it.
  ASSERT_EQ(host.waitExit(kWaitMs), 0);
  int peerCode = -1;
  ASSERT_TRUE(peer.wait(kWaitMs, &peerCode));

  const Journal j = host.journal();
  expectCleanEnd(j);
  const auto c = closes(j);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0]->num("force"), 1);
  EXPECT_GE(c[0]->t, releasedAt) << "the close came only after the owner was let go";
  const long closeAt = indexOf(j, "host.close_browser");
  EXPECT_GT(indexOf(j, "on_before_close", static_cast<size_t>(closeAt)), closeAt);
  const auto log = host.logTexts();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log.front(), "initializing");
  EXPECT_EQ(log[log.size() - 2], "browser closed");
  EXPECT_EQ(log.back(), "shutdown complete");
  EXPECT_EQ(owner.frameCount(), countOf(j, "on_paint")) << "every paint until the end was copied";
}

TEST(MainLoop, CloseRequestedBeforeTheBrowserExistsEndsWithoutClosing) {
  Owner owner;
  owner.create();
  owner.block()->closeRequested = 1;
  HostRun host;
  host.setScenario("created 40\n");
  host.start(owner.args());
  ASSERT_EQ(host.waitExit(kWaitMs), 0);
  const Journal j = host.journal();
  expectCleanEnd(j);
  EXPECT_EQ(countOf(j, "cef_do_message_loop_work"), 1u) << "the loop ends in its first pass";
  EXPECT_EQ(countOf(j, "on_after_created"), 0u);
  EXPECT_EQ(closes(j).size(), 0u);
  EXPECT_EQ(host.logTexts(), (std::vector<std::string>{"initializing", "shutdown complete"}));
}

TEST(MainLoop, BrowserThatNeverComesCanStillBeClosedByTheOwner) {
  Owner owner;
  owner.create();
  HostRun host;
  host.setScenario("created never\n");
  host.start(owner.args());
  ASSERT_TRUE(host.waitJournalEvent("cef_do_message_loop_work", kWaitMs, 40));
  EXPECT_TRUE(host.running()) << "waiting for the browser has no time limit of its own";
  owner.block()->closeRequested = 1;
  ASSERT_EQ(host.waitExit(kWaitMs), 0);
  const Journal j = host.journal();
  expectCleanEnd(j);
  EXPECT_EQ(closes(j).size(), 0u);
  EXPECT_EQ(host.logTexts(), (std::vector<std::string>{"initializing", "shutdown complete"}));
}

TEST(MainLoop, CloseRequestIsIssuedOnceWithForceAndSurvivesBeingWithdrawn) {
  Owner owner;
  owner.create();
  HostRun host;
  host.setScenario("close after 30\nat 1+/3 paint view 960 540 fill pass\n");
  host.start(owner.args());
  ASSERT_TRUE(host.waitJournalEvent("on_after_created", kWaitMs));
  ASSERT_TRUE(host.waitJournalEvent("frame.load_url", kWaitMs));
  owner.block()->closeRequested = 1;
  ASSERT_TRUE(host.waitJournalEvent("host.close_browser", kWaitMs));
  // The owner changes its mind; the close goes ahead all the same.
  owner.block()->closeRequested = 0;
  owner.block()->requestSeq = 99;
  ASSERT_EQ(host.waitExit(kWaitMs), 0);

  const Journal j = host.journal();
  expectCleanEnd(j);
  const auto c = closes(j);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0]->num("force"), 1);
  const long closeAt = indexOf(j, "host.close_browser");
  // While closing, the loop neither navigates nor pushes the volume.
  EXPECT_EQ(indexOf(j, "frame.load_url", static_cast<size_t>(closeAt)), -1);
  EXPECT_EQ(indexOf(j, "frame.execute_java_script", static_cast<size_t>(closeAt)), -1);
  // It kept pumping until the engine reported the close, 30 passes later.
  const long closed = indexOf(j, "on_before_close");
  ASSERT_GT(closed, closeAt);
  EXPECT_EQ(j[closed].pass, j[closeAt].pass + 30);
  // The host it used for the close was given back.
  EXPECT_EQ(countOf(j, "browser.get_host"), 1u);
  const auto log = host.logTexts();
  EXPECT_EQ(log[log.size() - 2], "browser closed");
  EXPECT_EQ(log.back(), "shutdown complete");
}

TEST(MainLoop, EngineThatNeverConfirmsTheCloseKeepsTheHostWaiting) {
  Owner owner;
  owner.create();
  HostRun host;
  host.setScenario("close never\n");
  host.start(owner.args());
  ASSERT_TRUE(host.waitJournalEvent("on_after_created", kWaitMs));
  owner.block()->closeRequested = 1;
  ASSERT_TRUE(host.waitJournalEvent("host.close_browser", kWaitMs));
  const uint64_t closePass = linesOf(host.journal(), "host.close_browser")[0]->pass;
  ASSERT_TRUE(host.waitJournal(
      [&](const Journal& j) { return !j.empty() && j.back().pass >= closePass + 100; }, kWaitMs));
  EXPECT_TRUE(host.running());
  const Journal j = host.journal();
  EXPECT_EQ(closes(j).size(), 1u) << "the close is issued once, never repeated";
  EXPECT_EQ(countOf(j, "cef_shutdown"), 0u);
  host.kill();
}

TEST(MainLoop, BrowserClosingByItselfEndsTheHost) {
  Owner owner;
  owner.create();
  HostRun host;
  host.setScenario("at 20 before_close\nat 25 paint view 960 540 fill pass\n");
  host.start(owner.args());
  ASSERT_EQ(host.waitExit(kWaitMs), 0);
  const Journal j = host.journal();
  expectCleanEnd(j);
  EXPECT_EQ(closes(j).size(), 0u);
  const long closed = indexOf(j, "on_before_close");
  ASSERT_GE(closed, 0);
  EXPECT_EQ(j[closed].pass, 20u);
  EXPECT_EQ(linesOf(j, "cef_do_message_loop_work").back()->pass, 20u)
      << "the loop ends in the pass that reported the close";
  EXPECT_EQ(host.logTexts().back(), "shutdown complete");
}

}  // namespace
}  // namespace it
