#include "engine.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cef_records.h"
#include "chromium_process.h"
#include "console_text.h"
#include "devtools_client.h"
#include "frame_pipeline.h"
#include "launch_options.h"
#include "net_errors.h"
#include "text.h"

namespace tv::chromium {

namespace {

using simdjson::dom::element;

// Chromium answers its first command within about half a second; a Chromium that
// has not answered after this long is taken as one that will not start.
constexpr auto STARTUP_TIMEOUT = std::chrono::seconds(10);
// How long an orderly Chromium exit may take at shutdown before it is killed.
constexpr uint32_t EXIT_TIMEOUT_MS = 5000;
// A close that Chromium never confirms still ends in on_before_close after this.
constexpr int64_t CLOSE_TIMEOUT_MS = 5000;
// The first document of a new target (about:blank) normally loads at once; should
// its load event not come, the start URL is loaded after this anyway.
constexpr int64_t INITIAL_LOAD_TIMEOUT_MS = 3000;
// Views larger than this on either side are refused.
constexpr int MAX_VIEW_SIDE = 8192;
// Bookkeeping of loads is bounded: entries of loads that never finish are dropped.
constexpr size_t MAX_TRACKED_LOADS = 256;
// The object group that script results are kept in until released.
constexpr char SCRIPT_OBJECT_GROUP[] = "tv-cef-script";
// Selects the screencast's image format. JPEG costs Chromium and us a fraction of
// PNG's time per frame, which on a small machine is worth more frames and less delay
// than exact colours; "png" gives exact colours.
constexpr char FRAME_FORMAT_VARIABLE[] = "TV_CEF_FRAME_FORMAT";
constexpr int JPEG_QUALITY = 85;
// When set, the engine prints its frame counts to standard error at shutdown.
constexpr char STATS_VARIABLE[] = "TV_CEF_STATS";
// When set, every protocol message is copied (shortened) to the file it names.
constexpr char PROTOCOL_LOG_VARIABLE[] = "TV_CEF_PROTOCOL_LOG";
constexpr size_t MAX_DELAY_SAMPLES = 100'000;
// Network events are wanted for statuses and errors only: Chromium is told to keep no
// response bodies for the protocol, which over hours of streaming would add up.
constexpr char NETWORK_ENABLE_PARAMS[] =
    R"({"maxTotalBufferSize":0,"maxResourceBufferSize":0,"maxPostDataSize":0})";

// CEF's window open dispositions that a popup can have here.
constexpr int WOD_NEW_FOREGROUND_TAB = 3;
constexpr int WOD_NEW_POPUP = 5;

std::string_view getString(element e, const char* key) {
  std::string_view value;
  if (e[key].get(value) != simdjson::SUCCESS) return {};
  return value;
}

int64_t getInt(element e, const char* key, int64_t fallback = 0) {
  int64_t value;
  if (e[key].get(value) == simdjson::SUCCESS) return value;
  double real;
  if (e[key].get(real) == simdjson::SUCCESS) return static_cast<int64_t>(real);
  return fallback;
}

bool getBool(element e, const char* key) {
  bool value = false;
  return e[key].get(value) == simdjson::SUCCESS && value;
}

element getObject(element e, const char* key) {
  element value;
  if (e[key].get(value) != simdjson::SUCCESS) return {};
  return value;
}

bool hasKey(element e, const char* key) {
  element value;
  return e[key].get(value) == simdjson::SUCCESS;
}

std::string toUtf8(const cef_string_t& text) {
  if (text.str == nullptr) return {};
  return utf16ToUtf8(text.str, text.length);
}

// A cef_string_t that points at our own text for the length of one callback.
struct LentString {
  explicit LentString(const std::string& utf8) : text(utf8ToUtf16(utf8)) {
    value.str = text.data();
    value.length = text.size();
    value.dtor = nullptr;
  }
  std::u16string text;
  cef_string_t value{};
};

double wallClockSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string makePrivateProfileDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
  std::string pattern = base + "/tv-cef-profile-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

void removeTree(const std::string& path) {
  if (path.empty()) return;
  ::nftw(
      path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); },
      16, FTW_DEPTH | FTW_PHYS);
}

bool isBlankUrl(std::string_view url) { return url.empty() || url == "about:blank"; }

cef_render_handler_t* renderHandlerOf(cef_client_t* client) {
  if (client == nullptr || client->get_render_handler == nullptr) return nullptr;
  return client->get_render_handler(client);
}

std::string targetParams(const std::string& targetId) {
  std::string params = R"({"targetId":)";
  appendJsonString(params, targetId);
  params += '}';
  return params;
}

struct AttachInfo {
  std::string sessionId;
  std::string targetId;
  std::string type;
  std::string openerId;
  std::string openerFrameId;
  bool waiting = false;
};

struct DocumentRequest {
  std::string frameId;
  std::string loaderId;
  std::string url;
};

struct WindowOpen {
  std::string url;
  std::string name;
  int disposition = WOD_NEW_FOREGROUND_TAB;
  bool userGesture = false;
  bool valid = false;
};

template <typename Map>
void bound(Map& map) {
  if (map.size() > MAX_TRACKED_LOADS) map.erase(map.begin());
}

}  // namespace

class Engine {
 public:
  bool initialize(const cef_main_args_t* args, const cef_settings_t* settings, cef_app_t* app);
  int createBrowser(const cef_window_info_t* windowInfo, cef_client_t* client,
                    const cef_string_t* url, const cef_browser_settings_t* settings);
  void doWork();
  // Ends Chromium (waiting up to `exitTimeoutMs` for it to quit by itself) and
  // releases everything. Also cleans up after a failed initialize().
  void shutdown(uint32_t exitTimeoutMs);

  void loadUrl(bool isMain, const std::string& frameId, std::string url);
  void executeJavaScript(bool isMain, const std::string& frameId, std::string code,
                         std::string scriptUrl, int startLine);
  void reload(bool ignoreCache);
  void stopLoad();
  void closeBrowser();
  bool isLoading() const { return loading_.load(); }
  int frameRate() const { return effectiveFrameRate(frameRate_); }
  void setFrameRate(int framesPerSecond);
  const std::string& mainFrameId() const { return mainFrameId_; }
  cef_client_t* client() const { return client_; }
  bool dispatching() const { return dispatching_; }
  // Why initialize() failed, when the settings allow a word about it.
  void reportStartupFailure() const {
    if (logFailures_ && !startupError_.empty()) {
      std::fprintf(stderr, "cef_initialize: %s\n", startupError_.c_str());
    }
  }

 private:
  // ---- main thread ----
  void postToMain(std::function<void()> event);
  void printStatistics();
  void deliverAfterCreated(const std::string& targetId);
  void deliverBeforeClose();
  void deliverLoadEnd(bool isMain, const std::string& frameId, int status);
  void deliverLoadError(bool isMain, const std::string& frameId, int code, const std::string& text,
                        const std::string& url);
  void deliverConsole(cef_log_severity_t level, const std::string& text, const std::string& source,
                      int line);
  void deliverPopup(const std::string& targetId, const std::string& session,
                    const std::string& openerFrameId, const WindowOpen& open);
  void deliverPaint();
  cef_life_span_handler_t* lifeSpanHandler();
  cef_load_handler_t* loadHandler();
  cef_display_handler_t* displayHandler();
  cef_render_handler_t* renderHandler();

  // ---- DevTools I/O thread ----
  void finishStartup(bool ok);
  void onEvent(element message);
  void onClosed();
  void beginCreate(int width, int height, std::string startUrl);
  void handleAttach(const AttachInfo& info);
  void enableSessionDomains(const std::string& session);
  void setUpMainSession();
  void setUpFrameSession(const std::string& sessionId, const std::string& frameId);
  void onSessionEvent(const std::string& session, std::string_view method, element params);
  void onFrameLoaded(std::string_view frameId, std::string_view loaderId);
  void finishInitialLoad();
  void restartScreencast();
  void acknowledgeFrame(int64_t screencastSession);
  void navigate(bool isMain, const std::string& frameId, const std::string& url);
  void evaluate(bool isMain, const std::string& frameId, const std::string& code,
                const std::string& scriptUrl, int startLine);
  void reportLoadError(const std::string& frameId, const std::string& loaderId,
                       std::string_view errorText, const std::string& url);
  void reportConsoleApi(element params);
  void reportException(element params);
  void reportLogEntry(element params);
  void closeTarget();
  void browserGone();
  std::string sessionForFrame(bool isMain, const std::string& frameId) const;
  bool isMainFrame(std::string_view frameId) const { return frameId == targetId_; }

  // Shared between threads.
  ChromiumProcess process_;
  DevToolsClient devtools_;
  FramePipeline frames_;
  std::mutex queueMutex_;
  std::vector<std::function<void()>> queue_;
  std::atomic<bool> loading_{false};
  std::atomic<bool> createRequested_{false};
  std::mutex startupMutex_;
  std::condition_variable startupCv_;
  int startupState_ = 0;  // 0 waiting, 1 answered, -1 failed

  // Main thread.
  BrowserRecord* browser_ = nullptr;
  cef_client_t* client_ = nullptr;
  FramePacer pacer_{DEFAULT_FRAME_RATE};
  int frameRate_ = DEFAULT_FRAME_RATE;
  int viewWidth_ = 0;
  int viewHeight_ = 0;
  bool afterCreatedDelivered_ = false;
  bool beforeCloseDelivered_ = false;
  bool closeRequested_ = false;
  bool dispatching_ = false;
  int nextPopupId_ = 1;
  uint64_t paintsDelivered_ = 0;
  std::vector<float> paintDelaysMs_;  // capture to on_paint, for the statistics
  std::string mainFrameId_;
  std::string profileToRemove_;
  std::string startupError_;
  bool logFailures_ = true;
  cef_window_info_t windowInfo_{};
  cef_browser_settings_t browserSettings_{};

  // DevTools I/O thread.
  std::string frameFormat_ = "jpeg";
  int width_ = 0;
  int height_ = 0;
  std::string startUrl_;
  bool creating_ = false;
  bool suppressInitialLoad_ = false;
  bool startNavigationPending_ = false;
  bool awaitingInitialLoad_ = false;
  bool closeWanted_ = false;
  bool gonePosted_ = false;
  std::string targetId_;
  std::string mainSession_;
  std::vector<AttachInfo> stashedAttaches_;
  std::unordered_map<std::string, std::string> sessionFrames_;  // iframe session -> frame
  std::unordered_map<std::string, std::string> frameSessions_;  // frame -> iframe session
  std::unordered_map<std::string, std::unordered_map<std::string, int64_t>> contexts_;
  std::unordered_map<std::string, DocumentRequest> documentRequests_;  // by request id
  std::unordered_map<std::string, int> documentStatus_;                // by loader id
  std::unordered_set<std::string> reportedLoaders_;
  std::unordered_map<std::string, std::string> lastLoadedLoader_;  // frame -> loader
  WindowOpen lastWindowOpen_;
};

namespace {

Engine* gEngine = nullptr;
// CEF cannot be initialised again after it was shut down, and neither can we.
bool gShutDown = false;
// Set when cef_shutdown is called from inside a callback: the engine is deleted once
// the dispatch that made the callback has unwound.
Engine* gRetiredEngine = nullptr;

}  // namespace

// ==== Start-up and shutdown ============================================================

bool Engine::initialize(const cef_main_args_t* args, const cef_settings_t* settings,
                        cef_app_t* app) {
  logFailures_ = settings->log_severity != LOGSEVERITY_DISABLE;
  LaunchSettings launch;
  launch.locale = toUtf8(settings->locale);
  launch.acceptLanguages = toUtf8(settings->accept_language_list);
  launch.noSandbox = settings->no_sandbox != 0;
  launch.logSeverity = settings->log_severity;
  launch.userDataDir = toUtf8(settings->cache_path);
  if (launch.userDataDir.empty()) {
    // Without a cache path CEF keeps no profile on disk; a private folder that goes
    // away at shutdown is the nearest Chromium has.
    profileToRemove_ = makePrivateProfileDirectory();
    if (profileToRemove_.empty()) {
      startupError_ = "cannot make a private profile folder";
      return false;
    }
    launch.userDataDir = profileToRemove_;
  }

  // The application sees a command line made from the process's own arguments, as
  // in CEF; only what it appends is passed on, so that the host's own options never
  // become Chromium switches.
  cef_command_line_t* commandLine =
      newCommandLine(args != nullptr ? args->argc : 0, args != nullptr ? args->argv : nullptr);
  if (app != nullptr && app->on_before_command_line_processing != nullptr) {
    cef_string_t processType{};
    // The hook owns the reference it is handed; the engine keeps its own to read the
    // switches afterwards.
    commandLine->base.add_ref(&commandLine->base);
    app->on_before_command_line_processing(app, &processType, commandLine);
  }
  launch.appSwitches = appendedSwitches(commandLine);
  releaseRecord(commandLine);

  std::string& error = startupError_;
  const std::string binary =
      chooseChromiumBinary(std::getenv(CHROMIUM_BINARY_VARIABLE), isExecutableFile, &error);
  if (binary.empty()) return false;
  std::string logPath;
  if (const char* path = std::getenv(CHROMIUM_LOG_VARIABLE); path != nullptr && path[0] != '\0') {
    logPath = path;
  } else {
    logPath = toUtf8(settings->log_file);
  }
  launch.logToStderr = !logPath.empty();
  if (const char* format = std::getenv(FRAME_FORMAT_VARIABLE);
      format != nullptr && std::string_view(format) == "png") {
    frameFormat_ = "png";
  }

  if (!process_.start(binary, chromiumArguments(launch), logPath, &error)) return false;
  if (const char* path = std::getenv(PROTOCOL_LOG_VARIABLE); path != nullptr)
    devtools_.traceTo(path);
  if (!devtools_.start(
          process_.pipeFd(), [this](element message) { onEvent(message); },
          [this] { onClosed(); })) {
    error = "cannot start the DevTools reader";
    return false;
  }
  devtools_.post([this] {
    devtools_.call("Browser.getVersion", {}, {}, [this](bool ok, element) {
      if (!ok) {
        finishStartup(false);
        return;
      }
      // Every new page is held before it runs until we have set it up: our own
      // browser (so that no early event is missed) and popups (so that the client
      // can refuse them before they do anything).
      devtools_.call("Target.setAutoAttach",
                     R"({"autoAttach":true,"waitForDebuggerOnStart":true,"flatten":true,)"
                     R"("filter":[{"type":"page"}]})",
                     {}, [this](bool attached, element) { finishStartup(attached); });
    });
  });

  std::unique_lock lock(startupMutex_);
  startupCv_.wait_for(lock, STARTUP_TIMEOUT, [this] { return startupState_ != 0; });
  if (startupState_ == 0) error = binary + " did not answer within 10 s";
  if (startupState_ == -1) error = binary + " ended or refused before it answered";
  return startupState_ == 1;
}

void Engine::finishStartup(bool ok) {
  {
    std::lock_guard lock(startupMutex_);
    if (startupState_ == 0) startupState_ = ok ? 1 : -1;
  }
  startupCv_.notify_all();
}

void Engine::printStatistics() {
  const FramePipeline::Stats frames = frames_.stats();
  const uint64_t decodes = frames.decoded + frames.decodeFailures;
  std::fprintf(stderr,
               "tv-cef: frames received %llu, replaced before decoding %llu, decoded %llu "
               "(%.2f ms each), failed %llu, painted %llu\n",
               static_cast<unsigned long long>(frames.submitted),
               static_cast<unsigned long long>(frames.replacedBeforeDecode),
               static_cast<unsigned long long>(frames.decoded),
               decodes > 0 ? double(frames.decodeMicros) / 1000.0 / double(decodes) : 0.0,
               static_cast<unsigned long long>(frames.decodeFailures),
               static_cast<unsigned long long>(paintsDelivered_));
  if (!paintDelaysMs_.empty()) {
    std::vector<float> delays = paintDelaysMs_;
    std::sort(delays.begin(), delays.end());
    auto at = [&](double q) { return delays[size_t(q * double(delays.size() - 1))]; };
    std::fprintf(stderr, "tv-cef: capture to on_paint p50 %.1f ms, p95 %.1f ms, max %.1f ms\n",
                 double(at(0.5)), double(at(0.95)), double(delays.back()));
  }
}

void Engine::shutdown(uint32_t exitTimeoutMs) {
  if (const char* stats = std::getenv(STATS_VARIABLE); stats != nullptr && stats[0] != '\0') {
    printStatistics();
  }
  if (!devtools_.closed()) {
    devtools_.post([this] { devtools_.call("Browser.close"); });
  }
  process_.stop(exitTimeoutMs);
  devtools_.stop();
  frames_.stop();
  {
    std::lock_guard lock(queueMutex_);
    queue_.clear();
  }
  if (browser_ != nullptr) {
    setBrowserValid(browser_, false);
    release(browser_);
    browser_ = nullptr;
  }
  if (client_ != nullptr) {
    releaseRecord(client_);
    client_ = nullptr;
  }
  removeTree(profileToRemove_);
  profileToRemove_.clear();
}

// ==== Browser creation ==================================================================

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
  if (rect.width <= 0 || rect.height <= 0 || rect.width > MAX_VIEW_SIDE ||
      rect.height > MAX_VIEW_SIDE) {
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
  setFrameRate(settings != nullptr ? settings->windowless_frame_rate : 0);

  frames_.start(viewWidth_, viewHeight_);
  createRequested_ = true;
  std::string startUrl = url != nullptr ? toUtf8(*url) : std::string();
  devtools_.post([this, w = viewWidth_, h = viewHeight_, startUrl = std::move(startUrl)] {
    beginCreate(w, h, startUrl);
  });
  return 1;
}

void Engine::setFrameRate(int framesPerSecond) {
  frameRate_ = framesPerSecond;
  pacer_.setRate(framesPerSecond);
}

void Engine::beginCreate(int width, int height, std::string startUrl) {
  width_ = width;
  height_ = height;
  startUrl_ = std::move(startUrl);
  suppressInitialLoad_ = !isBlankUrl(startUrl_);
  startNavigationPending_ = suppressInitialLoad_;
  if (devtools_.closed()) {
    browserGone();
    return;
  }
  creating_ = true;
  // The target starts blank and is set up before it loads anything; the start URL
  // follows once its first document is in.
  std::string params = R"({"url":"about:blank","newWindow":true,"width":)" + std::to_string(width) +
                       R"(,"height":)" + std::to_string(height) + "}";
  devtools_.call("Target.createTarget", params, {}, [this](bool ok, element body) {
    creating_ = false;
    if (!ok) {
      browserGone();
      return;
    }
    targetId_ = std::string(getString(body, "targetId"));
    std::vector<AttachInfo> stashed;
    stashed.swap(stashedAttaches_);
    for (const AttachInfo& info : stashed) handleAttach(info);
  });
}

void Engine::handleAttach(const AttachInfo& info) {
  if (info.type == "page") {
    // Our own target may attach before createTarget has told us its id.
    if (creating_ && targetId_.empty()) {
      stashedAttaches_.push_back(info);
      return;
    }
    if (!targetId_.empty() && info.targetId == targetId_) {
      mainSession_ = info.sessionId;
      setUpMainSession();
      return;
    }
    // Once our page exists, only it can bring new pages about (window.open, a link
    // with a target), with or without an opener to show for it.
    if (!mainSession_.empty() && !gonePosted_) {
      // The popup is held before it runs. Its requests are stopped for good, so that
      // it loads nothing while the client decides and while it is being closed.
      devtools_.call("Fetch.enable", R"({"patterns":[{"urlPattern":"*"}]})", info.sessionId);
      WindowOpen open = lastWindowOpen_;
      lastWindowOpen_ = WindowOpen{};
      postToMain([this, targetId = info.targetId, session = info.sessionId,
                  opener = info.openerFrameId,
                  open] { deliverPopup(targetId, session, opener, open); });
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

// The events every page or frame session reports, and the hold on its own
// sub-frames until they are set up the same way.
void Engine::enableSessionDomains(const std::string& session) {
  devtools_.call("Page.enable", {}, session);
  devtools_.call("Page.setLifecycleEventsEnabled", R"({"enabled":true})", session);
  devtools_.call("Network.enable", NETWORK_ENABLE_PARAMS, session);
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
  // events, which cannot start before the target runs.
  postToMain([this, targetId = targetId_] { deliverAfterCreated(targetId); });
  enableSessionDomains(s);
  devtools_.call("Emulation.setDeviceMetricsOverride",
                 R"({"width":)" + std::to_string(width_) + R"(,"height":)" +
                     std::to_string(height_) + R"(,"deviceScaleFactor":1,"mobile":false})",
                 s);
  restartScreencast();
  awaitingInitialLoad_ = true;
  devtools_.call("Runtime.runIfWaitingForDebugger", {}, s);
  devtools_.after(INITIAL_LOAD_TIMEOUT_MS, [this] {
    if (awaitingInitialLoad_) finishInitialLoad();
  });
  if (closeWanted_) closeTarget();
}

void Engine::setUpFrameSession(const std::string& sessionId, const std::string& frameId) {
  sessionFrames_[sessionId] = frameId;
  frameSessions_[frameId] = sessionId;
  enableSessionDomains(sessionId);
  devtools_.call("Runtime.runIfWaitingForDebugger", {}, sessionId);
}

void Engine::restartScreencast() {
  if (mainSession_.empty()) return;
  // A new renderer (after a cross-process navigation) starts without the
  // screencast; asking again is harmless when it still runs.
  devtools_.call("Page.bringToFront", {}, mainSession_);
  std::string params = R"({"format":")" + frameFormat_ + "\"";
  if (frameFormat_ == "jpeg") params += R"(,"quality":)" + std::to_string(JPEG_QUALITY);
  params += R"(,"maxWidth":)" + std::to_string(width_) + R"(,"maxHeight":)" +
            std::to_string(height_) + R"(,"everyNthFrame":1})";
  devtools_.call("Page.startScreencast", params, mainSession_);
}

// ==== Events from Chromium ================================================================

void Engine::onEvent(element message) {
  const std::string_view method = getString(message, "method");
  const element params = getObject(message, "params");
  if (method == "Target.attachedToTarget") {
    const element target = getObject(params, "targetInfo");
    AttachInfo info;
    info.sessionId = getString(params, "sessionId");
    info.waiting = getBool(params, "waitingForDebugger");
    info.targetId = getString(target, "targetId");
    info.type = getString(target, "type");
    info.openerId = getString(target, "openerId");
    info.openerFrameId = getString(target, "openerFrameId");
    handleAttach(info);
    return;
  }
  if (method == "Target.detachedFromTarget") {
    const std::string session(getString(params, "sessionId"));
    if (!session.empty() && session == mainSession_) {
      browserGone();
      return;
    }
    const auto it = sessionFrames_.find(session);
    if (it != sessionFrames_.end()) {
      frameSessions_.erase(it->second);
      sessionFrames_.erase(it);
      contexts_.erase(session);
    }
    return;
  }
  const std::string_view session = getString(message, "sessionId");
  if (session.empty()) return;
  const std::string sessionId(session);
  if (sessionId == mainSession_ || sessionFrames_.count(sessionId) != 0) {
    onSessionEvent(sessionId, method, params);
  }
}

void Engine::onSessionEvent(const std::string& session, std::string_view method, element params) {
  if (method == "Page.screencastFrame") {
    if (session != mainSession_) return;
    const std::string_view data = getString(params, "data");
    double captured = 0;
    if (getObject(params, "metadata")["timestamp"].get(captured) != simdjson::SUCCESS) captured = 0;
    if (!data.empty()) frames_.submit(std::string(data), captured);
    acknowledgeFrame(getInt(params, "sessionId"));
    return;
  }
  if (method == "Page.lifecycleEvent") {
    if (getString(params, "name") == "load") {
      onFrameLoaded(getString(params, "frameId"), getString(params, "loaderId"));
    }
    return;
  }
  if (method == "Page.frameNavigated") {
    const element frame = getObject(params, "frame");
    if (isMainFrame(getString(frame, "id"))) restartScreencast();
    return;
  }
  if (method == "Page.frameDetached") {
    // A frame that is gone for good (not one moving to a process of its own).
    if (getString(params, "reason") != "swap") {
      lastLoadedLoader_.erase(std::string(getString(params, "frameId")));
    }
    return;
  }
  if (method == "Page.frameStartedLoading" || method == "Page.frameStoppedLoading") {
    if (isMainFrame(getString(params, "frameId"))) {
      loading_ = method == "Page.frameStartedLoading";
    }
    return;
  }
  if (method == "Page.windowOpen") {
    WindowOpen open;
    open.url = getString(params, "url");
    open.name = getString(params, "windowName");
    open.userGesture = getBool(params, "userGesture");
    simdjson::dom::array features;
    if (params["windowFeatures"].get(features) == simdjson::SUCCESS) {
      for (element feature : features) {
        std::string_view text;
        if (feature.get(text) != simdjson::SUCCESS) continue;
        if (text.rfind("width=", 0) == 0 || text.rfind("height=", 0) == 0 ||
            text.rfind("left=", 0) == 0 || text.rfind("top=", 0) == 0 || text == "popup") {
          open.disposition = WOD_NEW_POPUP;
        }
      }
    }
    open.valid = true;
    lastWindowOpen_ = open;
    return;
  }
  if (method == "Network.requestWillBeSent") {
    if (getString(params, "type") != "Document") return;
    DocumentRequest request;
    request.frameId = getString(params, "frameId");
    request.loaderId = getString(params, "loaderId");
    request.url = getString(getObject(params, "request"), "url");
    documentRequests_[std::string(getString(params, "requestId"))] = std::move(request);
    bound(documentRequests_);
    return;
  }
  if (method == "Network.responseReceived") {
    if (getString(params, "type") != "Document") return;
    const element response = getObject(params, "response");
    // Only HTTP has a status: data:, about: and file: documents load with 0, as in CEF.
    if (!isHttpUrl(getString(response, "url"))) return;
    documentStatus_[std::string(getString(params, "loaderId"))] =
        static_cast<int>(getInt(response, "status"));
    bound(documentStatus_);
    return;
  }
  if (method == "Network.loadingFinished") {
    documentRequests_.erase(std::string(getString(params, "requestId")));
    return;
  }
  if (method == "Network.loadingFailed") {
    const auto it = documentRequests_.find(std::string(getString(params, "requestId")));
    if (it == documentRequests_.end()) return;
    const DocumentRequest request = std::move(it->second);
    documentRequests_.erase(it);
    reportLoadError(request.frameId, request.loaderId, getString(params, "errorText"), request.url);
    return;
  }
  if (method == "Runtime.consoleAPICalled") {
    reportConsoleApi(params);
    return;
  }
  if (method == "Runtime.exceptionThrown") {
    reportException(params);
    return;
  }
  if (method == "Log.entryAdded") {
    reportLogEntry(params);
    return;
  }
  if (method == "Runtime.executionContextCreated") {
    const element context = getObject(params, "context");
    const element aux = getObject(context, "auxData");
    if (getBool(aux, "isDefault")) {
      contexts_[session][std::string(getString(aux, "frameId"))] = getInt(context, "id");
    }
    return;
  }
  if (method == "Runtime.executionContextDestroyed") {
    const int64_t id = getInt(params, "executionContextId");
    auto& contexts = contexts_[session];
    for (auto it = contexts.begin(); it != contexts.end();) {
      it = it->second == id ? contexts.erase(it) : std::next(it);
    }
    return;
  }
  if (method == "Runtime.executionContextsCleared") {
    contexts_.erase(session);
    return;
  }
}

void Engine::onFrameLoaded(std::string_view frameId, std::string_view loaderId) {
  const std::string frame(frameId);
  const std::string loader(loaderId);
  // Enabling lifecycle events may repeat the current document's; one load end each.
  auto& last = lastLoadedLoader_[frame];
  if (!loader.empty() && last == loader) return;
  last = loader;
  bound(lastLoadedLoader_);

  int status = 0;
  if (const auto it = documentStatus_.find(loader); it != documentStatus_.end()) {
    status = it->second;
    documentStatus_.erase(it);
  }
  const bool isMain = isMainFrame(frameId);
  if (isMain) {
    restartScreencast();
    if (awaitingInitialLoad_) {
      finishInitialLoad();
      // A browser created for another URL reports only that URL's load.
      if (suppressInitialLoad_) return;
    }
  }
  postToMain([this, isMain, frame, status] { deliverLoadEnd(isMain, frame, status); });
}

void Engine::finishInitialLoad() {
  awaitingInitialLoad_ = false;
  if (startNavigationPending_) {
    startNavigationPending_ = false;
    navigate(true, targetId_, startUrl_);
  }
}

void Engine::acknowledgeFrame(int64_t screencastSession) {
  // Every frame is acknowledged at once, whatever the paint rate: Chromium then sends
  // frames as fast as the page changes, and the frame painted is the newest there is.
  // Frames that are not painted are not decoded either (see FramePipeline).
  devtools_.call("Page.screencastFrameAck",
                 R"({"sessionId":)" + std::to_string(screencastSession) + "}", mainSession_);
}

void Engine::reportLoadError(const std::string& frameId, const std::string& loaderId,
                             std::string_view errorText, const std::string& url) {
  // A failed navigation is reported by its request and by the navigate answer;
  // the client hears of it once.
  if (!loaderId.empty()) {
    if (!reportedLoaders_.insert(loaderId).second) return;
    if (reportedLoaders_.size() > MAX_TRACKED_LOADS)
      reportedLoaders_.erase(reportedLoaders_.begin());
  }
  const int code = netErrorCode(errorText);
  std::string text(withoutNetPrefix(errorText));
  if (text.empty()) text = "ERR_FAILED";
  const bool isMain = isMainFrame(frameId);
  postToMain([this, isMain, frameId, code, text = std::move(text), url] {
    deliverLoadError(isMain, frameId, code, text, url);
  });
}

void Engine::reportConsoleApi(element params) {
  std::vector<ConsoleArgument> args;
  simdjson::dom::array list;
  if (params["args"].get(list) == simdjson::SUCCESS) {
    for (element arg : list) {
      ConsoleArgument a;
      a.type = getString(arg, "type");
      a.subtype = getString(arg, "subtype");
      a.description = getString(arg, "description");
      a.unserializableValue = getString(arg, "unserializableValue");
      element value;
      if (arg["value"].get(value) == simdjson::SUCCESS) {
        a.hasValue = true;
        std::string_view text;
        if (value.get(text) == simdjson::SUCCESS) {
          a.value = text;
        } else {
          a.value = simdjson::to_string(value);
        }
      }
      args.push_back(std::move(a));
    }
  }
  std::string source;
  int line = 0;
  simdjson::dom::array frames;
  if (getObject(params, "stackTrace")["callFrames"].get(frames) == simdjson::SUCCESS &&
      frames.size() > 0) {
    const element top = frames.at(0).value_unsafe();
    source = getString(top, "url");
    line = static_cast<int>(getInt(top, "lineNumber")) + 1;
  }
  const cef_log_severity_t level = consoleApiSeverity(getString(params, "type"));
  postToMain([this, level, text = consoleMessageText(args), source = std::move(source), line] {
    deliverConsole(level, text, source, line);
  });
}

void Engine::reportException(element params) {
  const element details = getObject(params, "exceptionDetails");
  std::string text = uncaughtExceptionText(
      getString(details, "text"), getString(getObject(details, "exception"), "description"));
  std::string source(getString(details, "url"));
  const int line = static_cast<int>(getInt(details, "lineNumber")) + 1;
  postToMain([this, text = std::move(text), source = std::move(source), line] {
    deliverConsole(LOGSEVERITY_ERROR, text, source, line);
  });
}

void Engine::reportLogEntry(element params) {
  const element entry = getObject(params, "entry");
  const cef_log_severity_t level = logEntrySeverity(getString(entry, "level"));
  std::string text(getString(entry, "text"));
  std::string source(getString(entry, "url"));
  const int line =
      hasKey(entry, "lineNumber") ? static_cast<int>(getInt(entry, "lineNumber")) + 1 : 0;
  postToMain([this, level, text = std::move(text), source = std::move(source), line] {
    deliverConsole(level, text, source, line);
  });
}

void Engine::onClosed() {
  // Chromium has gone (ended, crashed or was killed).
  finishStartup(false);
  if (createRequested_) browserGone();
}

void Engine::browserGone() {
  if (gonePosted_) return;
  gonePosted_ = true;
  awaitingInitialLoad_ = false;
  postToMain([this] {
    // A browser that never finished its creation still opens and closes for the
    // client, so that a host waiting for either can end in order.
    if (!afterCreatedDelivered_) deliverAfterCreated(std::string());
    deliverBeforeClose();
  });
}

// ==== Requests from the client ============================================================

std::string Engine::sessionForFrame(bool isMain, const std::string& frameId) const {
  if (!isMain) {
    const auto it = frameSessions_.find(frameId);
    if (it != frameSessions_.end()) return it->second;
  }
  return mainSession_;
}

void Engine::loadUrl(bool isMain, const std::string& frameId, std::string url) {
  devtools_.post([this, isMain, frameId, url = std::move(url)] {
    if (isMain) {
      // The client's own navigation replaces the start URL if that is still due.
      startNavigationPending_ = false;
    }
    navigate(isMain, isMain ? targetId_ : frameId, url);
  });
}

void Engine::navigate(bool isMain, const std::string& frameId, const std::string& url) {
  const std::string session = sessionForFrame(isMain, frameId);
  if (session.empty() || gonePosted_) return;
  std::string params = R"({"url":)";
  appendJsonString(params, url);
  // A frame with a session of its own is that session's main frame.
  if (!isMain && frameSessions_.count(frameId) == 0) {
    params += R"(,"frameId":)";
    appendJsonString(params, frameId);
  }
  params += '}';
  devtools_.call("Page.navigate", params, session, [this, frameId, url](bool ok, element body) {
    if (!ok) {
      // Chromium refuses a URL it cannot parse before any load starts.
      const bool invalid = getString(body, "message").find("invalid URL") != std::string::npos;
      reportLoadError(frameId, {}, invalid ? "ERR_INVALID_URL" : "ERR_FAILED", url);
      return;
    }
    const std::string_view errorText = getString(body, "errorText");
    if (!errorText.empty()) {
      reportLoadError(frameId, std::string(getString(body, "loaderId")), errorText, url);
    }
  });
}

void Engine::executeJavaScript(bool isMain, const std::string& frameId, std::string code,
                               std::string scriptUrl, int startLine) {
  devtools_.post([this, isMain, frameId, code = std::move(code), scriptUrl = std::move(scriptUrl),
                  startLine] { evaluate(isMain, frameId, code, scriptUrl, startLine); });
}

void Engine::evaluate(bool isMain, const std::string& frameId, const std::string& code,
                      const std::string& scriptUrl, int startLine) {
  const std::string session = sessionForFrame(isMain, frameId);
  if (session.empty() || gonePosted_) return;
  std::string expression = code;
  // Names the script in error messages, as CEF's script URL does. A URL with a line
  // break would end the comment early, so such a URL is left out.
  if (!scriptUrl.empty() && scriptUrl.find_first_of("\r\n\u2028\u2029") == std::string::npos) {
    expression += "\n//# sourceURL=" + scriptUrl;
  }
  std::string params = R"({"expression":)";
  appendJsonString(params, expression);
  params += R"(,"objectGroup":)";
  appendJsonString(params, SCRIPT_OBJECT_GROUP);
  if (!isMain && frameSessions_.count(frameId) == 0) {
    // A sub-frame in the main frame's process runs in its own default context.
    const auto contexts = contexts_.find(session);
    if (contexts == contexts_.end()) return;
    const auto context = contexts->second.find(frameId);
    if (context == contexts->second.end()) return;
    params += R"(,"contextId":)" + std::to_string(context->second);
  }
  params += '}';
  devtools_.call(
      "Runtime.evaluate", params, session,
      [this, session, scriptUrl, startLine](bool ok, element body) {
        // The script's value is not wanted; what it left behind in the page is let go.
        devtools_.call("Runtime.releaseObjectGroup",
                       std::string(R"({"objectGroup":")") + SCRIPT_OBJECT_GROUP + "\"}", session);
        if (!ok || !hasKey(body, "exceptionDetails")) return;
        const element details = getObject(body, "exceptionDetails");
        std::string text = uncaughtExceptionText(
            getString(details, "text"), getString(getObject(details, "exception"), "description"));
        const int line = std::max(startLine, 1) + static_cast<int>(getInt(details, "lineNumber"));
        postToMain([this, text = std::move(text), source = scriptUrl, line] {
          deliverConsole(LOGSEVERITY_ERROR, text, source, line);
        });
      });
}

void Engine::reload(bool ignoreCache) {
  devtools_.post([this, ignoreCache] {
    if (mainSession_.empty() || gonePosted_) return;
    devtools_.call("Page.reload", ignoreCache ? R"({"ignoreCache":true})" : "{}", mainSession_);
  });
}

void Engine::stopLoad() {
  devtools_.post([this] {
    if (mainSession_.empty() || gonePosted_) return;
    devtools_.call("Page.stopLoading", {}, mainSession_);
  });
}

void Engine::closeBrowser() {
  if (closeRequested_ || beforeCloseDelivered_) return;
  closeRequested_ = true;
  devtools_.post([this] { closeTarget(); });
}

void Engine::closeTarget() {
  if (gonePosted_) return;
  if (devtools_.closed()) {
    browserGone();
    return;
  }
  if (mainSession_.empty()) {
    // Still being created: closed as soon as it exists.
    closeWanted_ = true;
    return;
  }
  closeWanted_ = false;
  devtools_.call("Target.closeTarget", targetParams(targetId_), {}, [this](bool ok, element) {
    if (!ok) browserGone();
  });
  devtools_.after(CLOSE_TIMEOUT_MS, [this] { browserGone(); });
}

// ==== Delivery on the main thread ===========================================================

void Engine::postToMain(std::function<void()> event) {
  std::lock_guard lock(queueMutex_);
  queue_.push_back(std::move(event));
}

void Engine::doWork() {
  std::vector<std::function<void()>> events;
  {
    std::lock_guard lock(queueMutex_);
    events.swap(queue_);
  }
  dispatching_ = true;
  for (auto& event : events) {
    event();
    if (gEngine != this) break;  // the client shut the engine down from a callback
  }
  if (gEngine == this && afterCreatedDelivered_ && !beforeCloseDelivered_) deliverPaint();
  dispatching_ = false;
}

cef_life_span_handler_t* Engine::lifeSpanHandler() {
  if (client_ == nullptr || client_->get_life_span_handler == nullptr) return nullptr;
  return client_->get_life_span_handler(client_);
}
cef_load_handler_t* Engine::loadHandler() {
  if (client_ == nullptr || client_->get_load_handler == nullptr) return nullptr;
  return client_->get_load_handler(client_);
}
cef_display_handler_t* Engine::displayHandler() {
  if (client_ == nullptr || client_->get_display_handler == nullptr) return nullptr;
  return client_->get_display_handler(client_);
}
cef_render_handler_t* Engine::renderHandler() { return renderHandlerOf(client_); }

void Engine::deliverAfterCreated(const std::string& targetId) {
  if (afterCreatedDelivered_ || browser_ == nullptr) return;
  afterCreatedDelivered_ = true;
  mainFrameId_ = targetId;
  if (cef_life_span_handler_t* handler = lifeSpanHandler()) {
    if (handler->on_after_created != nullptr)
      handler->on_after_created(handler, browserArgument(browser_));
    releaseRecord(handler);
  }
}

void Engine::deliverBeforeClose() {
  if (beforeCloseDelivered_ || browser_ == nullptr) return;
  beforeCloseDelivered_ = true;
  setBrowserValid(browser_, false);
  if (cef_life_span_handler_t* handler = lifeSpanHandler()) {
    if (handler->on_before_close != nullptr)
      handler->on_before_close(handler, browserArgument(browser_));
    releaseRecord(handler);
  }
}

void Engine::deliverLoadEnd(bool isMain, const std::string& frameId, int status) {
  if (!afterCreatedDelivered_ || beforeCloseDelivered_) return;
  cef_load_handler_t* handler = loadHandler();
  if (handler == nullptr) return;
  if (handler->on_load_end != nullptr) {
    cef_frame_t* frame = newFrameRecord(browser_, isMain, frameId);
    handler->on_load_end(handler, browserArgument(browser_), frame, status);
  }
  releaseRecord(handler);
}

void Engine::deliverLoadError(bool isMain, const std::string& frameId, int code,
                              const std::string& text, const std::string& url) {
  if (!afterCreatedDelivered_ || beforeCloseDelivered_) return;
  cef_load_handler_t* handler = loadHandler();
  if (handler == nullptr) return;
  if (handler->on_load_error != nullptr) {
    cef_frame_t* frame = newFrameRecord(browser_, isMain, frameId);
    LentString errorText(text);
    LentString failedUrl(url);
    handler->on_load_error(handler, browserArgument(browser_), frame,
                           static_cast<cef_errorcode_t>(code), &errorText.value, &failedUrl.value);
  }
  releaseRecord(handler);
}

void Engine::deliverConsole(cef_log_severity_t level, const std::string& text,
                            const std::string& source, int line) {
  if (!afterCreatedDelivered_ || beforeCloseDelivered_) return;
  cef_display_handler_t* handler = displayHandler();
  if (handler == nullptr) return;
  if (handler->on_console_message != nullptr) {
    LentString message(text);
    LentString sourceText(source);
    handler->on_console_message(handler, browserArgument(browser_), level, &message.value,
                                &sourceText.value, line);
  }
  releaseRecord(handler);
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

void Engine::deliverPaint() {
  const int64_t now = monotonicMicros();
  if (!pacer_.due(now)) return;
  double captured = 0;
  const uint8_t* pixels = frames_.takeFrame(&captured);
  if (pixels == nullptr) return;
  if (cef_render_handler_t* handler = renderHandler()) {
    if (handler->on_paint != nullptr) {
      const cef_rect_t dirty{0, 0, viewWidth_, viewHeight_};
      handler->on_paint(handler, browserArgument(browser_), PET_VIEW, 1, &dirty, pixels, viewWidth_,
                        viewHeight_);
    }
    releaseRecord(handler);
  }
  frames_.releaseFrame();
  pacer_.delivered(now);
  frames_.setNextPaint(pacer_.nextDueUs());
  ++paintsDelivered_;
  if (captured > 0 && paintDelaysMs_.size() < MAX_DELAY_SAMPLES) {
    paintDelaysMs_.push_back(float((wallClockSeconds() - captured) * 1000.0));
  }
}

// ==== The exports' entry points ==============================================================

int engineInitialize(const cef_main_args_t* args, const cef_settings_t* settings, cef_app_t* app) {
  if (gEngine != nullptr || gShutDown || settings == nullptr) return 0;
  auto engine = std::make_unique<Engine>();
  if (!engine->initialize(args, settings, app)) {
    engine->reportStartupFailure();
    // A Chromium that never answered is not waited for.
    engine->shutdown(0);
    return 0;
  }
  gEngine = engine.release();
  return 1;
}

int engineCreateBrowser(const cef_window_info_t* windowInfo, cef_client_t* client,
                        const cef_string_t* url, const cef_browser_settings_t* settings) {
  return gEngine != nullptr ? gEngine->createBrowser(windowInfo, client, url, settings) : 0;
}

void engineDoMessageLoopWork() {
  if (gEngine != nullptr) gEngine->doWork();
  if (gRetiredEngine != nullptr && !gRetiredEngine->dispatching()) {
    delete gRetiredEngine;
    gRetiredEngine = nullptr;
  }
}

void engineShutdown() {
  Engine* engine = gEngine;
  if (engine == nullptr) return;
  gEngine = nullptr;
  gShutDown = true;
  engine->shutdown(EXIT_TIMEOUT_MS);
  if (engine->dispatching()) {
    gRetiredEngine = engine;
  } else {
    delete engine;
  }
}

void engineLoadUrl(bool isMain, const std::string& frameId, std::string url) {
  if (gEngine != nullptr) gEngine->loadUrl(isMain, frameId, std::move(url));
}

void engineExecuteJavaScript(bool isMain, const std::string& frameId, std::string code,
                             std::string scriptUrl, int startLine) {
  if (gEngine != nullptr) {
    gEngine->executeJavaScript(isMain, frameId, std::move(code), std::move(scriptUrl), startLine);
  }
}

void engineReload(bool ignoreCache) {
  if (gEngine != nullptr) gEngine->reload(ignoreCache);
}

void engineStopLoad() {
  if (gEngine != nullptr) gEngine->stopLoad();
}

void engineCloseBrowser() {
  if (gEngine != nullptr) gEngine->closeBrowser();
}

bool engineIsLoading() { return gEngine != nullptr && gEngine->isLoading(); }

int engineFrameRate() { return gEngine != nullptr ? gEngine->frameRate() : DEFAULT_FRAME_RATE; }

void engineSetFrameRate(int framesPerSecond) {
  if (gEngine != nullptr) gEngine->setFrameRate(framesPerSecond);
}

std::string engineMainFrameId() {
  return gEngine != nullptr ? gEngine->mainFrameId() : std::string();
}

cef_client_t* engineClient() {
  cef_client_t* client = gEngine != nullptr ? gEngine->client() : nullptr;
  if (client != nullptr) client->base.add_ref(&client->base);
  return client;
}

}  // namespace tv::chromium
