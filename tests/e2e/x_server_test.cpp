// The Chromium engine's X server and frame source without Chromium: a real Xvfb, and
// windows that the test makes and draws itself, standing in for Chromium's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "launch_options.h"
#include "x_display_mode.h"
#include "x_frame_source.h"
#include "x_server.h"

namespace tv::chromium {
namespace {

using e2e::displayNumber;
using e2e::identifyXServer;
using e2e::readFile;
using e2e::XServerIdentity;
using e2e::xServerLeftovers;
using e2e::xServerTraces;

constexpr char COOKIE_NAME[] = "MIT-MAGIC-COOKIE-1";

xcb_connection_t* connectWith(const std::string& display, const XCookie* cookie) {
  if (cookie == nullptr) return xcb_connect(display.c_str(), nullptr);
  xcb_auth_info_t auth{};
  auth.namelen = sizeof COOKIE_NAME - 1;
  auth.name = const_cast<char*>(COOKIE_NAME);
  auth.datalen = int(cookie->size());
  auth.data = reinterpret_cast<char*>(const_cast<uint8_t*>(cookie->data()));
  return xcb_connect_to_display_with_auth_info(display.c_str(), &auth, nullptr);
}

// Whether process `pid` has ended (it may not have been reaped).
bool hasEnded(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
}

bool canConnect(const std::string& display, const XCookie* cookie) {
  xcb_connection_t* c = connectWith(display, cookie);
  const bool ok = xcb_connection_has_error(c) == 0;
  xcb_disconnect(c);
  return ok;
}

// ---- The authority entry ------------------------------------------------------------

TEST(XAuthority, OneWildEntryWithTheCookie) {
  XCookie cookie;
  for (size_t i = 0; i < cookie.size(); ++i) cookie[i] = uint8_t(0xA0 + i);
  const std::string entry = xAuthorityEntry(cookie);
  std::string expected("\xFF\xFF\0\0\0\0\0\x12MIT-MAGIC-COOKIE-1\0\x10", 2 + 2 + 2 + 2 + 18 + 2);
  for (uint8_t byte : cookie) expected += char(byte);
  EXPECT_EQ(entry, expected);
}

// ---- The server -----------------------------------------------------------------------

TEST(XServer, OnlyClientsWithItsCookieGetIn) {
  XServer server;
  std::string error;
  ASSERT_TRUE(server.start(DEFAULT_XVFB_BINARY, 320, 240, &error)) << error;
  EXPECT_TRUE(canConnect(server.display(), &server.cookie()));
  EXPECT_FALSE(canConnect(server.display(), nullptr));
  XCookie wrong = server.cookie();
  wrong[0] ^= 0xFF;
  EXPECT_FALSE(canConnect(server.display(), &wrong));

  // The cookie is in a file that only we can read, in a folder only we can enter.
  struct stat file {};
  ASSERT_EQ(::stat(server.authorityFile().c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  const std::string folder = server.authorityFile().substr(0, server.authorityFile().rfind('/'));
  struct stat dir {};
  ASSERT_EQ(::stat(folder.c_str(), &dir), 0);
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
  EXPECT_EQ(readFile(server.authorityFile()), xAuthorityEntry(server.cookie()));
}

TEST(XServer, LeavesNothingBehindHoweverItEnds) {
  struct Case {
    const char* name;
    bool byThreadEnd;  // the thread that started it ends instead of calling stop()
  };
  for (const Case c : {Case{"stop", false}, Case{"thread end", true}}) {
    std::string display, folder, error;
    pid_t pid = 0;
    std::vector<std::string> tracesWhileRunning;
    XServerIdentity identity;
    auto run = [&](XServer& server) {
      if (!server.start(DEFAULT_XVFB_BINARY, 320, 240, &error)) return;
      display = server.display();
      folder = server.authorityFile().substr(0, server.authorityFile().rfind('/'));
      pid = server.pid();
      tracesWhileRunning = xServerTraces(displayNumber(display));
      identity = identifyXServer(displayNumber(display));
    };
    if (c.byThreadEnd) {
      // The server goes with the thread that started it, before anyone reaps it.
      auto server = std::make_unique<XServer>();
      std::thread([&] { run(*server); }).join();
      ASSERT_FALSE(display.empty()) << error;
      bool ended = false;
      for (int i = 0; i < 250 && !ended; ++i) {
        ended = hasEnded(pid);
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_TRUE(ended) << "the server outlived the thread that started it";
      EXPECT_TRUE(xServerLeftovers(identity).empty());
      server.reset();  // reaps it and removes its folder
    } else {
      XServer server;
      run(server);
      ASSERT_FALSE(display.empty()) << error;
      server.stop();
    }
    // Only the abstract socket, which the kernel removes with the server: no socket
    // file and no lock file, even while it runs.
    ASSERT_EQ(tracesWhileRunning, std::vector<std::string>{"@/tmp/.X11-unix/X" +
                                                           std::to_string(displayNumber(display))})
        << c.name;
    EXPECT_TRUE(hasEnded(pid)) << c.name << ": the server still runs";
    // Found while it ran by its socket, so the identity is the server's own.
    EXPECT_EQ(identity.pid, pid) << c.name;
    EXPECT_TRUE(xServerLeftovers(identity).empty()) << c.name;
    struct stat st {};
    EXPECT_NE(::stat(folder.c_str(), &st), 0) << c.name << ": " << folder << " is left";
  }
}

TEST(XServer, TwoAtOnceHaveDisplaysOfTheirOwn) {
  XServer first, second;
  std::string error;
  ASSERT_TRUE(first.start(DEFAULT_XVFB_BINARY, 320, 240, &error)) << error;
  ASSERT_TRUE(second.start(DEFAULT_XVFB_BINARY, 320, 240, &error)) << error;
  EXPECT_NE(first.display(), second.display());
  EXPECT_NE(first.cookie(), second.cookie());
  EXPECT_FALSE(canConnect(second.display(), &first.cookie()));
  EXPECT_TRUE(canConnect(second.display(), &second.cookie()));
}

TEST(XServer, AMissingServerIsOneClearSentence) {
  XServer server;
  std::string error;
  EXPECT_FALSE(server.start("/nonexistent/Xvfb", 320, 240, &error));
  EXPECT_EQ(error, "no X server: /nonexistent/Xvfb is missing (Debian package xvfb)");
}

// ---- Frames ---------------------------------------------------------------------------------

// A client drawing windows on the server as Chromium would.
class Painter {
 public:
  explicit Painter(const XServer& server) : c_(connectWith(server.display(), &server.cookie())) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  }
  ~Painter() { xcb_disconnect(c_); }
  bool ok() const { return xcb_connection_has_error(c_) == 0; }

  xcb_window_t window(int x, int y, int width, int height, bool overrideRedirect) {
    const xcb_window_t w = xcb_generate_id(c_);
    const uint32_t values[] = {uint32_t(overrideRedirect)};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, int16_t(x), int16_t(y),
                      uint16_t(width), uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c_, w);
    xcb_flush(c_);
    return w;
  }

  void fill(xcb_window_t w, uint32_t rgb, int x, int y, int width, int height) {
    const xcb_gcontext_t gc = xcb_generate_id(c_);
    xcb_create_gc(c_, gc, w, XCB_GC_FOREGROUND, &rgb);
    const xcb_rectangle_t r{int16_t(x), int16_t(y), uint16_t(width), uint16_t(height)};
    xcb_poly_fill_rectangle(c_, w, gc, 1, &r);
    xcb_free_gc(c_, gc);
    xcb_flush(c_);
  }

  void resize(xcb_window_t w, int width, int height) {
    const uint32_t values[] = {uint32_t(width), uint32_t(height)};
    xcb_configure_window(c_, w, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    xcb_flush(c_);
  }

  void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  // While grabbed, the server does the requests of this client alone.
  void grab() {
    xcb_grab_server(c_);
    xcb_flush(c_);
  }
  void ungrab() {
    xcb_ungrab_server(c_);
    xcb_flush(c_);
  }

 private:
  xcb_connection_t* c_;
  xcb_screen_t* screen_;
};

struct Pixel {
  uint8_t b, g, r, a;
  bool operator==(const Pixel&) const = default;
};

Pixel at(const XFrameSource::Frame& frame, int x, int y) {
  const uint8_t* p = frame.pixels + (size_t(y) * size_t(frame.width) + size_t(x)) * 4;
  return Pixel{p[0], p[1], p[2], p[3]};
}

// Takes frames for up to `timeoutMs` until `accept` likes one (it then stays taken);
// false when none came that it liked.
template <typename Accept>
bool waitForFrame(XFrameSource& source, uint32_t timeoutMs, Accept accept) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (const XFrameSource::Frame* frame = source.takeFrame()) {
      if (accept(*frame)) return true;
      source.releaseFrame();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

constexpr Pixel RED{0, 0, 255, 255};
constexpr Pixel YELLOW{0, 255, 255, 255};

struct FrameRig {
  XServer server;
  XFrameSource source;
  std::string error;
  bool start(int width, int height, int rate) {
    if (!server.start(DEFAULT_XVFB_BINARY, 320, 240, &error)) return false;
    if (!source.start(server.display(), server.cookie(), &error)) return false;
    source.setView(width, height, rate);
    return true;
  }
};

TEST(XFrameSource, ReadsThePageWindowAloneWithWhatChanged) {
  FrameRig rig;
  ASSERT_TRUE(rig.start(64, 48, 60)) << rig.error;
  Painter painter(rig.server);
  ASSERT_TRUE(painter.ok());
  const xcb_window_t page = painter.window(0, 0, 64, 48, false);
  painter.fill(page, 0xFF0000, 0, 0, 64, 48);
  ASSERT_TRUE(waitForFrame(rig.source, 5000, [](const XFrameSource::Frame& f) {
    return at(f, 0, 0) == RED && at(f, 63, 47) == RED;
  }));
  rig.source.releaseFrame();

  // Windows over the page: a popup-like one, and a later ordinary one, which is not
  // taken for the page.
  const xcb_window_t popup = painter.window(0, 0, 32, 24, true);
  painter.fill(popup, 0x0000FF, 0, 0, 32, 24);
  const xcb_window_t other = painter.window(0, 0, 64, 48, false);
  painter.fill(other, 0x00FF00, 0, 0, 64, 48);
  painter.sync();
  painter.fill(page, 0xFFFF00, 10, 12, 4, 3);
  XFrameSource::Frame seen;
  ASSERT_TRUE(waitForFrame(rig.source, 5000, [&](const XFrameSource::Frame& f) {
    seen = f;
    return at(f, 11, 13) == YELLOW;
  }));
  EXPECT_EQ(at(seen, 5, 5), RED);    // not the popup's blue
  EXPECT_EQ(at(seen, 40, 30), RED);  // not the other window's green
  ASSERT_EQ(seen.dirty.size(), 1u);
  EXPECT_EQ(seen.dirty[0].x, 10);
  EXPECT_EQ(seen.dirty[0].y, 12);
  EXPECT_EQ(seen.dirty[0].width, 4);
  EXPECT_EQ(seen.dirty[0].height, 3);
  rig.source.releaseFrame();
}

TEST(XFrameSource, ReadsNoMoreThanTheFrameRateAndNothingWhenNothingChanges) {
  FrameRig rig;
  ASSERT_TRUE(rig.start(64, 48, 10)) << rig.error;
  Painter painter(rig.server);
  const xcb_window_t page = painter.window(0, 0, 64, 48, false);
  painter.fill(page, 0x000000, 0, 0, 64, 48);
  ASSERT_TRUE(waitForFrame(rig.source, 5000, [](const XFrameSource::Frame&) { return true; }));
  rig.source.releaseFrame();

  // Changes every 5 ms for a second: about ten frames, the last showing the last
  // change.
  std::vector<int64_t> frameTimes;
  const auto drawEnd = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  uint32_t shade = 0;
  while (std::chrono::steady_clock::now() < drawEnd) {
    painter.fill(page, ++shade, 0, 0, 64, 48);
    if (rig.source.takeFrame() != nullptr) {
      frameTimes.push_back(monotonicMicros());
      rig.source.releaseFrame();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  painter.sync();
  EXPECT_GE(frameTimes.size(), 7u);
  EXPECT_LE(frameTimes.size(), 11u);
  ASSERT_TRUE(waitForFrame(rig.source, 1000, [&](const XFrameSource::Frame& f) {
    return at(f, 0, 0).b == uint8_t(shade);
  }));
  rig.source.releaseFrame();

  // Nothing changes: nothing is read.
  const uint64_t read = rig.source.stats().frames;
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(rig.source.takeFrame(), nullptr);
  EXPECT_EQ(rig.source.stats().frames, read);
}

// A change that the server makes just after it read a frame for us is read too, also
// when its report reaches us together with that frame's pixels. The painter holds the
// server while the frame source asks for a frame, then lets go and draws at once: the
// server answers the read and reports the drawing in one go.
TEST(XFrameSource, AChangeReportedWithTheLastFramesPixelsIsReadToo) {
  FrameRig rig;
  ASSERT_TRUE(rig.start(64, 48, 60)) << rig.error;
  Painter painter(rig.server);
  const xcb_window_t page = painter.window(0, 0, 64, 48, false);
  uint8_t shade = 0;
  for (int round = 0; round < 30; ++round) {
    painter.fill(page, ++shade, 0, 0, 64, 48);
    painter.grab();
    painter.fill(page, ++shade, 0, 0, 64, 48);
    painter.sync();
    // The source has seen the change and waits for the frame the server holds back.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    painter.ungrab();
    painter.fill(page, ++shade, 0, 0, 64, 48);
    ASSERT_TRUE(waitForFrame(rig.source, 2000,
                             [&](const XFrameSource::Frame& f) { return at(f, 0, 0).b == shade; }))
        << "round " << round;
    rig.source.releaseFrame();
  }
}

TEST(XFrameSource, ReadsOnlyWhileThePageWindowHasTheViewSize) {
  FrameRig rig;
  ASSERT_TRUE(rig.start(64, 48, 60)) << rig.error;
  Painter painter(rig.server);
  const xcb_window_t page = painter.window(0, 0, 80, 60, false);
  painter.fill(page, 0xFF0000, 0, 0, 80, 60);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(rig.source.takeFrame(), nullptr);
  painter.resize(page, 64, 48);
  painter.fill(page, 0xFF0000, 0, 0, 64, 48);
  ASSERT_TRUE(waitForFrame(rig.source, 5000, [](const XFrameSource::Frame& f) {
    return f.width == 64 && f.height == 48 && at(f, 63, 47) == RED;
  }));
  rig.source.releaseFrame();
}

TEST(XFrameSource, RefusesAServerItCannotEnter) {
  XServer server;
  std::string error;
  ASSERT_TRUE(server.start(DEFAULT_XVFB_BINARY, 320, 240, &error)) << error;
  XCookie wrong = server.cookie();
  wrong[3] ^= 0x55;
  XFrameSource source;
  EXPECT_FALSE(source.start(server.display(), wrong, &error));
  EXPECT_EQ(error, "cannot connect to the X server " + server.display());
}

// ---- The screen's refresh rate ------------------------------------------------------------

// A client that reads the screen's rate as Chromium does: from the mode of the first
// output's CRTC, told of changes by RandR's output-change notices.
class RateWatcher {
 public:
  explicit RateWatcher(const XServer& server)
      : c_(connectWith(server.display(), &server.cookie())) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c_, &xcb_randr_id);
    notifyEvent_ = randr != nullptr ? randr->first_event + XCB_RANDR_NOTIFY : 0;
    xcb_randr_select_input(c_, root_, XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    xcb_flush(c_);
  }
  ~RateWatcher() { xcb_disconnect(c_); }

  double rate() {
    auto* resources = xcb_randr_get_screen_resources_current_reply(
        c_, xcb_randr_get_screen_resources_current(c_, root_), nullptr);
    if (resources == nullptr) return -1;
    double rate = -1;
    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources);
    const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(resources);
    const int modeCount = xcb_randr_get_screen_resources_current_modes_length(resources);
    if (xcb_randr_get_screen_resources_current_crtcs_length(resources) > 0) {
      auto* crtc = xcb_randr_get_crtc_info_reply(
          c_, xcb_randr_get_crtc_info(c_, crtcs[0], resources->config_timestamp), nullptr);
      for (int i = 0; crtc != nullptr && i < modeCount; ++i) {
        if (modes[i].id == crtc->mode) rate = refreshRateOf(modes[i]);
      }
      free(crtc);
    }
    free(resources);
    return rate;
  }

  // Forgets the notices of what happened so far.
  void forgetNotices() {
    rate();  // a round trip: every notice sent before its reply is in by then
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) free(event);
  }

  // Waits up to `timeoutMs` for an output-change notice.
  bool heardOfAChange(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
        const bool notice = (event->response_type & 0x7F) == notifyEvent_ &&
                            reinterpret_cast<xcb_randr_notify_event_t*>(event)->subCode ==
                                XCB_RANDR_NOTIFY_OUTPUT_CHANGE;
        free(event);
        if (notice) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  xcb_randr_output_t primary() {
    auto* reply =
        xcb_randr_get_output_primary_reply(c_, xcb_randr_get_output_primary(c_, root_), nullptr);
    const xcb_randr_output_t output = reply != nullptr ? reply->output : XCB_NONE;
    free(reply);
    return output;
  }

  std::pair<int, int> screenSize() {
    auto* geometry = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, root_), nullptr);
    std::pair<int, int> size{geometry ? geometry->width : 0, geometry ? geometry->height : 0};
    free(geometry);
    return size;
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_ = XCB_NONE;
  uint8_t notifyEvent_ = 0;
};

TEST(XDisplayMode, TheScreenRefreshesAtTheRateAndRunningClientsHearOfAChange) {
  XServer server;
  std::string error;
  ASSERT_TRUE(server.start(DEFAULT_XVFB_BINARY, 320, 240, &error)) << error;
  RateWatcher watcher(server);
  // Xvfb's own mode has no timing: a client takes it for its default.
  EXPECT_EQ(watcher.rate(), 0.0);
  const xcb_randr_output_t primary = watcher.primary();

  xcb_connection_t* c = connectWith(server.display(), &server.cookie());
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  XDisplayMode mode;
  ASSERT_TRUE(mode.attach(c, root, &error)) << error;
  ASSERT_TRUE(mode.setRate(24, false));
  EXPECT_EQ(watcher.rate(), 24.0);
  EXPECT_EQ(mode.rate(), 24);

  // A change announced: the client hears of it and finds the new rate; the screen, and
  // which output is primary, stay as they were. A rate used before is used again.
  for (int rate : {60, 24, 60}) {
    watcher.forgetNotices();
    ASSERT_TRUE(mode.setRate(rate, true)) << rate;
    EXPECT_TRUE(watcher.heardOfAChange(10000)) << rate;
    EXPECT_EQ(watcher.rate(), double(rate));
    EXPECT_EQ(watcher.screenSize(), std::make_pair(320, 240));
    EXPECT_EQ(watcher.primary(), primary);
  }
  xcb_disconnect(c);
}

TEST(XFrameSource, GivesTheScreenTheFrameRateUnlessAskedNotTo) {
  struct Case {
    bool screenFollowsRate;
    double atStart;
    double afterRate;
  };
  for (const Case c : {Case{true, 30.0, 50.0}, Case{false, 0.0, 0.0}}) {
    XServer server;
    std::string error;
    ASSERT_TRUE(server.start(DEFAULT_XVFB_BINARY, 320, 240, &error)) << error;
    RateWatcher watcher(server);
    XFrameSource source;
    XFrameSource::Options options;
    options.screenFollowsRate = c.screenFollowsRate;
    ASSERT_TRUE(source.start(server.display(), server.cookie(), options, &error)) << error;
    // CEF's default rate, before any browser asks for one.
    EXPECT_EQ(watcher.rate(), c.atStart);
    watcher.forgetNotices();
    source.setView(64, 48, 50);
    EXPECT_EQ(watcher.heardOfAChange(c.screenFollowsRate ? 10000 : 300), c.screenFollowsRate);
    // A new rate reaches the screen in steps (the mode added to the output, then set),
    // each with a notice of its own: the first one heard may come before the rate.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (c.screenFollowsRate && watcher.rate() != c.afterRate &&
           std::chrono::steady_clock::now() < end) {
      watcher.heardOfAChange(100);
    }
    EXPECT_EQ(watcher.rate(), c.afterRate);
  }
}

// ---- Dirty rectangles -----------------------------------------------------------------------

TEST(DirtyRects, MergedClippedAndBoundedAsABox) {
  struct Case {
    std::vector<DirtyRect> a, b;
    size_t maxRects;
    std::vector<DirtyRect> expected;
  };
  auto same = [](const std::vector<DirtyRect>& x, const std::vector<DirtyRect>& y) {
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (x[i].x != y[i].x || x[i].y != y[i].y || x[i].width != y[i].width ||
          x[i].height != y[i].height) {
        return false;
      }
    }
    return true;
  };
  const Case cases[] = {
      {{}, {{1, 2, 3, 4}}, 16, {{1, 2, 3, 4}}},
      {{{0, 0, 10, 10}}, {{5, 5, 10, 10}}, 16, {{0, 0, 10, 10}, {5, 5, 10, 10}}},
      // Clipped to the 100 x 50 view; what lies outside goes.
      {{{-5, -5, 10, 10}}, {{95, 45, 10, 10}, {200, 0, 5, 5}}, 16, {{0, 0, 5, 5}, {95, 45, 5, 5}}},
      // Too many: their bounding box.
      {{{0, 0, 1, 1}, {10, 20, 1, 1}}, {{50, 5, 2, 2}}, 2, {{0, 0, 52, 21}}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(same(mergeDirtyRects(c.a, c.b, 100, 50, c.maxRects), c.expected));
  }
}

}  // namespace
}  // namespace tv::chromium
