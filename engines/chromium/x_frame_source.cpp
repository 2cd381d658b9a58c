#include "x_frame_source.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "frame_pacing.h"
#include "x_display_mode.h"

namespace tv::chromium {

namespace {

// More dirty rectangles than this are reported as their bounding box: a host copies
// whole frames anyway, and long lists cost more than they save.
constexpr size_t MAX_DIRTY_RECTS = 16;
// Only where Chromium draws at its own 60 frames a second (the screen's rate left
// alone): how long a change from before the end of a paint interval waits for a newer
// one, a little more than a frame of a page that draws 60 times a second and less
// than half an interval at 24, so that the reads keep to the rate.
constexpr int64_t FRESH_CHANGE_WAIT_US = 20'000;
constexpr char COOKIE_NAME[] = "MIT-MAGIC-COOKIE-1";

template <typename Reply>
struct Freed {
  Reply* reply = nullptr;
  explicit Freed(Reply* r) : reply(r) {}
  ~Freed() { std::free(reply); }
  Freed(const Freed&) = delete;
  Freed& operator=(const Freed&) = delete;
  Reply* operator->() const { return reply; }
  explicit operator bool() const { return reply != nullptr; }
};

bool requestSucceeded(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* error = xcb_request_check(c, cookie);
  std::free(error);
  return error == nullptr;
}

DirtyRect clip(DirtyRect r, int width, int height) {
  const int x0 = std::clamp(r.x, 0, width);
  const int y0 = std::clamp(r.y, 0, height);
  const int x1 = std::clamp(r.x + r.width, 0, width);
  const int y1 = std::clamp(r.y + r.height, 0, height);
  return DirtyRect{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

int64_t monotonicMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::vector<DirtyRect> mergeDirtyRects(const std::vector<DirtyRect>& a,
                                       const std::vector<DirtyRect>& b, int width, int height,
                                       size_t maxRects) {
  std::vector<DirtyRect> merged;
  for (const auto* list : {&a, &b}) {
    for (const DirtyRect& r : *list) {
      const DirtyRect c = clip(r, width, height);
      if (c.width > 0 && c.height > 0) merged.push_back(c);
    }
  }
  if (merged.size() <= maxRects) return merged;
  int x0 = width, y0 = height, x1 = 0, y1 = 0;
  for (const DirtyRect& r : merged) {
    x0 = std::min(x0, r.x);
    y0 = std::min(y0, r.y);
    x1 = std::max(x1, r.x + r.width);
    y1 = std::max(y1, r.y + r.height);
  }
  return {DirtyRect{x0, y0, x1 - x0, y1 - y0}};
}

struct XFrameSource::State {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = XCB_NONE;
  uint8_t damageEventBase = 0;
  // Whether the screen refreshes at the frame rate, so that Chromium draws at it.
  bool screenFollowsRate = true;
  XDisplayMode displayMode;
  int wakeFd = -1;
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::atomic<bool> lost{false};

  // Asked for by other threads.
  std::mutex requestMutex;
  int requestedWidth = 0;
  int requestedHeight = 0;
  std::atomic<int> requestedRate{DEFAULT_FRAME_RATE};
  std::atomic<int64_t> readAgainUs{0};

  // The three frame buffers: one shared memory block the server writes into.
  FrameMailbox mailbox;
  Frame frames[3];
  int taken = FrameMailbox::NONE;
  uint8_t* memory = nullptr;
  size_t memoryBytes = 0;
  xcb_shm_seg_t segment = XCB_NONE;

  mutable std::mutex statsMutex;
  Stats stats;
  int statsPageWidth = 0;
  int statsPageHeight = 0;

  // The watching thread's own.
  int width = 0;  // the view, once set
  int height = 0;
  FramePacer pacer{DEFAULT_FRAME_RATE};
  int rate = DEFAULT_FRAME_RATE;
  xcb_window_t page = XCB_NONE;
  bool pageGone = false;
  bool pageMapped = false;
  int pageWidth = 0;
  int pageHeight = 0;
  xcb_pixmap_t pixmap = XCB_NONE;
  xcb_damage_damage_t damage = XCB_NONE;
  std::vector<DirtyRect> pendingRects;  // what changed since the last read
  bool damaged = false;
  int64_t firstDamageUs = 0;  // the first change not read yet
  int64_t lastDamageUs = 0;   // the latest change
  bool wholeView = false;     // the next read counts as a change of all of it

  void addDamage(const xcb_rectangle_t& area) {
    pendingRects.push_back(DirtyRect{area.x, area.y, area.width, area.height});
    // A long list is kept short as its bounding box.
    if (pendingRects.size() > 4 * MAX_DIRTY_RECTS) {
      pendingRects = mergeDirtyRects(pendingRects, {}, width, height, 1);
    }
  }

  // The window changed at `now`.
  void changed(int64_t now) {
    if (!damaged) firstDamageUs = now;
    damaged = true;
    lastDamageUs = now;
  }

  void wake() const {
    const uint64_t one = 1;
    if (wakeFd >= 0) (void)!::write(wakeFd, &one, sizeof one);
  }
  void run();
  void applyRequests();
  bool allocate(int w, int h);
  void handle(xcb_generic_event_t* event);
  void adopt(xcb_window_t window);
  void namePixmap();
  void dropPixmap();
  bool readable() const {
    return page != XCB_NONE && pageMapped && pixmap != XCB_NONE && memory != nullptr &&
           pageWidth == width && pageHeight == height;
  }
  void read(int64_t now);
};

XFrameSource::XFrameSource() : state_(std::make_unique<State>()) {}

XFrameSource::~XFrameSource() { stop(); }

bool XFrameSource::start(const std::string& display, const XCookie& cookie, const Options& options,
                         std::string* error) {
  State& s = *state_;
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    if (s.connection != nullptr) xcb_disconnect(s.connection);
    s.connection = nullptr;
    return false;
  };
  if (s.connection != nullptr) return fail("the frame source is already started");

  xcb_auth_info_t auth{};
  auth.namelen = sizeof COOKIE_NAME - 1;
  auth.name = const_cast<char*>(COOKIE_NAME);
  auth.datalen = int(cookie.size());
  auth.data = reinterpret_cast<char*>(const_cast<uint8_t*>(cookie.data()));
  int screenNumber = 0;
  s.connection = xcb_connect_to_display_with_auth_info(display.c_str(), &auth, &screenNumber);
  if (s.connection == nullptr || xcb_connection_has_error(s.connection) != 0) {
    return fail("cannot connect to the X server " + display);
  }
  xcb_connection_t* c = s.connection;
  const xcb_setup_t* setup = xcb_get_setup(c);
  // Frames are BGRA in memory: 32 bits per pixel, least significant byte first.
  bool thirtyTwoBits = false;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == 24 && it.data->bits_per_pixel == 32) thirtyTwoBits = true;
  }
  if (!thirtyTwoBits || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
    return fail("the X server does not keep pixels as 32-bit BGRA");
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return fail("the X server has no screen");
  s.root = screens.data->root;

  {
    Freed shm(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
    if (!shm || (shm->major_version == 1 && shm->minor_version < 2) || shm->major_version < 1) {
      return fail("the X server lacks MIT-SHM 1.2");
    }
    Freed composite(
        xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
    if (!composite || (composite->major_version == 0 && composite->minor_version < 2)) {
      return fail("the X server lacks Composite 0.2");
    }
    Freed damage(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    if (!damage || (damage->major_version == 1 && damage->minor_version < 1)) {
      return fail("the X server lacks DAMAGE 1.1");
    }
  }
  const xcb_query_extension_reply_t* damageExtension = xcb_get_extension_data(c, &xcb_damage_id);
  if (damageExtension == nullptr || !damageExtension->present) {
    return fail("the X server lacks DAMAGE");
  }
  s.damageEventBase = damageExtension->first_event;

  // Chromium reads the screen's rate when it starts: it has to be right before that.
  s.screenFollowsRate = options.screenFollowsRate;
  if (s.screenFollowsRate) {
    std::string why;
    if (!s.displayMode.attach(c, s.root, &why)) return fail(why);
    if (!s.displayMode.setRate(effectiveFrameRate(s.requestedRate), false)) {
      return fail("the X server refused a screen mode of the frame rate");
    }
  }

  // Every top-level window is drawn into a pixmap of its own and nowhere else, and
  // we hear of every one that appears, changes or goes.
  if (!requestSucceeded(
          c, xcb_composite_redirect_subwindows_checked(c, s.root, XCB_COMPOSITE_REDIRECT_MANUAL))) {
    return fail("cannot redirect the X server's windows");
  }
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  if (!requestSucceeded(
          c, xcb_change_window_attributes_checked(c, s.root, XCB_CW_EVENT_MASK, &mask))) {
    return fail("cannot watch the X server's windows");
  }
  xcb_flush(c);

  s.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s.wakeFd < 0) return fail("cannot make an event descriptor");
  s.stopping = false;
  s.thread = std::thread([&s] { s.run(); });
  return true;
}

void XFrameSource::stop() {
  State& s = *state_;
  if (s.thread.joinable()) {
    s.stopping = true;
    s.wake();
    s.thread.join();
  }
  if (s.wakeFd >= 0) ::close(s.wakeFd);
  s.wakeFd = -1;
  if (s.memory != nullptr) ::munmap(s.memory, s.memoryBytes);
  s.memory = nullptr;
  if (s.connection != nullptr) xcb_disconnect(s.connection);
  s.connection = nullptr;
}

void XFrameSource::setView(int width, int height, int framesPerSecond) {
  State& s = *state_;
  {
    std::lock_guard lock(s.requestMutex);
    s.requestedWidth = width;
    s.requestedHeight = height;
  }
  s.requestedRate = framesPerSecond;
  s.wake();
}

void XFrameSource::setFrameRate(int framesPerSecond) {
  state_->requestedRate = framesPerSecond;
  state_->wake();
}

void XFrameSource::readAgainAt(int64_t dueUs) {
  state_->readAgainUs = std::max<int64_t>(dueUs, 1);
  state_->wake();
}

const XFrameSource::Frame* XFrameSource::takeFrame() {
  State& s = *state_;
  if (s.taken != FrameMailbox::NONE) return &s.frames[s.taken];
  s.taken = s.mailbox.take();
  return s.taken == FrameMailbox::NONE ? nullptr : &s.frames[s.taken];
}

void XFrameSource::releaseFrame() {
  State& s = *state_;
  if (s.taken == FrameMailbox::NONE) return;
  s.taken = FrameMailbox::NONE;
  s.mailbox.release();
}

bool XFrameSource::connected() const { return !state_->lost.load(); }

XFrameSource::Stats XFrameSource::stats() const {
  std::lock_guard lock(state_->statsMutex);
  Stats stats = state_->stats;
  stats.replaced = state_->mailbox.dropped();
  stats.pageWidth = state_->statsPageWidth;
  stats.pageHeight = state_->statsPageHeight;
  return stats;
}

// ---- The watching thread ------------------------------------------------------------

void XFrameSource::State::run() {
  const int xFd = xcb_get_file_descriptor(connection);
  while (!stopping) {
    // Requests first: their replies can bring events into XCB's queue, which the poll
    // below would not see, so the queue is emptied after them.
    applyRequests();
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      handle(event);
      std::free(event);
    }
    if (xcb_connection_has_error(connection) != 0) {
      lost = true;
      return;
    }
    int timeoutMs = -1;
    const int64_t now = monotonicMicros();
    if (int64_t again = readAgainUs.load(); again != 0) {
      if (now >= again) {
        // A later request made meanwhile stays.
        readAgainUs.compare_exchange_strong(again, 0);
        changed(now);
        wholeView = true;
      } else {
        timeoutMs = int((again - now + 999) / 1000);
      }
    }
    if (damaged && readable()) {
      // A change after the paint interval's end is read at once. One from before it
      // waits a little for the next: a page that keeps changing is read just after it
      // drew, not up to a frame of its own later.
      const int64_t due = pacer.nextDueUs();
      int64_t readAt = due;
      if (pacer.due(now)) {
        if (screenFollowsRate || lastDamageUs >= due || now >= due + FRESH_CHANGE_WAIT_US) {
          read(now);
          continue;
        }
        readAt = due + FRESH_CHANGE_WAIT_US;
      }
      const int wait = int((readAt - now + 999) / 1000);
      timeoutMs = timeoutMs < 0 ? wait : std::min(timeoutMs, wait);
    }
    xcb_flush(connection);
    pollfd fds[2] = {{xFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) > 0 && (fds[1].revents & POLLIN) != 0) {
      uint64_t count;
      (void)!::read(wakeFd, &count, sizeof count);
    }
  }
}

void XFrameSource::State::applyRequests() {
  const int wantedRate = requestedRate.load();
  if (wantedRate != rate) {
    rate = wantedRate;
    pacer.setRate(rate);
    // Announced, so that a Chromium that runs already draws at the new rate too.
    if (screenFollowsRate && displayMode.rate() != effectiveFrameRate(rate)) {
      if (!displayMode.setRate(effectiveFrameRate(rate), true)) {
        std::lock_guard lock(statsMutex);
        ++stats.rateChangesRefused;
      }
    }
  }
  if (memory != nullptr) return;  // the view is fixed once set
  int w, h;
  {
    std::lock_guard lock(requestMutex);
    w = requestedWidth;
    h = requestedHeight;
  }
  if (w > 0 && h > 0 && allocate(w, h)) {
    width = w;
    height = h;
    // The window may already show the page.
    changed(monotonicMicros());
    wholeView = true;
  }
}

bool XFrameSource::State::allocate(int w, int h) {
  const size_t frameBytes = size_t(w) * size_t(h) * 4;
  const size_t bytes = frameBytes * 3;
  const int fd = ::memfd_create("tv-cef-frames", MFD_CLOEXEC);
  if (fd < 0) return false;
  if (::ftruncate(fd, off_t(bytes)) != 0) {
    ::close(fd);
    return false;
  }
  void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) {
    ::close(fd);
    return false;
  }
  segment = xcb_generate_id(connection);
  // The descriptor goes to the server, and the connection closes our copy once sent.
  if (!requestSucceeded(connection, xcb_shm_attach_fd_checked(connection, segment, fd, 0))) {
    ::munmap(mapped, bytes);
    segment = XCB_NONE;
    lost = true;
    return false;
  }
  memory = static_cast<uint8_t*>(mapped);
  memoryBytes = bytes;
  for (int i = 0; i < 3; ++i) {
    frames[i].pixels = memory + frameBytes * size_t(i);
    frames[i].width = w;
    frames[i].height = h;
  }
  return true;
}

void XFrameSource::State::handle(xcb_generic_event_t* event) {
  const uint8_t type = event->response_type & 0x7F;
  if (type == damageEventBase + XCB_DAMAGE_NOTIFY) {
    auto* e = reinterpret_cast<xcb_damage_notify_event_t*>(event);
    if (e->damage == damage) {
      addDamage(e->area);
      changed(monotonicMicros());
      std::lock_guard lock(statsMutex);
      ++stats.damageEvents;
    }
    return;
  }
  switch (type) {
    case XCB_MAP_NOTIFY: {
      auto* e = reinterpret_cast<xcb_map_notify_event_t*>(event);
      {
        std::lock_guard lock(statsMutex);
        ++stats.windowsSeen;
      }
      if (page == XCB_NONE && !pageGone && e->override_redirect == 0) {
        adopt(e->window);
      } else if (e->window == page) {
        pageMapped = true;
        namePixmap();
      }
      return;
    }
    case XCB_UNMAP_NOTIFY: {
      auto* e = reinterpret_cast<xcb_unmap_notify_event_t*>(event);
      if (e->window == page) {
        pageMapped = false;
        dropPixmap();
      }
      return;
    }
    case XCB_CONFIGURE_NOTIFY: {
      auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
      if (e->window != page) return;
      if (e->width != pageWidth || e->height != pageHeight) {
        pageWidth = e->width;
        pageHeight = e->height;
        {
          std::lock_guard lock(statsMutex);
          statsPageWidth = pageWidth;
          statsPageHeight = pageHeight;
        }
        // A resized window gets a new pixmap.
        if (pageMapped) namePixmap();
      }
      return;
    }
    case XCB_DESTROY_NOTIFY: {
      auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
      if (e->window != page) return;
      // The damage object went with the window.
      dropPixmap();
      page = XCB_NONE;
      damage = XCB_NONE;
      pageMapped = false;
      pageGone = true;
      return;
    }
    default:
      return;
  }
}

void XFrameSource::State::adopt(xcb_window_t window) {
  Freed geometry(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
  if (!geometry) return;  // gone again already
  page = window;
  pageWidth = geometry->width;
  pageHeight = geometry->height;
  {
    std::lock_guard lock(statsMutex);
    statsPageWidth = pageWidth;
    statsPageHeight = pageHeight;
  }
  pageMapped = true;
  damage = xcb_generate_id(connection);
  // Every drawing is reported, so that the time of the latest change is known.
  xcb_damage_create(connection, damage, window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
  namePixmap();
}

void XFrameSource::State::namePixmap() {
  dropPixmap();
  pixmap = xcb_generate_id(connection);
  xcb_composite_name_window_pixmap(connection, page, pixmap);
  // Whatever the new pixmap shows has not been read yet.
  changed(monotonicMicros());
  wholeView = true;
}

void XFrameSource::State::dropPixmap() {
  if (pixmap == XCB_NONE) return;
  xcb_free_pixmap(connection, pixmap);
  pixmap = XCB_NONE;
}

void XFrameSource::State::read(int64_t now) {
  const int64_t started = monotonicMicros();
  const int64_t firstDamage = firstDamageUs;
  damaged = false;
  const int slot = mailbox.acquireForWriting();
  const size_t frameBytes = size_t(width) * size_t(height) * 4;
  xcb_generic_error_t* error = nullptr;
  const xcb_shm_get_image_cookie_t request =
      xcb_shm_get_image(connection, pixmap, 0, 0, uint16_t(width), uint16_t(height), ~0u,
                        XCB_IMAGE_FORMAT_Z_PIXMAP, segment, uint32_t(frameBytes * size_t(slot)));
  Freed image(xcb_shm_get_image_reply(connection, request, &error));
  std::free(error);
  // The server sends the reports of whatever it drew before the read ahead of the
  // pixels: those are changes this frame shows. XCB may have taken later reports off
  // the socket with the reply; an event carries the number of the last request the
  // server had done for us, so one made after the read is a change still to be read.
  while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection)) {
    const bool beforeRead = int32_t(event->full_sequence - request.sequence) < 0;
    auto* damageEvent = reinterpret_cast<xcb_damage_notify_event_t*>(event);
    if (beforeRead && (event->response_type & 0x7F) == damageEventBase + XCB_DAMAGE_NOTIFY &&
        damageEvent->damage == damage) {
      addDamage(damageEvent->area);
      std::lock_guard lock(statsMutex);
      ++stats.damageEvents;
    } else {
      handle(event);
    }
    std::free(event);
  }
  pacer.delivered(now);
  std::vector<DirtyRect> dirty;
  dirty.swap(pendingRects);
  if (wholeView) dirty = {DirtyRect{0, 0, width, height}};
  wholeView = false;
  if (!image) {
    // The window changed under the read (a resize, an unmap); its events follow.
    std::lock_guard lock(statsMutex);
    ++stats.readFailures;
    return;
  }

  Frame& frame = frames[slot];
  // The server keeps no alpha for a window of depth 24: every pixel is opaque.
  auto* pixel = reinterpret_cast<uint32_t*>(memory + frameBytes * size_t(slot));
  const size_t count = size_t(width) * size_t(height);
  for (size_t i = 0; i < count; ++i) pixel[i] |= 0xFF000000u;

  // A frame still waiting is replaced: what it changed is reported with this one.
  const int waiting = mailbox.waiting();
  static const std::vector<DirtyRect> none;
  frame.dirty = mergeDirtyRects(waiting != FrameMailbox::NONE ? frames[waiting].dirty : none, dirty,
                                width, height, MAX_DIRTY_RECTS);
  frame.damagedUs = waiting != FrameMailbox::NONE ? frames[waiting].damagedUs : firstDamage;
  mailbox.publish(slot);
  std::lock_guard lock(statsMutex);
  ++stats.frames;
  stats.readMicros += uint64_t(monotonicMicros() - started);
}

}  // namespace tv::chromium
