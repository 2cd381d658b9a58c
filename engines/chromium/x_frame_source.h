// Where frames come from: the page's window on the engine's private X server. Every
// top-level window there is drawn off-screen into a pixmap of its own (Composite), so
// no other window (a popup, a bubble, a menu) can reach the page's pixels. When the
// page's window changes (XDamage), its pixels are read with MIT-SHM straight into one
// of three shared buffers, which becomes the on_paint buffer as it is, together with
// the damaged rectangles.
//
// The screen refreshes at the frame rate (see x_display_mode.h), so Chromium draws one
// frame per paint interval, and each drawing is read as soon as it is reported: every
// frame Chromium draws becomes one frame here. Reads still keep to the frame rate:
// damage that comes before the paint interval's end waits for it, and no change means
// no read. A thread of its own waits on the X connection; the painting thread takes
// the newest frame whenever it likes.
//
// The page's window is the first ordinary (not override-redirect) top-level window
// mapped after start(): Chromium's first browser window. Frames are read only while
// that window has the view's size.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "x_server.h"

namespace tv::chromium {

// Microseconds on the monotonic clock: the time base of paint schedules.
int64_t monotonicMicros();

struct DirtyRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The rectangles of `a` and `b` together, clipped to a view of width x height; when
// that makes more than `maxRects`, their bounding box alone.
std::vector<DirtyRect> mergeDirtyRects(const std::vector<DirtyRect>& a,
                                       const std::vector<DirtyRect>& b, int width, int height,
                                       size_t maxRects);

class XFrameSource {
 public:
  struct Frame {
    const uint8_t* pixels = nullptr;  // width x height x 4 bytes of BGRA, alpha 255
    int width = 0;
    int height = 0;
    std::vector<DirtyRect> dirty;  // what changed since the frame taken before
    int64_t damagedUs = 0;         // when the first change it shows was reported
  };

  struct Stats {
    uint64_t damageEvents = 0;
    uint64_t frames = 0;        // frames read
    uint64_t replaced = 0;      // frames read that a newer one replaced before they were taken
    uint64_t readFailures = 0;  // reads the server refused (the window was changing)
    uint64_t readMicros = 0;    // time spent reading, all frames
    int pageWidth = 0;          // the page's window as last seen (0: none yet)
    int pageHeight = 0;
    int windowsSeen = 0;              // top-level windows mapped, the page's included
    uint64_t rateChangesRefused = 0;  // screen modes the server did not take
  };

  struct Options {
    // False leaves the screen's mode alone: Chromium then draws at its own 60 frames
    // a second whatever the rate, and a change waits briefly for a newer frame before
    // it is read. Only for comparing with the way frames were read before.
    bool screenFollowsRate = true;
  };

  XFrameSource();
  ~XFrameSource();
  XFrameSource(const XFrameSource&) = delete;
  XFrameSource& operator=(const XFrameSource&) = delete;

  // Connects to `display` with `cookie`, checks that the server has what this needs
  // (MIT-SHM 1.2, Composite 0.2, DAMAGE 1.1, RandR 1.3), gives its screen the
  // default frame rate and starts watching for the page's window. Call before
  // anything draws on the server. False with `error` saying why otherwise.
  bool start(const std::string& display, const XCookie& cookie, const Options& options,
             std::string* error);
  bool start(const std::string& display, const XCookie& cookie, std::string* error) {
    return start(display, cookie, Options{}, error);
  }
  void stop();

  // Frames of width x height from now on, at most `framesPerSecond` a second (CEF's
  // rules for windowless_frame_rate), and the screen refreshing at that rate. Any
  // thread.
  void setView(int width, int height, int framesPerSecond);
  void setFrameRate(int framesPerSecond);

  // Reads the window once more at `dueUs` (monotonicMicros()) or soon after, whether
  // it changed or not: for a client that let frames go and wants what is there now.
  // Any thread.
  void readAgainAt(int64_t dueUs);

  // The newest frame not taken yet, or null. It stays valid and unchanged until
  // releaseFrame(). One thread takes frames.
  const Frame* takeFrame();
  void releaseFrame();

  // False once the connection to the server is lost.
  bool connected() const;

  Stats stats() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tv::chromium
