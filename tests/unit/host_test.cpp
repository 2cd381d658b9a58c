/*
 * Checks option parsing, exit code names, wrapping tick arithmetic and the close rule with direct
 * calls, then drives the decisions of one main-loop pass against a fake browser and a block in
 * memory. For those, the fixture installs the fake in the process-wide HostContext and points the
 * context at the block. A test then changes block fields as an owner would, calls pass() and reads
 * what the fake recorded. The loop state lives in the fixture and carries what one pass saw into
 * the next, so the order of the passes in a test matters.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fake_engine.h"
#include "host/exit_codes.h"
#include "host/host_context.h"
#include "host/main_loop.h"
#include "host/options.h"

namespace tv {
namespace {

// Puts a program path in front because readOptions skips element 0; without it the first option of
// a case would be lost.
HostOptions parse(std::vector<std::u16string> args) {
  args.insert(args.begin(), u"/opt/tv/tv-host");
  HostOptions options;
  readOptions(args, options);
  return options;
}

TEST(Options, ReadsNamesAndModes) {
  struct Case {
    std::vector<std::u16string> args;
    std::u16string mapping, mutex;
    bool selfTest;
    uint32_t timeout;
    std::string videoId;
  };
  // Options are applied in order and the last one wins, even an empty one: "--mapping=A" then
  // "--mapping=" leaves no name. The two self-test options share one timeout but not the id, so
  // "--test-video=abcdefghijk" followed by "--test" ends with 10000 ms and still keeps the id.
  const Case cases[] = {
      {{}, u"", u"", false, 0, ""},
      {{u"--mapping=M", u"--mutex=X"}, u"M", u"X", false, 0, ""},
      {{u"--mapping=A", u"--mapping=B"}, u"B", u"", false, 0, ""},
      {{u"--mapping=A", u"--mapping="}, u"", u"", false, 0, ""},
      {{u"--test"}, u"", u"", true, 10000, ""},
      {{u"--test-video=abcdefghijk"}, u"", u"", true, 30000, "abcdefghijk"},
      {{u"--test", u"--test-video=abcdefghijk"}, u"", u"", true, 30000, "abcdefghijk"},
      {{u"--test-video=abcdefghijk", u"--test"}, u"", u"", true, 10000, "abcdefghijk"},
      {{u"--test-video=first", u"--test-video=second"}, u"", u"", true, 30000, "second"},
      {{u"--test-video="}, u"", u"", true, 30000, ""},
      // Other letter case, extra characters, missing "=": all ignored.
      {{u"--TEST", u"--tests", u"--Mapping=M", u"--mapping", u"--mutex", u"-mutex=X"},
       u"",
       u"",
       false,
       0,
       ""},
      // A value is everything after the "=", another "=" included.
      {{u"--mapping==x=", u"--mutex=a b"}, u"=x=", u"a b", false, 0, ""},
      // The program path in argument 0 is never examined.
      {{u"--mutex=X"}, u"", u"X", false, 0, ""},
  };
  for (const Case& c : cases) {
    const HostOptions options = parse(c.args);
    EXPECT_EQ(options.mappingName, c.mapping);
    EXPECT_EQ(options.mutexName, c.mutex);
    EXPECT_EQ(options.selfTest, c.selfTest);
    EXPECT_EQ(options.testTimeoutMs, c.timeout);
    EXPECT_EQ(std::string(options.testVideoId), c.videoId);
  }
}

TEST(Options, ArgumentZeroIsSkipped) {
  HostOptions options;
  // Calls readOptions directly, since parse() would move the first option to position 1, where it
  // counts.
  readOptions({u"--mapping=ignored", u"--mutex=X"}, options);
  EXPECT_TRUE(options.mappingName.empty());
  EXPECT_EQ(options.mutexName, u"X");
}

TEST(Options, TestVideoIdStaysTerminatedWithinItsBuffer) {
  // 31 bytes fit with their NUL; 32 do not, nor do multi-byte characters past 31.
  const HostOptions fits = parse({u"--test-video=" + std::u16string(31, u'a')});
  EXPECT_EQ(std::string(fits.testVideoId), std::string(31, 'a'));

  // A fitting id comes first, so the empty result shows that a too long value clears the earlier
  // id instead of keeping it or storing a cut one.
  const HostOptions tooLong =
      parse({u"--test-video=abcdefghijk", u"--test-video=" + std::u16string(32, u'a')});
  EXPECT_EQ(tooLong.testVideoId[VIDEO_ID_BYTES - 1], '\0');
  EXPECT_EQ(std::string(tooLong.testVideoId), "");

  // Sixteen two-byte characters need 32 bytes plus the NUL.
  const HostOptions wide = parse({u"--test-video=" + std::u16string(16, u'\u00e9')});
  EXPECT_EQ(std::string(wide.testVideoId), "");
  const HostOptions wideFits = parse({u"--test-video=" + std::u16string(15, u'\u00e9')});
  EXPECT_EQ(std::strlen(wideFits.testVideoId), 30u);
}

TEST(ExitCodes, HaveTheirNames) {
  const std::pair<int, const char*> table[] = {
      {0, "Success"},
      {20, "EngineLoadFailed"},
      {21, "EngineEntryMissing"},
      {22, "NamesMissing"},
      {23, "MappingOpenFailed"},
      {24, "ViewMapFailed"},
      {25, "BlockInvalid"},
      {26, "MutexOrOwnerOpenFailed"},
      {27, "EngineInitFailed"},
      {28, "BrowserCreateFailed"},
  };
  for (const auto& [code, name] : table) EXPECT_STREQ(hostExitCodeName(code), name) << code;
  // The codes on either side of 20 to 28 give a null pointer, so a caller has to check before
  // printing the name.
  EXPECT_EQ(hostExitCodeName(19), nullptr);
  EXPECT_EQ(hostExitCodeName(29), nullptr);
}

TEST(Ticks, DifferencesWrapAround) {
  // 0xFFFFFFFB lies 5 ticks before the wrap and 5 lies 5 after it, so the unsigned difference is
  // 10.
  EXPECT_EQ(elapsedMs(5, 0xFFFFFFFBu), 10u);
  EXPECT_EQ(elapsedMs(1000, 1000), 0u);
  // The interval is strict: at exactly 750 ms no push is due yet.
  EXPECT_FALSE(isVolumePushDue(750, 0));
  EXPECT_TRUE(isVolumePushDue(751, 0));
  // Across the wrap: 256 ms before it plus 494 or 495 after it.
  EXPECT_FALSE(isVolumePushDue(494, 0xFFFFFF00u));
  EXPECT_TRUE(isVolumePushDue(495, 0xFFFFFF00u));
}

TEST(CloseDecision, FollowsItsOrderAndStrictLimit) {
  struct Case {
    uint32_t closeRequested;
    bool ownerEnded;
    uint32_t timeout, now, start;
    bool expected;
  };
  // In the last two rows the start lies 100 ticks before the wrap. A now of 9900 therefore means
  // 9900 + 100 = 10000 elapsed, exactly the limit, and 9901 means 10001, which closes.
  const Case cases[] = {
      {0, false, 0, 999999, 0, false},                     // no limit outside self-test
      {1, false, 0, 0, 0, true},                           // asked to close
      {0xFFFFFFFF, false, 0, 0, 0, true},                  // any non-zero value
      {0, true, 0, 0, 0, true},                            // owner ended
      {0, false, 10000, 10000, 0, false},                  // exactly the limit: not yet
      {0, false, 10000, 10001, 0, true},                   // one more tick: close
      {0, false, 10000, 10000 - 100, 0xFFFFFF9Cu, false},  // across the wrap, at the limit
      {0, false, 10000, 10001 - 100, 0xFFFFFF9Cu, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shouldClose(c.closeRequested, c.ownerEnded, c.timeout, c.now, c.start), c.expected)
        << c.closeRequested << " " << c.ownerEnded << " " << c.now << " " << c.start;
  }
}

// The decisions of one pass, driven with a fake browser and a block in memory.
class LoopDecisions : public ::testing::Test {
 protected:
  void SetUp() override {
    resetHostContext();
    fake.install();
    hostContext().block = block.block.get();
    // The test process watches itself, so the owner is alive for the whole test and no close can
    // come from an ended owner.
    owner = platform::ProcessWatch::open(platform::currentProcessId());
    ASSERT_TRUE(owner.valid());
    std::strcpy(block->videoId, "abcdefghijk");
  }
  // The context points at the fixture's own fake and block, so it is reset before those members
  // are destroyed.
  void TearDown() override { resetHostContext(); }

  bool pass(uint32_t timeout = 0) { return runPassDecisions(state, timeout, owner); }
  void browserArrives() { hostContext().browser = &fake.browser; }

  testing::FakeEngine fake;
  testing::TestBlock block;
  platform::ProcessWatch owner;
  LoopState state;
};

TEST_F(LoopDecisions, CloseBeforeTheBrowserLeavesAtOnceWithoutACall) {
  EXPECT_TRUE(pass());
  block->closeRequested = 1;
  // Without a browser there is nothing to wait for, so false ends the loop at once. With one, the
  // pass asks it to close and still returns true.
  EXPECT_FALSE(pass());
  EXPECT_EQ(fake.closeCalls, 0);
  EXPECT_FALSE(hostContext().closeIssued);
}

TEST_F(LoopDecisions, FirstPassWithBrowserNavigatesThenPushesVolume) {
  // A non-zero number on the first pass must not count as a change on top of the initial
  // navigation; one load is expected, not two.
  block->requestSeq = 77;
  block->volume = 55;
  browserArrives();
  EXPECT_TRUE(pass());
  ASSERT_EQ(fake.loadedUrls.size(), 1u);
  EXPECT_NE(fake.loadedUrls[0].find(u"video=abcdefghijk"), std::u16string::npos);
  ASSERT_EQ(fake.scripts.size(), 1u);
  EXPECT_EQ(fake.scripts[0].code, u"window.zarvVolume=55;");
  // Same requestSeq: no new navigation, and the volume waits for its interval.
  EXPECT_TRUE(pass());
  EXPECT_EQ(fake.loadedUrls.size(), 1u);
  EXPECT_EQ(fake.scripts.size(), 1u);
  // Navigation and volume push both go through the main frame; zero means each reference taken was
  // also released.
  EXPECT_EQ(fake.frameRefs, 0);
}

TEST_F(LoopDecisions, RequestSeqChangeNavigatesWithTheFieldsOfThatPass) {
  browserArrives();
  // Uses up the initial navigation, so the one caused by the new number is entry 1.
  pass();
  block->requestSeq = 1;
  block->requestSeq = 2;  // two changes between passes: one navigation
  std::strcpy(block->videoId, "ABCDEFGHIJK");
  block->startSeconds = 42;
  block->languageFlag = 2;
  pass();
  ASSERT_EQ(fake.loadedUrls.size(), 2u);
  EXPECT_EQ(fake.loadedUrls[1],
            u"https://localhost:8443/patcher/zarv-compact-v1/"
            u"zarv-tv-player.html?video=ABCDEFGHIJK&start=42&lang=ro");
  // Changed and changed back between passes: nothing seen.
  block->requestSeq = 3;
  // Only the value found by a pass is compared with the last one seen, so a number that returns to
  // 2 hides the request made in between.
  block->requestSeq = 2;
  pass();
  EXPECT_EQ(fake.loadedUrls.size(), 2u);
}

TEST_F(LoopDecisions, VideoIdWithoutNulIsCutAtByte31) {
  // Fills all 32 bytes. The cut leaves 31 characters, which is not a valid id of 11, so the blank
  // page is loaded.
  std::memset(block->videoId, 'a', VIDEO_ID_BYTES);
  browserArrives();
  pass();
  ASSERT_EQ(fake.loadedUrls.size(), 1u);
  EXPECT_EQ(fake.loadedUrls[0], u"about:blank");
}

TEST_F(LoopDecisions, CloseAndRequestInTheSamePassClosesOnlyOnce) {
  browserArrives();
  pass();
  block->requestSeq = 9;
  block->closeRequested = 1;
  // The close is handled ahead of the new request, which is then dropped: the load count below
  // stays at the one from the first pass.
  pass();
  EXPECT_EQ(fake.closeCalls, 1);
  EXPECT_EQ(fake.lastForceClose, 1);
  EXPECT_EQ(fake.hostRefs, 0);  // the browser host reference went back
  EXPECT_TRUE(hostContext().closeIssued);
  // Withdrawn request, later passes: no second close, no navigation.
  block->closeRequested = 0;
  block->requestSeq = 10;
  // Once issued, the close is final, and the passes go on returning true because the browser is
  // still set in the context.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(pass());
  EXPECT_EQ(fake.closeCalls, 1);
  EXPECT_EQ(fake.loadedUrls.size(), 1u);
}

TEST_F(LoopDecisions, CloseDueWhenBrowserFirstSeenMeansNoNavigation) {
  block->closeRequested = 1;
  browserArrives();
  EXPECT_TRUE(pass());
  EXPECT_EQ(fake.closeCalls, 1);
  EXPECT_TRUE(fake.loadedUrls.empty());
  EXPECT_TRUE(fake.scripts.empty());
}

TEST_F(LoopDecisions, SelfTestLimitClosesTheBrowser) {
  browserArrives();
  // Moves the start 20 seconds into the past, so the 10000 ms limit is exceeded without waiting.
  // closeRequested stays 0, which leaves the limit as the only reason to close.
  state.startTick = platform::tickCount() - 20000;
  pass(10000);
  EXPECT_EQ(fake.closeCalls, 1);
}

}  // namespace
}  // namespace tv
