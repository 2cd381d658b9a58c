// Navigation and the volume script in the built host: the player URL built from the block,
// when a change of requestSeq navigates, and the volume pushed into the page.
#include <gtest/gtest.h>

#include <cstring>

#include "harness.h"

namespace it {
namespace {

constexpr uint32_t kWaitMs = 20000;

std::string playerUrl(const std::string& id, const std::string& start, const std::string& lang) {
  return std::string("https://") + TV_TEST_PLAYER_HOST +
         "/patcher/zarv-compact-v1/zarv-tv-player.html?video=" + id + "&start=" + start +
         "&lang=" + lang;
}

void writeVideoId(tv::SharedFrameBlock* block, const std::string& id) {
  std::memset(block->videoId, 0, sizeof block->videoId);
  std::memcpy(block->videoId, id.data(), std::min(id.size(), sizeof block->videoId));
}

TEST(Navigation, FirstNavigationLoadsThePlayerUrlFromTheBlock) {
  Owner owner;
  owner.create();
  writeVideoId(owner.block(), "dQw4w9WgXcQ");
  owner.block()->startSeconds = 42;
  owner.block()->languageFlag = 1;
  owner.block()->requestSeq = 7;  // any value: the first navigation does not need a change
  owner.block()->volume = 40;
  HostRun host;
  host.start(owner.args());
  ASSERT_TRUE(host.waitLog("navigate requested", kWaitMs));
  EXPECT_EQ(owner.playerState(), 1) << "Navigating";
  owner.block()->closeRequested = 1;
  ASSERT_EQ(host.waitExit(kWaitMs), 0);

  const Journal j = host.journal();
  expectCleanEnd(j);
  const auto loads = linesOf(j, "frame.load_url");
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0]->get("frame"), "main");
  EXPECT_EQ(loads[0]->get("url"), playerUrl("dQw4w9WgXcQ", "42", "ro"));
  // The navigation comes in the first pass that has the browser, and the first volume push
  // right after it, in the same pass.
  const long created = indexOf(j, "on_after_created");
  const long load = indexOf(j, "frame.load_url");
  const long push = indexOf(j, "frame.execute_java_script");
  ASSERT_GE(created, 0);
  ASSERT_GT(push, load);
  EXPECT_EQ(j[load].pass, j[created].pass);
  EXPECT_EQ(j[push].pass, j[load].pass);
  EXPECT_EQ(j[push].get("script"), "window.zarvVolume=40;");
  // The frame it loaded into was given back.
  EXPECT_EQ(countOf(j, "browser.get_main_frame"), 2u);
  const auto log = host.logTexts();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "initializing");
  EXPECT_EQ(log[1], "browser created");
  EXPECT_EQ(log[2], "navigate requested");
}

struct IdCase {
  const char* what;
  std::string videoIdText;  // scenario text of the id (escapes allowed)
  uint32_t start;
  uint32_t language;
  std::string url;
};

std::vector<IdCase> idCases() {
  const std::string blank = "about:blank";
  return {
      {"valid id, English", "dQw4w9WgXcQ", 0, 0, playerUrl("dQw4w9WgXcQ", "0", "en")},
      {"dashes and underscores, largest start, flag 2", "-_-_-_-_-_-", 4294967295u, 2,
       playerUrl("-_-_-_-_-_-", "4294967295", "ro")},
      {"flag 1", "AbCdEfGhIjK", 17, 1, playerUrl("AbCdEfGhIjK", "17", "ro")},
      {"10 characters", "dQw4w9WgXc", 5, 0, blank},
      {"12 characters", "dQw4w9WgXcQQ", 5, 0, blank},
      {"a dot", "dQw4w9W.XcQ", 5, 0, blank},
      {"a space", "dQw4w9W XcQ", 5, 0, blank},
      {"a byte of 0x80", "dQw4w9W\\x80XcQ", 5, 0, blank},
      {"a byte of 0xff", "dQw4w9W\\xffXcQ", 5, 0, blank},
      {"32 bytes without a zero", std::string(32, 'a'), 5, 0, blank},
      {"empty", "", 5, 0, blank},
  };
}

TEST(Navigation, EachRequestLoadsThePlayerUrlOrBlankByTheVideoId) {
  Owner owner;
  owner.create();
  HostRun host;
  const auto cases = idCases();
  std::string s = "observe_block \"" + owner.mappingName + "\"\n";
  const uint64_t first = 10, step = 4;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string at = "at " + std::to_string(first + step * i) + " ";
    s += at + "block_set videoId \"" + cases[i].videoIdText + "\"\n";
    s += at + "block_set startSeconds " + std::to_string(cases[i].start) + "\n";
    s += at + "block_set languageFlag " + std::to_string(cases[i].language) + "\n";
    s += at + "block_set requestSeq " + std::to_string(100 + i) + "\n";
  }
  s += "at " + std::to_string(first + step * cases.size()) + " block_set closeRequested 1\n";
  host.setScenario(s);
  host.start(owner.args());
  ASSERT_EQ(host.waitExit(kWaitMs), 0);
  const Journal j = host.journal();
  expectCleanEnd(j);

  const auto loads = linesOf(j, "frame.load_url");
  ASSERT_EQ(loads.size(), cases.size() + 1) << "the first navigation plus one per request";
  EXPECT_EQ(loads[0]->get("url"), "about:blank") << "the owner wrote no id before the start";
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(loads[i + 1]->pass, first + step * i) << "navigates in the pass that sees the change";
    EXPECT_EQ(loads[i + 1]->get("url"), cases[i].url);
  }
  size_t requested = 0;
  for (const std::string& l : host.logTexts()) requested += l == "navigate requested";
  EXPECT_EQ(requested, loads.size());
}

TEST(Navigation, OnlyAChangeOfRequestSeqSeenInAPassNavigates) {
  Owner owner;
  owner.create();
  writeVideoId(owner.block(), "dQw4w9WgXcQ");
  HostRun host;
  host.setScenario("observe_block \"" + owner.mappingName + "\"\n" +
                   // Changed and changed back between two passes: not seen.
                   "at 20 block_set requestSeq 5\n"
                   "at 20 block_set requestSeq 0\n"
                   // Two changes between two passes: one navigation.
                   "at 30 block_set requestSeq 1\n"
                   "at 30 block_set requestSeq 2\n"
                   // A new id alone does nothing until the next change.
                   "at 40 block_set videoId \"aaaaaaaaaaa\"\n"
                   "at 50 block_set requestSeq 3\n"
                   // A change and a close request in the same pass: only the close.
                   "at 60 block_set requestSeq 4\n"
                   "at 60 block_set closeRequested 1\n"
                   "close after 10\n"
                   "on load_url after 2 load_end main 200\n");
  host.start(owner.args());
  ASSERT_EQ(host.waitExit(kWaitMs), 0);
  const Journal j = host.journal();
  expectCleanEnd(j);

  std::vector<uint64_t> passes;
  std::vector<std::string> urls;
  for (const JournalLine* l : linesOf(j, "frame.load_url")) {
    passes.push_back(l->pass);
    urls.push_back(l->get("url"));
  }
  EXPECT_EQ(passes, (std::vector<uint64_t>{1, 30, 50}));
  EXPECT_EQ(urls, (std::vector<std::string>{playerUrl("dQw4w9WgXcQ", "0", "en"),
                                            playerUrl("dQw4w9WgXcQ", "0", "en"),
                                            playerUrl("aaaaaaaaaaa", "0", "en")}));
  const auto closes = linesOf(j, "host.close_browser");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0]->pass, 60u);
  // Every navigation starts over at Navigating; the page load then makes it Loaded.
  for (const JournalLine* d : linesOf(j, "on_load_end.done")) EXPECT_EQ(d->num("player_state"), 2);
}

TEST(Navigation, CloseAlreadyDueWhenTheBrowserArrivesMeansNoNavigation) {
  Owner owner;
  owner.create();
  writeVideoId(owner.block(), "dQw4w9WgXcQ");
  HostRun host;
  host.setScenario("observe_block \"" + owner.mappingName +
                   "\"\ncreated 5\nat 4 block_set closeRequested 1\n");
  host.start(owner.args());
  ASSERT_EQ(host.waitExit(kWaitMs), 0);
  const Journal j = host.journal();
  expectCleanEnd(j);
  // closeRequested set in pass 4 ends the loop before the browser arrives.
  EXPECT_EQ(countOf(j, "frame.load_url"), 0u);
  EXPECT_EQ(countOf(j, "on_after_created"), 0u);

  Owner owner2;
  owner2.create();
  writeVideoId(owner2.block(), "dQw4w9WgXcQ");
  HostRun host2;
  // Here the close request arrives in the very pass that brings the browser.
  host2.setScenario("observe_block \"" + owner2.mappingName +
                    "\"\ncreated 5\nat 5 block_set closeRequested 1\n");
  host2.start(owner2.args());
  ASSERT_EQ(host2.waitExit(kWaitMs), 0);
  const Journal j2 = host2.journal();
  expectCleanEnd(j2);
  EXPECT_EQ(countOf(j2, "on_after_created"), 1u);
  EXPECT_EQ(countOf(j2, "frame.load_url"), 0u);
  EXPECT_EQ(countOf(j2, "frame.execute_java_script"), 0u);
  ASSERT_EQ(countOf(j2, "host.close_browser"), 1u);
  EXPECT_EQ(linesOf(j2, "host.close_browser")[0]->pass, 5u);
}

struct VolumeCase {
  int volume;
  int muted;
  int pushed;
};

TEST(Volume, PushedAboutEvery750MsClampedAndMuted) {
  const VolumeCase cases[] = {
      {80, 1, 0},           {55, 0, 55}, {100, 0, 100}, {1, 0, 1},   {101, 0, 100},
      {2147483647, 0, 100}, {0, 0, 0},   {-5, 0, 0},    {30, 0, 30},
  };
  Owner owner;
  owner.create();
  owner.block()->volume = cases[0].volume;
  owner.block()->muted = static_cast<uint32_t>(cases[0].muted);
  HostRun host;
  // After the k-th push the engine writes the values the (k+1)-th push must carry.
  std::string s = "observe_block \"" + owner.mappingName + "\"\n";
  for (size_t k = 1; k < std::size(cases); ++k) {
    const std::string on = "on execute_java_script #" + std::to_string(k) + " ";
    s += on + "block_set volume " + std::to_string(cases[k].volume) + "\n";
    s += on + "block_set muted " + std::to_string(cases[k].muted) + "\n";
  }
  host.setScenario(s);
  host.start(owner.args());
  ASSERT_TRUE(host.waitJournalEvent("frame.execute_java_script", 30000, std::size(cases)));
  owner.block()->closeRequested = 1;
  ASSERT_EQ(host.waitExit(kWaitMs), 0);
  const Journal j = host.journal();
  expectCleanEnd(j);

  const auto pushes = linesOf(j, "frame.execute_java_script");
  ASSERT_GE(pushes.size(), std::size(cases));
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(pushes[k]->get("frame"), "main");
    EXPECT_EQ(pushes[k]->get("script"),
              "window.zarvVolume=" + std::to_string(cases[k].pushed) + ";");
    EXPECT_EQ(pushes[k]->get("url"), "about:blank");
    EXPECT_EQ(pushes[k]->num("line"), 0);
    if (k > 0) {
      // The host waits more than 750 ticks between pushes; the journal stamps each push a
      // little after the host read its clock, so allow for that, and set no upper bound on
      // a busy machine.
      EXPECT_GT(pushes[k]->t - pushes[k - 1]->t, 700.0);
    }
  }
  // One main-frame reference per push and one for the navigation, all given back.
  EXPECT_EQ(countOf(j, "browser.get_main_frame"), pushes.size() + countOf(j, "frame.load_url"));
}

}  // namespace
}  // namespace it
