// The load handler group: navigations the client asks for, and the loads they end
// in, joined from Chromium's page, lifecycle and network events.
#include "engine_impl.h"

#include "net_errors.h"

namespace tv::chromium {

using simdjson::dom::element;

void Engine::loadUrl(bool isMain, const std::string& frameId, std::string url) {
  devtools_.post([this, isMain, frameId, url = std::move(url)] {
    // The client's own navigation replaces the start URL if that is still due.
    if (isMain && startNavigationPending_) {
      startUrl_ = url;
      return;
    }
    if (isMain) blankStart_ = false;
    navigate(isMain, isMain ? targetId_ : frameId, url);
  });
}

void Engine::navigate(bool isMain, const std::string& frameId, const std::string& url, bool start) {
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
  devtools_.call(
      "Page.navigate", params, session, [this, frameId, url, start](bool ok, element body) {
        if (start) startNavigationAnswered(std::string(getString(body, "loaderId")));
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

void Engine::startNavigationAnswered(const std::string& loaderId) {
  startAnswered_ = true;
  for (const auto& [loader, status] : earlyMainLoads_) {
    if (loader != loaderId) continue;
    postToMain([this, frame = targetId_, status = status] { deliverLoadEnd(true, frame, status); });
  }
  earlyMainLoads_.clear();
}

// A browser created for about:blank keeps Chromium's first document, which is as
// blank: an empty page needs no renderer of its own, and its load is reported as
// that of about:blank, once.
void Engine::adoptBlankDocument() {
  blankStart_ = true;
  startAnswered_ = true;
  if (!earlyMainLoads_.empty()) reportBlankLoad();
  earlyMainLoads_.clear();
  devtools_.call("Runtime.evaluate", R"({"expression":"document.readyState","returnByValue":true})",
                 mainSession_, [this](bool ok, element body) {
                   if (ok && getString(getObject(body, "result"), "value") == "complete") {
                     reportBlankLoad();
                   }
                 });
}

void Engine::reportBlankLoad() {
  if (blankLoadReported_) return;
  blankLoadReported_ = true;
  postToMain([this, frame = targetId_] {
    mainFrameCommitted();
    deliverLoadEnd(true, frame, 0);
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
  if (isMain && blankStart_) {
    reportBlankLoad();
    return;
  }
  if (isMain && !startAnswered_) {
    // Chromium's first document may still be loading when the start URL is asked
    // for; which load is the start URL's is known from the answer.
    earlyMainLoads_.emplace_back(loader, status);
    return;
  }
  postToMain([this, isMain, frame, status] { deliverLoadEnd(isMain, frame, status); });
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

void Engine::reportMainFrameFailure() {
  if (crashReported_) return;
  crashReported_ = true;
  postToMain([this, frame = targetId_, url = mainFrameUrl_] {
    holdPaintsForCrash();
    deliverLoadError(true, frame, netErrorCode("ERR_FAILED"), "ERR_FAILED", url);
  });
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

}  // namespace tv::chromium
