#include "engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "engine_impl.h"
#include "folders.h"
#include "launch_options.h"

namespace tv::chromium {

using simdjson::dom::element;

namespace {

// Chromium answers its first command within about half a second; a Chromium that
// has not answered after this long is taken as one that will not start.
constexpr auto STARTUP_TIMEOUT = std::chrono::seconds(10);

// How long an orderly Chromium exit may take at shutdown before it is killed.
constexpr uint32_t EXIT_TIMEOUT_MS = 5000;

// When set, the engine prints its frame counts and start-up steps at shutdown: to the
// file it names when that is an absolute path, else to standard error.
constexpr char STATS_VARIABLE[] = "TV_CEF_STATS";

// When set, Chromium draws at its own 60 frames a second whatever the frame rate, and
// frames are read as they were before the screen followed the rate: for comparisons.
constexpr char DRAW_AT_60_VARIABLE[] = "TV_CEF_DRAW_AT_60";

bool isSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && value[0] != '\0';
}

// When set, every protocol message is copied (shortened) to the file it names.
constexpr char PROTOCOL_LOG_VARIABLE[] = "TV_CEF_PROTOCOL_LOG";

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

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
  startedUs_ = monotonicMicros();
  statisticsWanted_ = isSet(STATS_VARIABLE);
  if (statisticsWanted_ && std::getenv(STATS_VARIABLE)[0] == '/') {
    statisticsFile_ = std::getenv(STATS_VARIABLE);
  }
  LaunchSettings launch;
  launch.locale = toUtf8(settings->locale);
  launch.acceptLanguages = toUtf8(settings->accept_language_list);
  launch.noSandbox = settings->no_sandbox != 0;
  launch.logSeverity = settings->log_severity;
  launch.userDataDir = toUtf8(settings->cache_path);
  if (launch.userDataDir.empty()) {
    // Without a cache path CEF keeps no profile on disk; a private folder that goes
    // away at shutdown is the nearest Chromium has.
    profileToRemove_ = makePrivateFolder("tv-cef-profile-");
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

  // Chromium draws its window on an X server of our own, which we watch before
  // Chromium connects so that we see its first window appear.
  std::string xServerBinary = DEFAULT_XVFB_BINARY;
  if (const char* path = std::getenv(XVFB_BINARY_VARIABLE); path != nullptr && path[0] != '\0') {
    if (path[0] != '/') {
      error = std::string(XVFB_BINARY_VARIABLE) + " is not an absolute path";
      return false;
    }
    xServerBinary = path;
  }
  if (!xServer_.start(xServerBinary, SCREEN_WIDTH, SCREEN_HEIGHT, &error)) return false;
  xServerReadyUs_ = monotonicMicros();
  XFrameSource::Options frameOptions;
  frameOptions.screenFollowsRate = !isSet(DRAW_AT_60_VARIABLE);
  if (!frames_.start(xServer_.display(), xServer_.cookie(), frameOptions, &error)) return false;
  const std::vector<std::string> environment =
      environmentWith({"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY"},
                      {"DISPLAY=" + xServer_.display(), "XAUTHORITY=" + xServer_.authorityFile()});

  if (!process_.start(binary, chromiumArguments(launch), environment, logPath, &error)) {
    return false;
  }
  chromiumStartedUs_ = monotonicMicros();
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
  chromiumReadyUs_ = monotonicMicros();
  return startupState_ == 1;
}

void Engine::finishStartup(bool ok) {
  {
    std::lock_guard lock(startupMutex_);
    if (startupState_ == 0) startupState_ = ok ? 1 : -1;
  }
  startupCv_.notify_all();
}

void Engine::shutdown(uint32_t exitTimeoutMs) {
  if (statisticsWanted_) printStatistics();
  if (!devtools_.closed()) {
    devtools_.post([this] { devtools_.call("Browser.close"); });
  }
  process_.stop(exitTimeoutMs);
  devtools_.stop();
  // The X server goes after Chromium, so that Chromium never sees it vanish.
  frames_.stop();
  xServer_.stop();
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
