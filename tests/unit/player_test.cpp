/*
 * Tests what decides the page, the player state and the volume: id validation, address choice,
 * console message classification and volume clamping. The pure functions are run over tables of
 * cases. Those that act on the browser run with a HostContext holding a fake engine and a block,
 * where a test reads loads and scripts from the fake and the resulting state from the block. The
 * fixture leaves the browser unset, so a test that needs one sets it first. Reference and string
 * counts in the fake show whether a call gave back what it took.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fake_engine.h"
#include "player/console_status.h"
#include "player/navigation.h"
#include "player/video_id.h"
#include "player/volume.h"

namespace tv {
namespace {

// A 32-byte id buffer from text (cut or padded with zeros).
struct IdBuffer {
  // The zeros end any text shorter than 32 bytes; a text of 32 or more fills the buffer and leaves
  // no NUL.
  char bytes[VIDEO_ID_BYTES] = {};
  explicit IdBuffer(std::string_view text) {
    std::memcpy(bytes, text.data(), std::min(text.size(), sizeof bytes));
  }
};

TEST(VideoId, AcceptsExactlyElevenIdCharacters) {
  // The bytes \x80 and \xff are negative where char is signed, so these rows catch a check that
  // handles only plain ASCII values correctly.
  const std::pair<std::string, bool> cases[] = {
      {"dQw4w9WgXcQ", true},
      {"-----______", true},
      {"AZaz09_-AZa", true},
      {"dQw4w9WgXc", false},    // 10
      {"dQw4w9WgXcQQ", false},  // 12
      {"dQw4w9WgX.Q", false},
      {"dQw4w9WgX Q", false},
      {"dQw4w9WgX/Q", false},
      {"dQw4w9WgX&Q", false},
      {"dQw4w9WgX\x80Q", false},
      {"dQw4w9WgX\xffQ", false},
      {"", false},
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(isValidVideoId(IdBuffer(text).bytes), valid) << text;
  }
  EXPECT_FALSE(isValidVideoId(nullptr));
  // No NUL in all 32 bytes: counts as 32 long, and nothing past them is read.
  char full[VIDEO_ID_BYTES];
  std::memset(full, 'a', sizeof full);
  EXPECT_FALSE(isValidVideoId(full));
}

TEST(Navigation, ChoosesTheAddress) {
  const IdBuffer valid("abcdefghijk");
  const IdBuffer invalid("abc");
  const IdBuffer otherValid("ZYXWVUTSRQP");
  const std::u16string playerUrl =
      u"https://localhost:8443/patcher/zarv-compact-v1/"
      u"zarv-tv-player.html?video=abcdefghijk&start=0&lang=en";
  struct Case {
    bool selfTest;
    const char* videoId;
    const char* testVideoId;
    std::u16string expected;
  };
  // Outside self-test the test id has no influence. In self-test an invalid test id selects the
  // test page whatever the block's id is. A valid one only switches back to the normal rule: the
  // address is still built from the block's id, so abcdefghijk appears and never ZYXWVUTSRQP, and
  // an invalid block id gives the blank page.
  const Case cases[] = {
      {false, valid.bytes, invalid.bytes, playerUrl},
      {false, invalid.bytes, otherValid.bytes, u"about:blank"},
      {true, valid.bytes, invalid.bytes, TEST_PAGE_URL},
      {true, invalid.bytes, invalid.bytes, TEST_PAGE_URL},
      {true, valid.bytes, otherValid.bytes, playerUrl},
      {true, invalid.bytes, otherValid.bytes, u"about:blank"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choosePageAddress(c.videoId, 0, 0, c.selfTest, c.testVideoId), c.expected);
  }
}

TEST(Navigation, FillsStartAndLanguage) {
  const IdBuffer id("-_-_-_-_-_-");
  const std::u16string base =
      u"https://localhost:8443/patcher/zarv-compact-v1/zarv-tv-player.html?video=-_-_-_-_-_-";
  // The test id may be null here because self-test is off.
  EXPECT_EQ(choosePageAddress(id.bytes, 0, 0, false, nullptr), base + u"&start=0&lang=en");
  // The largest 32-bit start must print unsigned, not as -1. The flags 1 here and 2 below both
  // select "ro", so it is not compared with 1 alone.
  EXPECT_EQ(choosePageAddress(id.bytes, 4294967295u, 1, false, nullptr),
            base + u"&start=4294967295&lang=ro");
  EXPECT_EQ(choosePageAddress(id.bytes, 7, 2, false, nullptr), base + u"&start=7&lang=ro");
}

TEST(Navigation, TestPageIsTheFixedText) {
  EXPECT_EQ(std::u16string_view(TEST_PAGE_URL).size(), 246u);
  EXPECT_TRUE(
      std::u16string_view(TEST_PAGE_URL)
          .starts_with(u"data:text/html,<html><body style='margin:0;background:rgb(20,160,80);"));
}

TEST(Navigation, LongHostIsCutAtTheBuffer) {
  const IdBuffer id("abcdefghijk");
  // Scheme, path and query add 95 characters with this ten-digit start, so 416 + 95 = 511 just
  // fits. In the next line the one-digit start adds 86, and 500 + 86 = 586 is cut to 511.
  EXPECT_EQ(buildPlayerUrl(std::u16string(416, u'h'), id.bytes, 4294967295u, true).size(), 511u);
  EXPECT_EQ(buildPlayerUrl(std::u16string(500, u'h'), id.bytes, 0, true).size(), 511u);
}

class NavigateToVideo : public ::testing::Test {
 protected:
  void SetUp() override {
    resetHostContext();
    fake.install();
    hostContext().block = block.block.get();
  }
  // Drops the context's pointers to the fake and the block before the fixture destroys both.
  void TearDown() override { resetHostContext(); }
  testing::FakeEngine fake;
  testing::TestBlock block;
};

TEST_F(NavigateToVideo, WithoutBrowserDoesNothing) {
  block->playerState = 4;
  // The temporary buffer lives until the end of this statement, so its pointer is valid only
  // during the call.
  navigateToVideo(IdBuffer("abcdefghijk").bytes, 0);
  EXPECT_TRUE(fake.loadedUrls.empty());
  EXPECT_EQ(block->playerState, 4);
  EXPECT_EQ(fake.stringsSet, 0);
}

TEST_F(NavigateToVideo, LoadsSetsNavigatingAndGivesEverythingBack) {
  hostContext().browser = &fake.browser;
  block->playerState = 4;
  // An invalid id is not ignored: it loads the blank page and still moves the state from 4 to 1.
  navigateToVideo(IdBuffer("bad id").bytes, 0);
  ASSERT_EQ(fake.loadedUrls.size(), 1u);
  EXPECT_EQ(fake.loadedUrls[0], u"about:blank");
  EXPECT_EQ(block->playerState, 1);
  EXPECT_EQ(fake.frameRefs, 0);
  EXPECT_EQ(fake.liveStrings, 0);
  // Together with the live count of zero, equal totals show that each string set for the load was
  // cleared again.
  EXPECT_EQ(fake.stringsSet, fake.stringsCleared);
}

TEST_F(NavigateToVideo, WithoutMainFrameStillReportsNavigating) {
  hostContext().browser = &fake.browser;
  fake.hasMainFrame = false;
  navigateToVideo(IdBuffer("abcdefghijk").bytes, 0);
  EXPECT_TRUE(fake.loadedUrls.empty());
  EXPECT_EQ(fake.stringsSet, 0);
  // The block starts zeroed, so the 1 was written by this call even though nothing could be
  // loaded.
  EXPECT_EQ(block->playerState, 1);
}

TEST(ConsoleStatus, ClassifiesMessages) {
  struct Case {
    std::u16string text;
    bool logged;
    std::string logText;
    std::optional<PlayerState> state;
  };
  // The exact prefix "ZARVTV_" decides whether a message is logged. Playing needs the whole text
  // to match, so a trailing space leaves the state alone, while Failed needs only the start
  // "ZARVTV_ERROR:", colon included. Narrowing comes before the control check: U+0141 becomes
  // 0x41, "A", and U+010A becomes 0x0A, which is then written as a space.
  const Case cases[] = {
      {u"ZARVTV_PLAYING", true, "ZARVTV_PLAYING", PlayerState::Playing},
      {u"ZARVTV_PLAYING ", true, "ZARVTV_PLAYING ", std::nullopt},
      {u"ZARVTV_ERROR:", true, "ZARVTV_ERROR:", PlayerState::Failed},
      {u"ZARVTV_ERROR:media error 4", true, "ZARVTV_ERROR:media error 4", PlayerState::Failed},
      {u"ZARVTV_ERROR", true, "ZARVTV_ERROR", std::nullopt},
      {u"ZARVTV_", true, "ZARVTV_", std::nullopt},
      {u"ZARVTV_VOLUME:55", true, "ZARVTV_VOLUME:55", std::nullopt},
      {u"ZARVTV", false, "", std::nullopt},
      {u"zarvtv_PLAYING", false, "", std::nullopt},
      {u" ZARVTV_PLAYING", false, "", std::nullopt},
      {u"", false, "", std::nullopt},
      // Units above U+00FF keep their low byte; a zero low byte ends the log line.
      {u"ZARVTV_\u0141x", true, "ZARVTV_\x41x", std::nullopt},
      {u"ZARVTV_ERROR:a\u0100b", true, "ZARVTV_ERROR:a", PlayerState::Failed},
      {u"ZARVTV_\u00e9", true, "ZARVTV_\xe9", std::nullopt},
      // Control bytes become spaces, also when they are the low byte of a wider unit, so
      // a page cannot end the log line and forge one of the host's own.
      {u"ZARVTV_x\n99999 shutdown complete", true, "ZARVTV_x 99999 shutdown complete",
       std::nullopt},
      {u"ZARVTV_ERROR:a\r\tb\x1f\x7f", true, "ZARVTV_ERROR:a  b  ", PlayerState::Failed},
      {u"ZARVTV_x\u010a\u017fy", true, "ZARVTV_x  y", std::nullopt},
      {u"ZARVTV_\x80\x9f~", true, "ZARVTV_\x80\x9f~", std::nullopt},
  };
  for (const Case& c : cases) {
    const ConsoleStatus status = classifyConsoleMessage(c.text.data(), c.text.size());
    EXPECT_EQ(status.logged, c.logged) << status.logText;
    EXPECT_EQ(status.logText, c.logText);
    EXPECT_EQ(status.newState, c.state) << status.logText;
  }
  // A null text is not read even when a length of 5 comes with it.
  EXPECT_FALSE(classifyConsoleMessage(nullptr, 5).logged);
}

TEST(ConsoleStatus, LaterMessageWins) {
  resetHostContext();
  testing::TestBlock block;
  hostContext().block = block.block.get();
  auto send = [](std::u16string text) {
    // Borrows the characters of `text`, which outlives the call; the null destructor says that the
    // record does not own them.
    cef_string_t message{text.data(), text.size(), nullptr};
    handleConsoleMessage(&message);
  };
  send(u"ZARVTV_ERROR:x");
  EXPECT_EQ(block->playerState, 3);
  send(u"ZARVTV_PLAYING");
  EXPECT_EQ(block->playerState, 4);
  send(u"ZARVTV_ERROR:");
  EXPECT_EQ(block->playerState, 3);
  send(u"other text");
  // A message without the prefix leaves the last state, Failed, in place.
  EXPECT_EQ(block->playerState, 3);
  handleConsoleMessage(nullptr);
  // The context still points at this test's local block, so it is cleared before the block is
  // destroyed.
  resetHostContext();
}

TEST(Volume, ClampsAndMutes) {
  // Volumes are limited to 0 to 100, and any non-zero mute value gives 0. The smallest 32-bit
  // integer is written as a subtraction because 2147483648 does not fit in an int.
  const struct {
    int32_t volume;
    uint32_t muted;
    int pushed;
  } cases[] = {{55, 0, 55},          {100, 0, 100},      {1, 0, 1},  {101, 0, 100},
               {2147483647, 0, 100}, {0, 0, 0},          {-5, 0, 0}, {-2147483647 - 1, 0, 0},
               {80, 1, 0},           {80, 0xFFFFFFFF, 0}};
  for (const auto& c : cases) EXPECT_EQ(effectiveVolume(c.volume, c.muted), c.pushed) << c.volume;
  EXPECT_EQ(volumeScript(55), u"window.zarvVolume=55;");
  EXPECT_EQ(volumeScript(0), u"window.zarvVolume=0;");
}

TEST_F(NavigateToVideo, PushVolumeRunsTheScriptInTheMainFrame) {
  pushVolume();  // no browser: nothing
  EXPECT_TRUE(fake.scripts.empty());
  hostContext().browser = &fake.browser;
  block->volume = 80;
  // Mute wins over the volume of 80, so the script sets 0.
  block->muted = 1;
  pushVolume();
  ASSERT_EQ(fake.scripts.size(), 1u);
  EXPECT_EQ(fake.scripts[0].code, u"window.zarvVolume=0;");
  // In CEF this address and line only name the script's source for error reports; they do not
  // choose the page it runs in.
  EXPECT_EQ(fake.scripts[0].url, u"about:blank");
  EXPECT_EQ(fake.scripts[0].line, 0);
  EXPECT_EQ(fake.frameRefs, 0);
  EXPECT_EQ(fake.liveStrings, 0);
  fake.hasMainFrame = false;
  pushVolume();
  EXPECT_EQ(fake.scripts.size(), 1u);
}

}  // namespace
}  // namespace tv
