// What Chromium reports over the DevTools pipe, handed to the handler group it
// concerns. All of it runs on the DevTools I/O thread.
#include "engine_impl.h"

namespace tv::chromium {

using simdjson::dom::element;

// Target events are dealt with first, as they tell of sessions coming and going. What is left is
// routed by the session it came from.
void Engine::onEvent(element message) {
  const std::string_view method = getString(message, "method");
  const element params = getObject(message, "params");
  if (method == "Target.attachedToTarget") {
    const element target = getObject(params, "targetInfo");
    // The fields are copied into strings because the views point into the parsed message, and the
    // details of an attach can be needed after it.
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
    // mainSession_ is empty until the browser has its page, so without the empty check a detach
    // that names no session would count as the browser's end.
    if (!session.empty() && session == mainSession_) {
      browserGone(false);
      return;
    }
    popupGone(session);
    const auto it = sessionFrames_.find(session);
    if (it != sessionFrames_.end()) {
      // The two maps mirror each other and have to change together. The frame's entry goes first,
      // because its key is read through the iterator that the next line invalidates.
      frameSessions_.erase(it->second);
      sessionFrames_.erase(it);
      contexts_.erase(session);
    }
    return;
  }
  const std::string_view session = getString(message, "sessionId");
  if (session.empty()) return;
  const std::string sessionId(session);
  // Events of other sessions, such as a popup's, stop here. A session has to be recorded in one of
  // these places before its events count.
  if (sessionId == mainSession_ || sessionFrames_.count(sessionId) != 0) {
    onSessionEvent(sessionId, method, params);
  }
}

// Serves the main session and the iframe sessions alike, so events that matter for the main frame
// alone are checked for it below. A method that matches no branch is ignored.
void Engine::onSessionEvent(const std::string& session, std::string_view method, element params) {
  if (method == "Page.lifecycleEvent") {
    if (getString(params, "name") == "load") {
      onFrameLoaded(getString(params, "frameId"), getString(params, "loaderId"));
    }
    return;
  }
  if (method == "Page.frameNavigated") {
    const element frame = getObject(params, "frame");
    if (isMainFrame(getString(frame, "id"))) {
      mainFrameUrl_ = getString(frame, "url");
      // A new document may crash in its turn, and that has to be reported again.
      crashReported_ = false;
      postToMain([this] { mainFrameCommitted(); });
      // The commit is posted at once, but the window can still show the earlier content. The
      // second notice therefore waits for the renderer's next frame, or for the time limit.
      afterPageFrame([this] { postToMain([this] { committedPageDrawn(); }); });
    }
    return;
  }
  if (method == "Page.javascriptDialogOpening") {
    onDialogOpening(session, params);
    return;
  }
  if (method == "Page.javascriptDialogClosed") {
    postToMain([this] { deliverDialogClosed(); });
    // The client hears of the close at once, while paints stay held until the page has drawn
    // again, as the window may still show the box.
    afterPageFrame([this] { postToMain([this] { holdPaintsForDialog(false); }); });
    return;
  }
  if (method == "Page.fileChooserOpened") {
    onFileChooserOpened(params);
    return;
  }
  if (method == "Inspector.targetCrashed") {
    // A crash in an iframe's own process leaves the main frame alive, so it is not reported as the
    // main frame's failure.
    if (session == mainSession_) reportMainFrameFailure();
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
      // Set directly instead of through the queue, so engineIsLoading() can change before the
      // callbacks of the same load are delivered.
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
        // A size, a position or "popup" makes it a popup window: "width=400" does, while
        // "noopener" alone leaves the default, a foreground tab.
        if (text.rfind("width=", 0) == 0 || text.rfind("height=", 0) == 0 ||
            text.rfind("left=", 0) == 0 || text.rfind("top=", 0) == 0 || text == "popup") {
          open.disposition = WOD_NEW_POPUP;
        }
      }
    }
    open.valid = true;
    // One request is remembered; a later window.open replaces it.
    lastWindowOpen_ = open;
    return;
  }
  if (method == "Network.requestWillBeSent") {
    if (getString(params, "type") != "Document") return;
    DocumentRequest request;
    request.frameId = getString(params, "frameId");
    request.loaderId = getString(params, "loaderId");
    request.url = getString(getObject(params, "request"), "url");
    // Kept because a failure names just the request, not its frame or URL. A redirect comes with
    // the same request id and overwrites the entry, so an error names the latest URL.
    documentRequests_[std::string(getString(params, "requestId"))] = std::move(request);
    bound(documentRequests_);
    return;
  }
  if (method == "Network.responseReceived") {
    if (getString(params, "type") != "Document") return;
    const element response = getObject(params, "response");
    // Only HTTP has a status: data:, about: and file: documents load with 0, as in CEF.
    if (!isHttpUrl(getString(response, "url"))) return;
    // Filed by loader id, since the load event that ends a document carries that and no request
    // id.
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
    // An unknown id is not a document's request: a failed image or script is no load error.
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
    // Contexts that are not the default, such as isolated worlds, are skipped, as the client's
    // scripts run in the page's own. A frame's new document overwrites its earlier id.
    if (getBool(aux, "isDefault")) {
      contexts_[session][std::string(getString(aux, "frameId"))] = getInt(context, "id");
    }
    return;
  }
  if (method == "Runtime.executionContextDestroyed") {
    const int64_t id = getInt(params, "executionContextId");
    auto& contexts = contexts_[session];
    for (auto it = contexts.begin(); it != contexts.end();) {
      // The event names a context and no frame, so the session's entries are searched by id. If a
      // frame's context 5 has already been replaced by 9, the late end of 5 leaves 9 in place.
      it = it->second == id ? contexts.erase(it) : std::next(it);
    }
    return;
  }
  if (method == "Runtime.executionContextsCleared") {
    // Contexts created afterwards fill the session's entry anew; until then evaluate() drops
    // scripts for its sub-frames.
    contexts_.erase(session);
    return;
  }
}

}  // namespace tv::chromium
