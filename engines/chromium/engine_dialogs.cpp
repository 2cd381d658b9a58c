// The jsdialog and dialog handler groups: a page's alert, confirm, prompt and
// onbeforeunload boxes and its file choosers are offered to the client's handlers as
// CEF offers them, and answered as the handler says.
//
// CEF shows a dialog that no handler takes with a runner of its own. Chromium here
// draws on an X server nobody looks at, so such a dialog is answered at once as a
// person who closed it would answer (nothing chosen, the page may be left): the page
// goes on, and nothing reaches a paint while Chromium shows the box (see
// engine_render.cpp).
#include "engine_impl.h"

namespace tv::chromium {

using simdjson::dom::element;

namespace {

cef_jsdialog_type_t jsDialogType(const std::string& type) {
  if (type == "confirm") return JSDIALOGTYPE_CONFIRM;
  if (type == "prompt") return JSDIALOGTYPE_PROMPT;
  return JSDIALOGTYPE_ALERT;
}

}  // namespace

// ---- DevTools I/O thread ----

void Engine::onDialogOpening(const std::string& session, element params) {
  JsDialog dialog;
  dialog.session = session;
  dialog.type = std::string(getString(params, "type"));
  dialog.message = std::string(getString(params, "message"));
  dialog.defaultPrompt = std::string(getString(params, "defaultPrompt"));
  dialog.url = std::string(getString(params, "url"));
  postToMain([this, dialog = std::move(dialog)] {
    holdPaintsForDialog(true);
    deliverJsDialog(dialog);
  });
}

void Engine::onFileChooserOpened(element params) {
  const bool multiple = getString(params, "mode") == "selectMultiple";
  postToMain([this, multiple] { deliverFileDialog(multiple); });
}

void Engine::answerDialog(const std::string& session, bool accept, const std::string& input) {
  std::string params = accept ? R"({"accept":true)" : R"({"accept":false)";
  if (accept && !input.empty()) {
    params += R"(,"promptText":)";
    appendJsonString(params, input);
  }
  params += '}';
  devtools_.call("Page.handleJavaScriptDialog", params, session);
}

// ---- main thread ----

cef_jsdialog_handler_t* Engine::jsDialogHandler() {
  if (client_ == nullptr || client_->get_jsdialog_handler == nullptr) return nullptr;
  return client_->get_jsdialog_handler(client_);
}

cef_dialog_handler_t* Engine::dialogHandler() {
  if (client_ == nullptr || client_->get_dialog_handler == nullptr) return nullptr;
  return client_->get_dialog_handler(client_);
}

void Engine::deliverJsDialog(const JsDialog& dialog) {
  const bool unload = dialog.type == "beforeunload";
  // What nobody answers: dismissed, and a page may always be left.
  const bool byDefault = unload;
  auto answer = [this, session = dialog.session](bool accept, const std::string& input) {
    devtools_.post([this, session, accept, input] { answerDialog(session, accept, input); });
  };
  cef_jsdialog_handler_t* handler =
      afterCreatedDelivered_ && !beforeCloseDelivered_ ? jsDialogHandler() : nullptr;
  if (handler == nullptr ||
      (unload ? handler->on_before_unload_dialog == nullptr : handler->on_jsdialog == nullptr)) {
    releaseRecord(handler);
    answer(byDefault, {});
    return;
  }
  // The answer the handler gives through the callback, now or later. Until the
  // handler has returned it only counts when the handler says it answered.
  auto decided = std::make_shared<int>(0);  // 0 waiting, 1 take answers, -1 ignore them
  auto early = std::make_shared<std::pair<bool, std::string>>();
  auto answered = std::make_shared<bool>(false);
  cef_jsdialog_callback_t* callback = newJsDialogCallback(
      [answer, decided, early, answered](bool success, const std::string& input) {
        if (*decided < 0) return;
        if (*decided == 0) {
          *early = {success, input};
          *answered = true;
          return;
        }
        answer(success, input);
      });
  LentString message(dialog.message);
  int result = 0;
  int suppress = 0;
  // The callback argument comes with its own reference, which the handler gives back;
  // the engine's own goes at the end of this function.
  callback->base.add_ref(&callback->base);
  if (unload) {
    result = handler->on_before_unload_dialog(handler, browserArgument(browser_), &message.value, 0,
                                              callback);
  } else {
    LentString origin(dialog.url);
    LentString prompt(dialog.defaultPrompt);
    result = handler->on_jsdialog(handler, browserArgument(browser_), &origin.value,
                                  jsDialogType(dialog.type), &message.value, &prompt.value,
                                  callback, &suppress);
  }
  if (result != 0) {
    customDialogs_ += 1;
    *decided = 1;
    if (*answered) answer(early->first, early->second);
  } else {
    // Suppressed, or left to CEF's runner, which nobody here could see: dismissed.
    *decided = -1;
    answer(suppress == 0 && byDefault, {});
  }
  releaseRecord(handler);
  releaseRecord(callback);
}

void Engine::deliverDialogClosed() {
  if (customDialogs_ == 0) return;
  customDialogs_ -= 1;
  if (!afterCreatedDelivered_ || beforeCloseDelivered_) return;
  if (cef_jsdialog_handler_t* handler = jsDialogHandler()) {
    if (handler->on_dialog_closed != nullptr) {
      handler->on_dialog_closed(handler, browserArgument(browser_));
    }
    releaseRecord(handler);
  }
}

void Engine::deliverFileDialog(bool multiple) {
  // Chromium shows nothing while the engine intercepts file choosers, and the page
  // gets no file unless something chooses one; this engine has no way to choose
  // (see newFileDialogCallback), so every ending is the same for the page.
  if (!afterCreatedDelivered_ || beforeCloseDelivered_) return;
  cef_dialog_handler_t* handler = dialogHandler();
  if (handler == nullptr) return;
  if (handler->on_file_dialog != nullptr) {
    cef_file_dialog_callback_t* callback = newFileDialogCallback([] {});
    LentString empty("");
    callback->base.add_ref(&callback->base);
    handler->on_file_dialog(handler, browserArgument(browser_),
                            multiple ? FILE_DIALOG_OPEN_MULTIPLE : FILE_DIALOG_OPEN, &empty.value,
                            &empty.value, nullptr, nullptr, nullptr, callback);
    releaseRecord(callback);
  }
  releaseRecord(handler);
}

}  // namespace tv::chromium
