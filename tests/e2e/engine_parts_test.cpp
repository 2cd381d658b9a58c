// The Chromium engine's own pieces that need no Chromium: the error table, frame
// pacing and hand-over, dirty rectangles, the X authority entry, text, console
// messages and launch switches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "console_text.h"
#include "frame_pacing.h"
#include "launch_options.h"
#include "net_errors.h"
#include "text.h"
#include "x_display_mode.h"

namespace tv::chromium {
namespace {

// ---- Net error names ----------------------------------------------------------------

struct NetErrorCase {
  const char* name;
  int code;
};

TEST(NetErrors, NamesMapToChromiumNumbers) {
  const NetErrorCase cases[] = {
      {"net::ERR_ABORTED", -3},
      {"net::ERR_CONNECTION_REFUSED", -102},
      {"net::ERR_NAME_NOT_RESOLVED", -105},
      {"net::ERR_CERT_AUTHORITY_INVALID", -202},
      {"net::ERR_UNSAFE_PORT", -312},
      {"net::ERR_ADDRESS_UNREACHABLE", -109},
      {"net::ERR_CONNECTION_RESET", -101},
      {"net::ERR_TIMED_OUT", -7},
      {"net::ERR_FAILED", -2},
      {"net::ERR_BLOCKED_BY_CLIENT", -20},
      {"net::ERR_CONNECTION_TIMED_OUT", -118},
      {"net::ERR_INTERNET_DISCONNECTED", -106},
      {"net::ERR_SSL_PROTOCOL_ERROR", -107},
      {"net::ERR_CERT_DATE_INVALID", -201},
      {"net::ERR_CERT_COMMON_NAME_INVALID", -200},
      {"net::ERR_TOO_MANY_REDIRECTS", -310},
      {"net::ERR_EMPTY_RESPONSE", -324},
      {"net::ERR_INVALID_URL", -300},
      {"net::ERR_UNKNOWN_URL_SCHEME", -302},
      {"net::ERR_BLOCKED_BY_RESPONSE", -27},
      {"net::ERR_FILE_NOT_FOUND", -6},
      {"net::ERR_ACCESS_DENIED", -10},
      {"net::ERR_HTTP2_PROTOCOL_ERROR", -337},
      {"net::ERR_CONTENT_LENGTH_MISMATCH", -354},
      {"net::ERR_DNS_TIMED_OUT", -803},
  };
  for (const NetErrorCase& c : cases) {
    EXPECT_EQ(netErrorCode(c.name), c.code) << c.name;
    // The same name without the protocol's prefix.
    EXPECT_EQ(netErrorCode(std::string(c.name).substr(5)), c.code) << c.name;
  }
}

TEST(NetErrors, UnknownTextIsAGenericFailure) {
  EXPECT_EQ(netErrorCode("net::ERR_SOMETHING_NEW"), NET_ERR_FAILED);
  EXPECT_EQ(netErrorCode(""), NET_ERR_FAILED);
  EXPECT_EQ(netErrorCode("Cannot navigate to invalid URL"), NET_ERR_FAILED);
  // Only the exact prefix is removed.
  EXPECT_EQ(netErrorCode("NET::ERR_ABORTED"), NET_ERR_FAILED);
}

// ---- The screen's refresh rate --------------------------------------------------------

// Chromium derives its frame interval from the mode: dot clock / (htotal x vtotal).
// Every rate a browser can ask for comes out exactly, on the engine's screen and on
// small ones.
TEST(RefreshMode, EveryRateComesOutExactly) {
  for (const auto& [width, height] : {std::pair{1920, 1080}, std::pair{320, 240}}) {
    for (int rate = 1; rate <= MAX_FRAME_RATE; ++rate) {
      const xcb_randr_mode_info_t mode = refreshModeInfo(width, height, rate);
      EXPECT_EQ(mode.width, width);
      EXPECT_EQ(mode.height, height);
      EXPECT_EQ(refreshRateOf(mode), double(rate)) << width << "x" << height << " @" << rate;
      EXPECT_LT(mode.hsync_start, mode.hsync_end);
      EXPECT_LT(mode.hsync_end, mode.htotal);
      EXPECT_LT(mode.vsync_start, mode.vsync_end);
      EXPECT_LT(mode.vsync_end, mode.vtotal);
    }
  }
  xcb_randr_mode_info_t xvfb{};
  xvfb.width = 1920;
  xvfb.height = 1080;
  EXPECT_EQ(refreshRateOf(xvfb), 0.0);
}

// ---- Frame pacing -------------------------------------------------------------------

TEST(FramePacer, RateFollowsCefRules) {
  EXPECT_EQ(effectiveFrameRate(0), 30);
  EXPECT_EQ(effectiveFrameRate(-5), 30);
  EXPECT_EQ(effectiveFrameRate(24), 24);
  EXPECT_EQ(effectiveFrameRate(60), 60);
  EXPECT_EQ(effectiveFrameRate(61), 60);
  EXPECT_EQ(effectiveFrameRate(1000), 60);
  EXPECT_EQ(FramePacer(24).intervalUs(), 1'000'000 / 24);
}

// Offers a frame every `offerEveryUs` for one simulated second and counts deliveries.
int deliveriesInOneSecond(int rate, int64_t offerEveryUs, int64_t jitterUs = 0) {
  FramePacer pacer(rate);
  int delivered = 0;
  int i = 0;
  for (int64_t t = 0; t < 1'000'000; t += offerEveryUs, ++i) {
    const int64_t now = t + ((i % 2) ? jitterUs : -jitterUs);
    if (pacer.due(now)) {
      pacer.delivered(now);
      ++delivered;
    }
  }
  return delivered;
}

TEST(FramePacer, NeverDeliversMoreThanTheRateFromAFasterSource) {
  for (const int rate : {10, 24, 30, 60}) {
    // A source offering frames every millisecond.
    const int delivered = deliveriesInOneSecond(rate, 1000);
    EXPECT_LE(delivered, rate + 1) << rate;
    EXPECT_GE(delivered, rate - 1) << rate;
  }
}

TEST(FramePacer, KeepsEveryFrameOfASourceAtTheRateDespiteJitter) {
  // 60 frames a second at 60, each up to 2 ms early or late: none is lost.
  EXPECT_GE(deliveriesInOneSecond(60, 16'667, 2000), 59);
  // 24 a second from a 24 source.
  EXPECT_GE(deliveriesInOneSecond(24, 41'667, 3000), 23);
}

TEST(FramePacer, DeliversAtOnceAfterAPause) {
  FramePacer pacer(30);
  ASSERT_TRUE(pacer.due(0));
  pacer.delivered(0);
  EXPECT_FALSE(pacer.due(10'000));
  // Nothing offered for a long time: the next frame goes out at once, and the one
  // after it waits a whole interval (no burst for the idle time).
  EXPECT_TRUE(pacer.due(5'000'000));
  pacer.delivered(5'000'000);
  EXPECT_FALSE(pacer.due(5'000'000 + 10'000));
  EXPECT_TRUE(pacer.due(5'000'000 + 33'334));
}

// ---- Frame hand-over ------------------------------------------------------------------

TEST(FrameMailbox, NewestFrameWinsAndOlderOnesAreDropped) {
  FrameMailbox mailbox;
  EXPECT_EQ(mailbox.take(), FrameMailbox::NONE);
  const int first = mailbox.acquireForWriting();
  mailbox.publish(first);
  const int second = mailbox.acquireForWriting();
  EXPECT_NE(second, first);
  mailbox.publish(second);  // replaces the first before anyone took it
  EXPECT_EQ(mailbox.take(), second);
  EXPECT_EQ(mailbox.dropped(), 1u);
  EXPECT_EQ(mailbox.published(), 2u);
  // Nothing new: nothing to take.
  mailbox.release();
  EXPECT_EQ(mailbox.take(), FrameMailbox::NONE);
}

TEST(FrameMailbox, WriterNeverGetsTheBufferBeingReadOrWaiting) {
  FrameMailbox mailbox;
  const int a = mailbox.acquireForWriting();
  mailbox.publish(a);
  const int reading = mailbox.take();
  ASSERT_EQ(reading, a);
  const int b = mailbox.acquireForWriting();
  mailbox.publish(b);
  // One buffer is held by the reader, one waits; the writer gets the third, always.
  for (int round = 0; round < 10; ++round) {
    const int w = mailbox.acquireForWriting();
    EXPECT_NE(w, reading);
    EXPECT_NE(w, FrameMailbox::NONE);
    std::set<int> distinct{reading, w};
    EXPECT_EQ(distinct.size(), 2u);
    mailbox.publish(w);
  }
  mailbox.release();
  const int latest = mailbox.take();
  EXPECT_NE(latest, FrameMailbox::NONE);
  EXPECT_NE(latest, reading);
}

// ---- Text ----------------------------------------------------------------------------------

TEST(Text, Utf16AndUtf8RoundTrip) {
  const std::u16string text = u"ZARV \u00e9\u4e2d \U0001F600";
  EXPECT_EQ(utf8ToUtf16(utf16ToUtf8(text)), text);
  EXPECT_EQ(utf16ToUtf8(u"abc"), "abc");
  EXPECT_EQ(utf16ToUtf8(u"\u00e9"), "\xC3\xA9");
}

TEST(Text, MalformedInputBecomesReplacementCharacters) {
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  EXPECT_EQ(utf16ToUtf8(lone, 3),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8ToUtf16("a\xC0\xAF"
                        "b"),
            u"a\uFFFD\uFFFD"
            "b");                                     // overlong: lead refused
  EXPECT_EQ(utf8ToUtf16("\xE0\x80\x80"), u"\uFFFD");  // overlong three-byte form
  EXPECT_EQ(utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD");  // encoded surrogate
  EXPECT_EQ(utf8ToUtf16("x\xE4\xB8"), u"x\uFFFD");    // cut short
}

TEST(Text, JsonStringsAreEscaped) {
  std::string out;
  appendJsonString(out, "a\"b\\c\nd\x01\t");
  EXPECT_EQ(out, R"("a\"b\\c\nd\u0001\t")");
  out.clear();
  appendJsonString(out, "\xC3\xA9");  // UTF-8 passes unchanged
  EXPECT_EQ(out, "\"\xC3\xA9\"");
}

TEST(Text, HttpUrlsAreRecognised) {
  EXPECT_TRUE(isHttpUrl("http://localhost/"));
  EXPECT_TRUE(isHttpUrl("HTTPS://example.org/x"));
  EXPECT_FALSE(isHttpUrl("data:text/html,x"));
  EXPECT_FALSE(isHttpUrl("about:blank"));
  EXPECT_FALSE(isHttpUrl("file:///tmp/x"));
  EXPECT_EQ(withoutNetPrefix("net::ERR_ABORTED"), "ERR_ABORTED");
  EXPECT_EQ(withoutNetPrefix("ERR_ABORTED"), "ERR_ABORTED");
}

// ---- Console messages ----------------------------------------------------------------------

ConsoleArgument arg(std::string type, std::string value, std::string description = {},
                    std::string subtype = {}, std::string unserializable = {}) {
  ConsoleArgument a;
  a.type = std::move(type);
  a.value = std::move(value);
  a.hasValue = !a.value.empty();
  a.description = std::move(description);
  a.subtype = std::move(subtype);
  a.unserializableValue = std::move(unserializable);
  return a;
}

TEST(ConsoleText, ArgumentsAreJoinedLikeChromiumDoes) {
  EXPECT_EQ(consoleMessageText({arg("string", "ZARVTV_PLAYING")}), "ZARVTV_PLAYING");
  EXPECT_EQ(consoleMessageText(
                {arg("string", "hello"), arg("number", "42", "42"), arg("boolean", "true"),
                 arg("undefined", ""), arg("object", "", "", "null"), arg("object", "", "Array(2)"),
                 arg("number", "", "", "", "NaN"), arg("bigint", "", "", "", "12n")}),
            "hello 42 true undefined null Array(2) NaN 12");
  // Format specifiers are not applied.
  EXPECT_EQ(consoleMessageText({arg("string", "%s!"), arg("string", "x")}), "%s! x");
  EXPECT_EQ(consoleMessageText({}), "");
}

TEST(ConsoleText, SeveritiesAndExceptions) {
  EXPECT_EQ(consoleApiSeverity("log"), LOGSEVERITY_INFO);
  EXPECT_EQ(consoleApiSeverity("info"), LOGSEVERITY_INFO);
  EXPECT_EQ(consoleApiSeverity("debug"), LOGSEVERITY_DEBUG);
  EXPECT_EQ(consoleApiSeverity("warning"), LOGSEVERITY_WARNING);
  EXPECT_EQ(consoleApiSeverity("error"), LOGSEVERITY_ERROR);
  EXPECT_EQ(consoleApiSeverity("assert"), LOGSEVERITY_ERROR);
  EXPECT_EQ(logEntrySeverity("verbose"), LOGSEVERITY_DEBUG);
  EXPECT_EQ(logEntrySeverity("info"), LOGSEVERITY_INFO);
  EXPECT_EQ(logEntrySeverity("warning"), LOGSEVERITY_WARNING);
  EXPECT_EQ(logEntrySeverity("error"), LOGSEVERITY_ERROR);
  EXPECT_EQ(
      uncaughtExceptionText("Uncaught", "TypeError: x is not a function\n    at <anonymous>:1:1"),
      "Uncaught TypeError: x is not a function");
  EXPECT_EQ(uncaughtExceptionText("", ""), "Uncaught");
}

// ---- Launching Chromium ------------------------------------------------------------------------

TEST(ChromiumBinary, VariableWinsAndMustBeAnAbsoluteExecutable) {
  auto onlyThis = [](std::string path) {
    return [path](const std::string& candidate) { return candidate == path; };
  };
  std::string error;
  EXPECT_EQ(chooseChromiumBinary("/opt/chromium/chrome", onlyThis("/opt/chromium/chrome"), &error),
            "/opt/chromium/chrome");
  // A variable that names nothing usable is an error, with no fallback to Debian's.
  EXPECT_EQ(chooseChromiumBinary("/opt/none", onlyThis("/usr/lib/chromium/chromium"), &error), "");
  EXPECT_NE(error.find("TV_CEF_CHROMIUM"), std::string::npos);
  EXPECT_EQ(chooseChromiumBinary("chromium", onlyThis("chromium"), &error), "");
  EXPECT_NE(error.find("absolute"), std::string::npos);
}

TEST(ChromiumBinary, DebianPlacesInOrder) {
  auto any = [](const std::string&) { return true; };
  auto onlyWrapper = [](const std::string& p) { return p == "/usr/bin/chromium"; };
  auto none = [](const std::string&) { return false; };
  std::string error;
  EXPECT_EQ(chooseChromiumBinary(nullptr, any, &error), "/usr/lib/chromium/chromium");
  EXPECT_EQ(chooseChromiumBinary("", onlyWrapper, &error), "/usr/bin/chromium");
  EXPECT_EQ(chooseChromiumBinary(nullptr, none, &error), "");
  EXPECT_FALSE(error.empty());
}

int indexOf(const std::vector<std::string>& args, const std::string& arg) {
  const auto it = std::find(args.begin(), args.end(), arg);
  return it == args.end() ? -1 : int(it - args.begin());
}

TEST(ChromiumArguments, AppSwitchesPassAndEngineEssentialsWin) {
  LaunchSettings settings;
  settings.userDataDir = "/tmp/profile";
  settings.locale = "ro-RO";
  settings.noSandbox = true;
  settings.appSwitches = {
      {"autoplay-policy", "no-user-gesture-required", true},
      {"disable-gpu", "", false},
      {"disable-gpu-compositing", "", false},
      {"disable-features", "SomeFeature", true},
      {"headless", "old", true},              // the engine's to decide
      {"user-data-dir", "/elsewhere", true},  // likewise
      {"ozone-platform", "wayland", true},    // the frames come from the X server
      {"window-size", "10,10", true},         // the window is the view
      {"app", "https://example.org/", true},  // the page is the engine's
      {"", "", false},                        // no name, no switch
  };
  const std::vector<std::string> args = chromiumArguments(settings);
  EXPECT_GE(indexOf(args, "--autoplay-policy=no-user-gesture-required"), 0);
  EXPECT_GE(indexOf(args, "--disable-gpu"), 0);
  EXPECT_GE(indexOf(args, "--disable-gpu-compositing"), 0);
  EXPECT_GE(indexOf(args, "--remote-debugging-pipe"), 0);
  // One app window on the X server, first at the default view's size.
  EXPECT_GE(indexOf(args, "--ozone-platform=x11"), 0);
  EXPECT_GE(indexOf(args, "--app=data:,"), 0);
  EXPECT_GE(indexOf(args, "--window-position=0,0"), 0);
  EXPECT_GE(indexOf(args, "--window-size=960,540"), 0);
  EXPECT_GE(indexOf(args, "--test-type"), 0);
  for (const std::string& arg : args) {
    EXPECT_NE(arg.rfind("--headless", 0), 0u) << arg;
  }
  EXPECT_EQ(indexOf(args, "--ozone-platform=wayland"), -1);
  EXPECT_EQ(indexOf(args, "--window-size=10,10"), -1);
  EXPECT_EQ(indexOf(args, "--app=https://example.org/"), -1);
  EXPECT_GE(indexOf(args, "--user-data-dir=/tmp/profile"), 0);
  EXPECT_GE(indexOf(args, "--no-sandbox"), 0);
  EXPECT_GE(indexOf(args, "--lang=ro-RO"), 0);
  EXPECT_GE(indexOf(args, "--accept-lang=ro-RO"), 0);
  EXPECT_EQ(indexOf(args, "--headless=old"), -1);
  EXPECT_EQ(indexOf(args, "--user-data-dir=/elsewhere"), -1);
  EXPECT_EQ(indexOf(args, "--"), -1);
  // The closed network's switches.
  for (const char* quiet : {"--disable-background-networking", "--disable-component-update",
                            "--disable-sync", "--no-first-run", "--no-default-browser-check"}) {
    EXPECT_GE(indexOf(args, quiet), 0) << quiet;
  }
  // Audio stays on: Chromium plays without an audio device.
  EXPECT_EQ(indexOf(args, "--mute-audio"), -1);
  // One feature list, holding the engine's and the application's features.
  int featureLists = 0;
  for (const std::string& a : args) {
    if (a.rfind("--disable-features=", 0) == 0) {
      ++featureLists;
      EXPECT_NE(a.find("Translate"), std::string::npos);
      EXPECT_NE(a.find("SomeFeature"), std::string::npos);
    }
  }
  EXPECT_EQ(featureLists, 1);
}

TEST(ChromiumArguments, SandboxAndLanguageDefaults) {
  LaunchSettings settings;
  settings.userDataDir = "/p";
  const std::vector<std::string> args = chromiumArguments(settings);
  EXPECT_EQ(indexOf(args, "--no-sandbox"), -1);
  EXPECT_GE(indexOf(args, "--lang=en-US"), 0);
  settings.acceptLanguages = "ro,en";
  EXPECT_GE(indexOf(chromiumArguments(settings), "--accept-lang=ro,en"), 0);
  settings.logToStderr = true;
  settings.logSeverity = LOGSEVERITY_WARNING;
  EXPECT_GE(indexOf(chromiumArguments(settings), "--log-level=1"), 0);
}

}  // namespace
}  // namespace tv::chromium
