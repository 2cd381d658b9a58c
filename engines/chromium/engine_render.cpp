// The render handler group: frames from the X frame source become paints on the
// client's thread, except while the window shows something that is not the page.
#include "engine_impl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace tv::chromium {

using simdjson::dom::element;

namespace {

// Once a dialog has gone, or a new page replaced a renderer that died, frames whose
// changes began this soon after may still show what was there.
constexpr int64_t HOLD_SETTLE_US = 100'000;

// How long afterPageFrame() waits for a page that does not get to its next frame.
constexpr int64_t PAGE_FRAME_LIMIT_MS = 1500;

constexpr size_t MAX_DELAY_SAMPLES = 100'000;

}  // namespace

void Engine::setFrameRate(int framesPerSecond) {
  frameRate_ = framesPerSecond;
  frames_.setFrameRate(framesPerSecond);
}

void Engine::deliverPaint() {
  const XFrameSource::Frame* frame = frames_.takeFrame();
  if (frame == nullptr) return;
  if (paintsHeld(*frame)) {
    ++paintsHeld_;
    frames_.releaseFrame();
    return;
  }
  if (cef_render_handler_t* handler = renderHandler()) {
    if (handler->on_paint != nullptr) {
      dirtyRects_.clear();
      for (const DirtyRect& r : frame->dirty) {
        dirtyRects_.push_back(cef_rect_t{r.x, r.y, r.width, r.height});
      }
      handler->on_paint(handler, browserArgument(browser_), PET_VIEW, dirtyRects_.size(),
                        dirtyRects_.data(), frame->pixels, frame->width, frame->height);
    }
    releaseRecord(handler);
  }
  const int64_t damaged = frame->damagedUs;
  frames_.releaseFrame();
  if (paintsDelivered_++ == 0) {
    firstPaintUs_ = monotonicMicros();
    firstPaintDamageUs_ = damaged;
  }
  if (statisticsWanted_ && paintDelaysMs_.size() < MAX_DELAY_SAMPLES) {
    paintDelaysMs_.push_back(float(double(monotonicMicros() - damaged) / 1000.0));
  }
}

bool Engine::paintsHeld(const XFrameSource::Frame& frame) {
  if (!pageShown_ || rendererCrashed_ || dialogsOpen_ > 0) return true;
  if (popupsPending_ > 0 && frame.damagedUs >= popupHoldFromUs_) return true;
  if (frame.damagedUs >= holdUntilUs_) return false;
  // What the window shows now may be all there will be: it is read again once the
  // hold is over, so that a page that no longer changes is still painted.
  frames_.readAgainAt(holdUntilUs_);
  return true;
}

// Chromium can draw a dialog, with the page dimmed under it, after it has reported
// the dialog closed, and it takes that drawing away only when the page's renderer
// draws again. That may be long after: the script that goes on after the dialog may
// open a popup, which holds the page until the popup is set up. So a dialog's hold
// lasts until the page has drawn after the close (see afterPageFrame).
void Engine::holdPaintsForDialog(bool open) {
  dialogsOpen_ = std::max(0, dialogsOpen_ + (open ? 1 : -1));
  if (!open) {
    holdUntilUs_ = monotonicMicros() + HOLD_SETTLE_US;
    frames_.readAgainAt(holdUntilUs_);
  }
}

void Engine::holdPaintsForPopup(bool pending, int64_t sinceUs) {
  if (pending) {
    if (popupsPending_++ == 0) popupHoldFromUs_ = sinceUs;
    return;
  }
  popupsPending_ = std::max(0, popupsPending_ - 1);
  holdUntilUs_ = std::max(holdUntilUs_, monotonicMicros() + HOLD_SETTLE_US);
  frames_.readAgainAt(holdUntilUs_);
}

void Engine::holdPaintsForCrash() { rendererCrashed_ = true; }

// A document of the client's own is in the window from now on; what was read before
// showed something else. Until its renderer draws, though, the window still shows
// Chromium's placeholder, so it is read again only once the page has drawn, and only
// if nothing was painted meanwhile: a page that drew before this was known, and then
// no more, is painted all the same, and a page that goes on drawing is not painted
// twice.
void Engine::mainFrameCommitted() {
  pageShown_ = true;
  rendererCrashed_ = false;
  holdUntilUs_ = std::max(holdUntilUs_, monotonicMicros());
  paintsAtCommit_ = paintsDelivered_;
}

void Engine::committedPageDrawn() {
  if (pageShown_ && paintsDelivered_ == paintsAtCommit_) {
    frames_.readAgainAt(std::max(holdUntilUs_, monotonicMicros()));
  }
}

// Two animation frames: the first runs before the renderer's next frame, the second
// once that frame has been produced.
void Engine::afterPageFrame(std::function<void()> then) {
  auto once = std::make_shared<std::function<void()>>(std::move(then));
  auto run = [once] {
    if (*once) std::exchange(*once, nullptr)();
  };
  devtools_.after(PAGE_FRAME_LIMIT_MS, run);
  if (mainSession_.empty()) {
    run();
    return;
  }
  devtools_.call("Runtime.evaluate",
                 R"js({"expression":"new Promise(r => requestAnimationFrame(() => )js"
                 R"js(requestAnimationFrame(() => r(0))))","awaitPromise":true,"silent":true,)js"
                 R"js("returnByValue":true})js",
                 mainSession_, [run](bool, element) { run(); });
}

void Engine::printStatistics() {
  FILE* out = stderr;
  if (!statisticsFile_.empty()) out = std::fopen(statisticsFile_.c_str(), "ae");
  if (out == nullptr) return;
  const XFrameSource::Stats frames = frames_.stats();
  std::fprintf(out,
               "tv-cef: damage reports %llu, frames read %llu (%.2f ms each), failed reads %llu, "
               "replaced before painting %llu, painted %llu, held back %llu\n",
               static_cast<unsigned long long>(frames.damageEvents),
               static_cast<unsigned long long>(frames.frames),
               frames.frames > 0 ? double(frames.readMicros) / 1000.0 / double(frames.frames) : 0.0,
               static_cast<unsigned long long>(frames.readFailures),
               static_cast<unsigned long long>(frames.replaced),
               static_cast<unsigned long long>(paintsDelivered_),
               static_cast<unsigned long long>(paintsHeld_));
  std::fprintf(out, "tv-cef: page window %dx%d, %d windows mapped, page shown %d\n",
               frames.pageWidth, frames.pageHeight, frames.windowsSeen, pageShown_ ? 1 : 0);
  if (frames.rateChangesRefused > 0) {
    std::fprintf(out, "tv-cef: screen modes of a new rate refused by the X server %llu\n",
                 static_cast<unsigned long long>(frames.rateChangesRefused));
  }
  auto since = [this](int64_t us) { return us > 0 ? double(us - startedUs_) / 1000.0 : -1.0; };
  std::fprintf(out,
               "tv-cef: from cef_initialize: X server ready %.0f ms, Chromium started %.0f ms, "
               "Chromium answered %.0f ms, browser asked for %.0f ms, browser created %.0f ms, "
               "first damage painted %.0f ms, first paint %.0f ms\n",
               since(xServerReadyUs_), since(chromiumStartedUs_), since(chromiumReadyUs_),
               since(createRequestedUs_), since(createdUs_), since(firstPaintDamageUs_),
               since(firstPaintUs_));
  // The same steps on the monotonic clock, for a tool that started the host and knows
  // when, on the same clock.
  std::fprintf(out,
               "tv-cef: start-up us initialize=%lld x_server=%lld chromium_started=%lld "
               "devtools=%lld create=%lld created=%lld first_damage=%lld first_paint=%lld\n",
               (long long)startedUs_, (long long)xServerReadyUs_, (long long)chromiumStartedUs_,
               (long long)chromiumReadyUs_, (long long)createRequestedUs_, (long long)createdUs_,
               (long long)firstPaintDamageUs_, (long long)firstPaintUs_);
  if (!paintDelaysMs_.empty()) {
    std::vector<float> delays = paintDelaysMs_;
    std::sort(delays.begin(), delays.end());
    auto at = [&](double q) { return delays[size_t(q * double(delays.size() - 1))]; };
    std::fprintf(out, "tv-cef: damage to on_paint p50 %.1f ms, p95 %.1f ms, max %.1f ms\n",
                 double(at(0.5)), double(at(0.95)), double(delays.back()));
  }
  if (out != stderr) std::fclose(out);
}

}  // namespace tv::chromium
