// The display handler group: console messages, exceptions and log entries of every
// frame, and the scripts the client runs.
#include "engine_impl.h"

#include <algorithm>

#include "console_text.h"

namespace tv::chromium {

using simdjson::dom::element;

namespace {

// The object group that script results are kept in until released.
constexpr char SCRIPT_OBJECT_GROUP[] = "tv-cef-script";

}  // namespace

// Returns before the script has run: the arguments are copied or moved into a task for the
// DevTools I/O thread, and evaluate() looks the frame up when that task runs. A frame that has
// gone by then loses its script.
void Engine::executeJavaScript(bool isMain, const std::string& frameId, std::string code,
                               std::string scriptUrl, int startLine) {
  devtools_.post([this, isMain, frameId, code = std::move(code), scriptUrl = std::move(scriptUrl),
                  startLine] { evaluate(isMain, frameId, code, scriptUrl, startLine); });
}

void Engine::evaluate(bool isMain, const std::string& frameId, const std::string& code,
                      const std::string& scriptUrl, int startLine) {
  const std::string session = sessionForFrame(isMain, frameId);
  // Without a session for the frame, or once gonePosted_ is set, the script is dropped and the
  // client hears nothing.
  if (session.empty() || gonePosted_) return;
  std::string expression = code;
  // Names the script in error messages, as CEF's script URL does. A URL with a line
  // break would end the comment early, so such a URL is left out.
  if (!scriptUrl.empty() && scriptUrl.find_first_of("\r\n\u2028\u2029") == std::string::npos) {
    // The line break keeps a script that ends in a // comment from swallowing this one. Appending
    // it, instead of putting it first, leaves the script's own line numbers unchanged.
    expression += "\n//# sourceURL=" + scriptUrl;
  }
  std::string params = R"({"expression":)";
  appendJsonString(params, expression);
  params += R"(,"objectGroup":)";
  appendJsonString(params, SCRIPT_OBJECT_GROUP);
  // The main frame, and a frame with a session of its own, need no contextId: the session's
  // default context is already theirs.
  if (!isMain && frameSessions_.count(frameId) == 0) {
    // A sub-frame in the main frame's process runs in its own default context.
    const auto contexts = contexts_.find(session);
    // With no context known for the frame the script is dropped. Sent without a contextId it would
    // run in the page at the top of that session, which is another document.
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
        // A failed call and a script that threw nothing both end here without a message; the
        // release above has been sent either way.
        if (!ok || !hasKey(body, "exceptionDetails")) return;
        const element details = getObject(body, "exceptionDetails");
        std::string text = uncaughtExceptionText(
            getString(details, "text"), getString(getObject(details, "exception"), "description"));
        // Chromium counts the script's lines from 0 and startLine counts from 1, so the sum is
        // already the client's line: startLine 10 and lineNumber 2 give 12. A startLine of 0 or
        // less counts as 1, which gives 3.
        const int line = std::max(startLine, 1) + static_cast<int>(getInt(details, "lineNumber"));
        postToMain([this, text = std::move(text), source = scriptUrl, line] {
          deliverConsole(LOGSEVERITY_ERROR, text, source, line);
        });
      });
}

// The message text is put together on this thread, while the parsed event is at hand; the main
// thread gets finished strings.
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
        // Tells an argument whose value is null or an empty string from one that came without a
        // value.
        a.hasValue = true;
        std::string_view text;
        if (value.get(text) == simdjson::SUCCESS) {
          a.value = text;
        } else {
          // A string is taken as it is, without quotes; other values become their JSON text, so
          // true gives "true" and null gives "null".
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

// Messages from all the reports above, and from evaluate(), end here on the main thread. Those
// that come before the client has its browser, or after its close was delivered, are dropped and
// not kept for later.
void Engine::deliverConsole(cef_log_severity_t level, const std::string& text,
                            const std::string& source, int line) {
  if (!afterCreatedDelivered_ || beforeCloseDelivered_) return;
  cef_display_handler_t* handler = displayHandler();
  if (handler == nullptr) return;
  if (handler->on_console_message != nullptr) {
    // Both strings need names of their own: the handler gets pointers into them, so they have to
    // outlive the call.
    LentString message(text);
    LentString sourceText(source);
    handler->on_console_message(handler, browserArgument(browser_), level, &message.value,
                                &sourceText.value, line);
  }
  releaseRecord(handler);
}

}  // namespace tv::chromium
