// The life span handler group: the browser is Chromium's app window, set up before
// it loads anything; pages it opens are offered to the client as popups and closed;
// it closes on request or when Chromium ends.
#include "engine_impl.h"

#include <memory>

#include "net_errors.h"
#include "text.h"

namespace tv::chromium {

using simdjson::dom::element;

namespace {

// A close that Chromium never confirms still ends in on_before_close after this.
constexpr int64_t CLOSE_TIMEOUT_MS = 5000;

// Chromium opens its app window at start; a browser created before that window has
// reached us waits this long for it.
constexpr int64_t STARTUP_WINDOW_TIMEOUT_MS = 10000;

// A windowless CEF browser prints nothing: print() returns at once. Every document
// gets this before its own scripts run, so that Chromium never opens its print
// preview over the page. JavaScript dialogs and file choosers are offered to the
// client instead (engine_dialogs.cpp).
constexpr char QUIET_PRINT_SCRIPT[] =
    "Object.defineProperty(window, 'print', { value() {}, writable: true, configurable: true "
    "});";

// Network events are wanted for statuses and errors only: Chromium is told to keep no
// response bodies for the protocol, which over hours of streaming would add up.
constexpr char NETWORK_ENABLE_PARAMS[] =
    R"({"maxTotalBufferSize":0,"maxResourceBufferSize":0,"maxPostDataSize":0})";

std::string targetParams(const std::string& targetId) {
  std::string params = R"({"targetId":)";
  appendJsonString(params, targetId);
  params += '}';
  return params;
}

}  // namespace

int Engine::createBrowser(const cef_window_info_t* windowInfo, cef_client_t* client,
                          const cef_string_t* url, const cef_browser_settings_t* settings) {
  // One browser per engine: the one view is all a windowless host shows.
  if (client == nullptr || createRequested_ || devtools_.closed()) return 0;

  browser_ = newBrowserRecord(1);
  cef_rect_t rect{};
  if (cef_render_handler_t* handler = renderHandlerOf(client)) {
    if (handler->get_view_rect != nullptr)
      handler->get_view_rect(handler, browserArgument(browser_), &rect);
    releaseRecord(handler);
  }
  if ((rect.width <= 0 || rect.height <= 0) && windowInfo != nullptr) rect = windowInfo->bounds;
  if (rect.width <= 0 || rect.height <= 0 || rect.width > MAX_VIEW_WIDTH ||
      rect.height > MAX_VIEW_HEIGHT) {
    release(browser_);
    browser_ = nullptr;
    return 0;
  }
  viewWidth_ = rect.width;
  viewHeight_ = rect.height;

  client->base.add_ref(&client->base);
  client_ = client;
  // Only plain values are kept: the strings in these records belong to the caller.
  if (windowInfo != nullptr) {
    windowInfo_.bounds = windowInfo->bounds;
    windowInfo_.parent_window = windowInfo->parent_window;
    windowInfo_.windowless_rendering_enabled = windowInfo->windowless_rendering_enabled;
    windowInfo_.runtime_style = windowInfo->runtime_style;
  }
  browserSettings_.size = sizeof(cef_browser_settings_t);
  if (settings != nullptr) {
    browserSettings_.windowless_frame_rate = settings->windowless_frame_rate;
    browserSettings_.background_color = settings->background_color;
  }
  frameRate_ = settings != nullptr ? settings->windowless_frame_rate : 0;
  frames_.setView(viewWidth_, viewHeight_, frameRate_);
  createRequested_ = true;
  createRequestedUs_ = monotonicMicros();
  // Before the first page: Chromium takes its sound server when it first plays.
  startAudio();
  std::string startUrl = url != nullptr ? toUtf8(*url) : std::string();
  devtools_.post([this, w = viewWidth_, h = viewHeight_, startUrl = std::move(startUrl)] {
    beginCreate(w, h, startUrl);
  });
  return 1;
}

void Engine::beginCreate(int width, int height, std::string startUrl) {
  width_ = width;
  height_ = height;
  startUrl_ = startUrl.empty() ? "about:blank" : std::move(startUrl);
  startNavigationPending_ = true;
  if (devtools_.closed()) {
    browserGone(false);
    return;
  }
  if (!startupPage_.targetId.empty()) {
    adoptPageWindow();
    return;
  }
  // Chromium's window has not reached us yet.
  creating_ = true;
  devtools_.after(STARTUP_WINDOW_TIMEOUT_MS, [this] {
    if (creating_) browserGone(false);
  });
}

// The browser's page is Chromium's app window: its size becomes the view's. Its first
// document (data:,) is not reported, as a new CEF browser's first load is that of its
// start URL (see startNavigationAnswered).
void Engine::adoptPageWindow() {
  creating_ = false;
  targetId_ = startupPage_.targetId;
  mainSession_ = startupPage_.sessionId;
  devtools_.call(
      "Browser.getWindowForTarget", targetParams(targetId_), {}, [this](bool ok, element body) {
        if (!ok) return;
        const std::string params = R"({"windowId":)" + std::to_string(getInt(body, "windowId")) +
                                   R"(,"bounds":{"left":0,"top":0,"width":)" +
                                   std::to_string(width_) + R"(,"height":)" +
                                   std::to_string(height_) + "}}";
        devtools_.call("Browser.setWindowBounds", params);
      });
  setUpMainSession();
}

void Engine::handleAttach(const AttachInfo& info) {
  if (info.type == "page") {
    // The first page is Chromium's app window, there from the start.
    if (startupPage_.targetId.empty() && targetId_.empty()) {
      startupPage_ = info;
      if (creating_) adoptPageWindow();
      return;
    }
    if (info.targetId == targetId_) return;
    // Once our page exists, only it can bring new pages about (window.open, a link
    // with a target), with or without an opener to show for it.
    if (!mainSession_.empty() && !gonePosted_) {
      // The popup is held before it runs. Its requests are stopped for good, so that
      // it loads nothing while the client decides and while it is being closed.
      devtools_.call("Fetch.enable", R"({"patterns":[{"urlPattern":"*"}]})", info.sessionId);
      WindowOpen open = lastWindowOpen_;
      lastWindowOpen_ = WindowOpen{};
      popupSessions_.insert(info.sessionId);
      // A popup that never reports its end is taken as gone after a while.
      devtools_.after(CLOSE_TIMEOUT_MS, [this, session = info.sessionId] { popupGone(session); });
      postToMain([this, targetId = info.targetId, session = info.sessionId,
                  opener = info.openerFrameId, open, since = monotonicMicros()] {
        holdPaintsForPopup(true, since);
        deliverPopup(targetId, session, opener, open);
      });
      return;
    }
    // A page from before our own (none should exist) is closed.
    devtools_.call("Target.closeTarget", targetParams(info.targetId));
    return;
  }
  if (info.type == "iframe") {
    setUpFrameSession(info.sessionId, info.targetId);
    return;
  }
  // Workers and the like are not followed: let them run and let go of them.
  if (info.waiting) devtools_.call("Runtime.runIfWaitingForDebugger", {}, info.sessionId);
  std::string params = R"({"sessionId":)";
  appendJsonString(params, info.sessionId);
  params += '}';
  devtools_.call("Target.detachFromTarget", params);
}

// The events every page or frame session reports, a quiet print(), file choosers
// reported rather than shown, and the hold on its own sub-frames until they are set
// up the same way.
void Engine::enableSessionDomains(const std::string& session, std::function<void()> onEnabled) {
  // Called once the three domains that report loads have answered.
  auto answered = std::make_shared<int>(0);
  auto count = [answered, onEnabled = std::move(onEnabled)](bool, element) {
    if (++*answered == 3 && onEnabled) onEnabled();
  };
  devtools_.call("Page.enable", {}, session, count);
  std::string quiet = R"({"source":)";
  appendJsonString(quiet, QUIET_PRINT_SCRIPT);
  quiet += '}';
  devtools_.call("Page.addScriptToEvaluateOnNewDocument", quiet, session);
  devtools_.call("Page.setInterceptFileChooserDialog", R"({"enabled":true})", session);
  devtools_.call("Page.setLifecycleEventsEnabled", R"({"enabled":true})", session, count);
  devtools_.call("Network.enable", NETWORK_ENABLE_PARAMS, session, count);
  devtools_.call("Runtime.enable", {}, session);
  devtools_.call("Log.enable", {}, session);
  devtools_.call("Target.setAutoAttach",
                 R"({"autoAttach":true,"waitForDebuggerOnStart":true,"flatten":true,)"
                 R"("filter":[{"type":"iframe"}]})",
                 session);
}

void Engine::setUpMainSession() {
  const std::string& s = mainSession_;
  // The browser exists from here on: the client hears of it before any of its
  // events.
  postToMain([this, targetId = targetId_] { deliverAfterCreated(targetId); });
  // The start URL is loaded once the page reports its events: its commit, statuses
  // and load are all seen.
  enableSessionDomains(s, [this] {
    if (!startNavigationPending_) return;
    startNavigationPending_ = false;
    if (startUrl_ == "about:blank") {
      adoptBlankDocument();
    } else {
      navigate(true, targetId_, startUrl_, true);
    }
  });
  // Tells of a renderer that died.
  devtools_.call("Inspector.enable", {}, s);
  devtools_.call("Runtime.runIfWaitingForDebugger", {}, s);
  if (closeWanted_) closeTarget();
}

void Engine::setUpFrameSession(const std::string& sessionId, const std::string& frameId) {
  sessionFrames_[sessionId] = frameId;
  frameSessions_[frameId] = sessionId;
  enableSessionDomains(sessionId);
  devtools_.call("Runtime.runIfWaitingForDebugger", {}, sessionId);
}

std::string Engine::sessionForFrame(bool isMain, const std::string& frameId) const {
  if (!isMain) {
    const auto it = frameSessions_.find(frameId);
    if (it != frameSessions_.end()) return it->second;
  }
  return mainSession_;
}

void Engine::closeBrowser() {
  if (closeRequested_ || beforeCloseDelivered_) return;
  closeRequested_ = true;
  devtools_.post([this] { closeTarget(); });
}

void Engine::closeTarget() {
  if (gonePosted_) return;
  if (devtools_.closed()) {
    browserGone(false);
    return;
  }
  if (mainSession_.empty()) {
    // Still being created: closed as soon as it exists.
    closeWanted_ = true;
    return;
  }
  closeWanted_ = false;
  closing_ = true;
  devtools_.call("Target.closeTarget", targetParams(targetId_), {}, [this](bool ok, element) {
    if (!ok) browserGone(false);
  });
  devtools_.after(CLOSE_TIMEOUT_MS, [this] { browserGone(false); });
}

void Engine::onClosed() {
  // Chromium has gone (ended, crashed or was killed). Unless the browser was being
  // closed, that is a failure the client hears of before the close.
  finishStartup(false);
  if (createRequested_) browserGone(!closing_);
}

void Engine::browserGone(bool failed) {
  if (gonePosted_) return;
  gonePosted_ = true;
  creating_ = false;
  postToMain([this, failed, frame = targetId_, url = mainFrameUrl_] {
    // A browser that never finished its creation still opens and closes for the
    // client, so that a host waiting for either can end in order.
    if (!afterCreatedDelivered_) deliverAfterCreated(std::string());
    if (failed) deliverLoadError(true, frame, netErrorCode("ERR_FAILED"), "ERR_FAILED", url);
    deliverBeforeClose();
  });
}

// A renderer that died leaves a page that will not change any more: the client hears
// of it as of a main-frame load that failed, so that it knows the page is gone, and
// what Chromium shows in its place is not painted. A new navigation brings a new
// renderer.
void Engine::popupGone(const std::string& session) {
  if (popupSessions_.erase(session) == 0) return;
  postToMain([this] { holdPaintsForPopup(false, 0); });
}

void Engine::deliverAfterCreated(const std::string& targetId) {
  if (afterCreatedDelivered_ || browser_ == nullptr) return;
  createdUs_ = monotonicMicros();
  afterCreatedDelivered_ = true;
  mainFrameId_ = targetId;
  if (cef_life_span_handler_t* handler = lifeSpanHandler()) {
    if (handler->on_after_created != nullptr)
      handler->on_after_created(handler, browserArgument(browser_));
    releaseRecord(handler);
  }
  deliverAudioStartError();
}

void Engine::deliverBeforeClose() {
  if (beforeCloseDelivered_ || browser_ == nullptr) return;
  beforeCloseDelivered_ = true;
  closeAudio();
  setBrowserValid(browser_, false);
  if (cef_life_span_handler_t* handler = lifeSpanHandler()) {
    if (handler->on_before_close != nullptr)
      handler->on_before_close(handler, browserArgument(browser_));
    releaseRecord(handler);
  }
}

void Engine::deliverPopup(const std::string& targetId, const std::string& session,
                          const std::string& openerFrameId, const WindowOpen& open) {
  const int popupId = nextPopupId_++;
  if (afterCreatedDelivered_ && !beforeCloseDelivered_) {
    if (cef_life_span_handler_t* handler = lifeSpanHandler()) {
      if (handler->on_before_popup != nullptr) {
        const bool fromMain = openerFrameId.empty() || openerFrameId == mainFrameId_;
        cef_frame_t* frame = newFrameRecord(browser_, fromMain, openerFrameId);
        LentString url(open.url);
        LentString name(open.name);
        // The popup's features are not reported by Chromium: the client sees none set.
        alignas(16) unsigned char features[64] = {};
        cef_window_info_t windowInfo = windowInfo_;
        cef_browser_settings_t settings = browserSettings_;
        cef_client_t* popupClient = client_;
        struct _cef_dictionary_value_t* extraInfo = nullptr;
        int noJavascriptAccess = 0;
        const int cancel = handler->on_before_popup(
            handler, browserArgument(browser_), frame, popupId, &url.value, &name.value,
            open.valid ? open.disposition : WOD_NEW_FOREGROUND_TAB, open.userGesture ? 1 : 0,
            reinterpret_cast<const cef_popup_features_t*>(features), &windowInfo, &popupClient,
            &settings, &extraInfo, &noJavascriptAccess);
        // References the client handed over for a popup browser are not needed.
        if (popupClient != nullptr && popupClient != client_) releaseRecord(popupClient);
        if (extraInfo != nullptr) releaseRecord(extraInfo);
        // This engine shows one browser only: a popup the client allows cannot be
        // created, which CEF reports like any popup creation that fails.
        if (cancel == 0 && handler->on_before_popup_aborted != nullptr) {
          handler->on_before_popup_aborted(handler, browserArgument(browser_), popupId);
        }
      }
      releaseRecord(handler);
    }
  }
  // The opener's window.open returns only once the popup runs; with its requests
  // stopped it can run into nothing before it is closed.
  devtools_.post([this, targetId, session] {
    devtools_.call("Runtime.runIfWaitingForDebugger", {}, session);
    devtools_.call("Target.closeTarget", targetParams(targetId));
  });
}

}  // namespace tv::chromium
