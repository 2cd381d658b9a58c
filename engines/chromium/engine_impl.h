// The engine behind the exports: its state, and what its files share. One Engine
// drives one Chromium; its member functions are kept by the CEF handler group they
// serve, as CEF's samples keep one handler group per file:
//
//   engine.cpp            start-up, shutdown, the message loop and the exports
//   engine_events.cpp     what Chromium reports, handed to the group it concerns
//   engine_life_span.cpp  the browser's creation, popups and its close
//   engine_load.cpp       navigations, load ends and load errors
//   engine_display.cpp    console messages and scripts
//   engine_dialogs.cpp    JavaScript dialogs and file choosers
//   engine_render.cpp     paints from the frame source, and when they are held back
//   engine_audio.cpp      the page's sound, for a client with an audio handler
//
// Threads (see engine.h): functions marked "main thread" run on the client's thread,
// those marked "DevTools I/O thread" on the protocol's thread; they meet through
// postToMain() and DevToolsClient::post(). Those marked "capture thread" run on the
// sound's own thread (pulse_capture.h).
#pragma once

#include <simdjson.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cef_records.h"
#include "chromium_process.h"
#include "devtools_client.h"
#include "engine/cef_capi.h"
#include "frame_pacing.h"
#include "pulse_capture.h"
#include "pulse_server.h"
#include "text.h"
#include "x_frame_source.h"
#include "x_server.h"

namespace tv::chromium {

// The X server's screen. The page's window sits in its corner and is read from a
// pixmap of its own, so the screen only has to be larger than any view: a window the
// size of the screen would be taken as maximised and shrunk by a pixel.
inline constexpr int SCREEN_WIDTH = 1920;
inline constexpr int SCREEN_HEIGHT = 1080;
// Views larger than this on either side are refused.
inline constexpr int MAX_VIEW_WIDTH = SCREEN_WIDTH - 64;
inline constexpr int MAX_VIEW_HEIGHT = SCREEN_HEIGHT - 64;
// Bookkeeping of loads is bounded: entries of loads that never finish are dropped.
inline constexpr size_t MAX_TRACKED_LOADS = 256;

// CEF's window open dispositions that a popup can have here.
inline constexpr int WOD_NEW_FOREGROUND_TAB = 3;
inline constexpr int WOD_NEW_POPUP = 5;

inline std::string_view getString(simdjson::dom::element e, const char* key) {
  std::string_view value;
  if (e[key].get(value) != simdjson::SUCCESS) return {};
  return value;
}

inline int64_t getInt(simdjson::dom::element e, const char* key, int64_t fallback = 0) {
  int64_t value;
  if (e[key].get(value) == simdjson::SUCCESS) return value;
  double real;
  if (e[key].get(real) == simdjson::SUCCESS) return static_cast<int64_t>(real);
  return fallback;
}

inline bool getBool(simdjson::dom::element e, const char* key) {
  bool value = false;
  return e[key].get(value) == simdjson::SUCCESS && value;
}

inline simdjson::dom::element getObject(simdjson::dom::element e, const char* key) {
  simdjson::dom::element value;
  if (e[key].get(value) != simdjson::SUCCESS) return {};
  return value;
}

inline bool hasKey(simdjson::dom::element e, const char* key) {
  simdjson::dom::element value;
  return e[key].get(value) == simdjson::SUCCESS;
}

inline std::string toUtf8(const cef_string_t& text) {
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

inline cef_render_handler_t* renderHandlerOf(cef_client_t* client) {
  if (client == nullptr || client->get_render_handler == nullptr) return nullptr;
  return client->get_render_handler(client);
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

// A JavaScript dialog as Chromium reports it opening.
struct JsDialog {
  std::string session;
  std::string type;  // alert, confirm, prompt, beforeunload
  std::string message;
  std::string defaultPrompt;
  std::string url;
};

template <typename Map>
inline void bound(Map& map) {
  if (map.size() > MAX_TRACKED_LOADS) map.erase(map.begin());
}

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
  void deliverJsDialog(const JsDialog& dialog);
  void deliverDialogClosed();
  void deliverFileDialog(bool multiple);
  // Frames are held back while the window shows something that is not the client's
  // page: Chromium's placeholder before the first page, a dialog Chromium draws over
  // the page, or what it shows for a renderer that died.
  void holdPaintsForDialog(bool open);
  // A popup is held before it runs, and Chromium then marks the opener's page as
  // paused; frames that changed since `sinceUs` wait until the popup is gone.
  void holdPaintsForPopup(bool pending, int64_t sinceUs);
  void holdPaintsForCrash();
  void mainFrameCommitted();
  // The page has drawn since its document was committed: the window shows it now.
  void committedPageDrawn();
  bool paintsHeld(const XFrameSource::Frame& frame);
  cef_life_span_handler_t* lifeSpanHandler();
  cef_load_handler_t* loadHandler();
  cef_display_handler_t* displayHandler();
  cef_render_handler_t* renderHandler();
  cef_jsdialog_handler_t* jsDialogHandler();
  cef_dialog_handler_t* dialogHandler();
  // Starts the sound server and its capture when the client has an audio handler.
  void startAudio();
  void deliverAudioStartError();
  // The browser closes: a stream that runs ends, and no sound comes after.
  void closeAudio();
  void stopAudio();

  // ---- capture thread ----
  // Runs `work` on the main thread and waits for it; false when the sound stops first.
  bool onMainAndWait(std::function<void()> work);
  bool beginAudioStream(AudioFormat& format);
  void audioStreamStarted(const AudioFormat& format);
  void audioPacket(const float* const* planes, int frames, int64_t ptsMs);
  void audioStreamStopped();
  void audioStreamFailed(const std::string& message);

  // ---- DevTools I/O thread ----
  void finishStartup(bool ok);
  void onEvent(simdjson::dom::element message);
  void onClosed();
  void beginCreate(int width, int height, std::string startUrl);
  void handleAttach(const AttachInfo& info);
  void enableSessionDomains(const std::string& session, std::function<void()> onEnabled = {});
  void adoptPageWindow();
  void setUpMainSession();
  void setUpFrameSession(const std::string& sessionId, const std::string& frameId);
  void onSessionEvent(const std::string& session, std::string_view method,
                      simdjson::dom::element params);
  void onFrameLoaded(std::string_view frameId, std::string_view loaderId);
  void onDialogOpening(const std::string& session, simdjson::dom::element params);
  void onFileChooserOpened(simdjson::dom::element params);
  void answerDialog(const std::string& session, bool accept, const std::string& input);
  // Runs `then` on this thread once the page's renderer has produced a frame after
  // now, or after a time limit for a page that does not get to its next frame.
  void afterPageFrame(std::function<void()> then);
  // `start`: the start URL's navigation, before which the main frame's loads are
  // Chromium's own.
  void navigate(bool isMain, const std::string& frameId, const std::string& url,
                bool start = false);
  void startNavigationAnswered(const std::string& loaderId);
  void adoptBlankDocument();
  void reportBlankLoad();
  void evaluate(bool isMain, const std::string& frameId, const std::string& code,
                const std::string& scriptUrl, int startLine);
  void reportLoadError(const std::string& frameId, const std::string& loaderId,
                       std::string_view errorText, const std::string& url);
  void reportConsoleApi(simdjson::dom::element params);
  void reportException(simdjson::dom::element params);
  void reportLogEntry(simdjson::dom::element params);
  void reportMainFrameFailure();
  void popupGone(const std::string& session);
  void closeTarget();
  // The browser has closed: `failed` when that is because Chromium ended under it.
  void browserGone(bool failed);
  std::string sessionForFrame(bool isMain, const std::string& frameId) const;
  bool isMainFrame(std::string_view frameId) const { return frameId == targetId_; }

  // Shared between threads.
  XServer xServer_;
  XFrameSource frames_;
  ChromiumProcess process_;
  DevToolsClient devtools_;
  std::mutex queueMutex_;
  std::vector<std::function<void()>> queue_;
  std::atomic<bool> loading_{false};
  std::atomic<bool> createRequested_{false};
  std::mutex startupMutex_;
  std::condition_variable startupCv_;
  int startupState_ = 0;  // 0 waiting, 1 answered, -1 failed
  // The sound: the server and its capture start on the main thread and end at
  // shutdown; the handler is the client's, held from createBrowser to shutdown.
  PulseServer pulse_;
  PulseCapture capture_;
  cef_audio_handler_t* audioHandler_ = nullptr;
  std::string pulseFolder_;
  std::mutex audioMutex_;
  std::condition_variable audioCv_;
  bool audioStopping_ = false;  // under audioMutex_
  // The handler's calls from the capture thread and from the close take turns.
  std::mutex audioDeliveryMutex_;
  bool audioClosed_ = false;              // the browser has closed: no more sound
  bool audioStreamRunning_ = false;       // started was delivered, stopped or error not yet
  cef_audio_parameters_t audioParams_{};  // capture thread: the stream's parameters

  // Main thread.
  BrowserRecord* browser_ = nullptr;
  cef_client_t* client_ = nullptr;
  int frameRate_ = DEFAULT_FRAME_RATE;
  int viewWidth_ = 0;
  int viewHeight_ = 0;
  bool afterCreatedDelivered_ = false;
  bool beforeCloseDelivered_ = false;
  bool closeRequested_ = false;
  bool dispatching_ = false;
  int nextPopupId_ = 1;
  uint64_t paintsDelivered_ = 0;
  uint64_t paintsAtCommit_ = 0;  // paintsDelivered_ when the main frame last committed
  uint64_t paintsHeld_ = 0;
  // Only a run that prints statistics at its end collects them (TV_CEF_STATS).
  bool statisticsWanted_ = false;
  std::string statisticsFile_;  // empty: standard error
  // When start-up reached each step, for the statistics.
  int64_t startedUs_ = 0;
  int64_t xServerReadyUs_ = 0;
  int64_t chromiumStartedUs_ = 0;
  int64_t chromiumReadyUs_ = 0;
  int64_t createRequestedUs_ = 0;
  int64_t createdUs_ = 0;
  int64_t firstPaintDamageUs_ = 0;  // the first change the first paint shows
  int64_t firstPaintUs_ = 0;
  std::vector<float> paintDelaysMs_;  // first damage to on_paint, for the statistics
  std::vector<cef_rect_t> dirtyRects_;
  int dialogsOpen_ = 0;
  // Dialogs the client's handler took and that Chromium has not yet reported closed.
  int customDialogs_ = 0;
  int popupsPending_ = 0;
  int64_t popupHoldFromUs_ = 0;
  int64_t holdUntilUs_ = 0;
  bool pageShown_ = false;
  bool rendererCrashed_ = false;
  std::string mainFrameId_;
  std::string profileToRemove_;
  std::string startupError_;
  std::string audioStartError_;
  bool logFailures_ = true;
  cef_window_info_t windowInfo_{};
  cef_browser_settings_t browserSettings_{};

  // DevTools I/O thread.
  int width_ = 0;
  int height_ = 0;
  std::string startUrl_;
  bool creating_ = false;
  bool startNavigationPending_ = false;
  bool closeWanted_ = false;
  bool closing_ = false;
  bool gonePosted_ = false;
  bool crashReported_ = false;
  bool startAnswered_ = false;
  bool blankStart_ = false;  // the page is still Chromium's first document
  bool blankLoadReported_ = false;
  std::unordered_set<std::string> popupSessions_;
  std::vector<std::pair<std::string, int>> earlyMainLoads_;  // loader, status
  // Chromium's app window, opened at start: the browser's page once one is created.
  AttachInfo startupPage_;
  std::string mainFrameUrl_;
  std::string targetId_;
  std::string mainSession_;
  std::unordered_map<std::string, std::string> sessionFrames_;  // iframe session -> frame
  std::unordered_map<std::string, std::string> frameSessions_;  // frame -> iframe session
  std::unordered_map<std::string, std::unordered_map<std::string, int64_t>> contexts_;
  std::unordered_map<std::string, DocumentRequest> documentRequests_;  // by request id
  std::unordered_map<std::string, int> documentStatus_;                // by loader id
  std::unordered_set<std::string> reportedLoaders_;
  std::unordered_map<std::string, std::string> lastLoadedLoader_;  // frame -> loader
  WindowOpen lastWindowOpen_;
};

}  // namespace tv::chromium
