#include "engine/handlers.h"

#include <cstring>

#include "audio/audio_stream.h"
#include "block/frame_copy.h"
#include "engine/audio_handler.h"
#include "engine/engine_api.h"
#include "engine/load_error_event.h"
#include "host/event_log.h"
#include "host/host_context.h"
#include "player/console_status.h"

namespace tv {

namespace {

cef_client_t gClient{};
cef_life_span_handler_t gLifeSpan{};
cef_load_handler_t gLoad{};
cef_display_handler_t gDisplay{};
cef_render_handler_t gRender{};
cef_jsdialog_handler_t gJsDialog{};
cef_dialog_handler_t gDialog{};

// The getters hand out our static records without a reference: static reference
// counting makes CEF's later release calls on them harmless.
cef_display_handler_t* getDisplayHandler(cef_client_t*) { return &gDisplay; }
cef_life_span_handler_t* getLifeSpanHandler(cef_client_t*) { return &gLifeSpan; }
cef_load_handler_t* getLoadHandler(cef_client_t*) { return &gLoad; }
cef_render_handler_t* getRenderHandler(cef_client_t*) { return &gRender; }
cef_audio_handler_t* getAudioHandler(cef_client_t*) { return hostAudioHandler(); }
cef_jsdialog_handler_t* getJsDialogHandler(cef_client_t*) { return &gJsDialog; }
cef_dialog_handler_t* getDialogHandler(cef_client_t*) { return &gDialog; }

// Every record CEF passes into these callbacks comes with a reference of its own, which
// the callback gives back when it ends (ArgumentReference); only on_after_created keeps
// its browser.

// Every popup is refused: the one view is all the owner can show.
int onBeforePopup(cef_life_span_handler_t*, cef_browser_t* browser, cef_frame_t* frame, int,
                  const cef_string_t*, const cef_string_t*, cef_window_open_disposition_t, int,
                  const cef_popup_features_t*, cef_window_info_t*, cef_client_t**,
                  cef_browser_settings_t*, struct _cef_dictionary_value_t**, int*) {
  const ArgumentReference<cef_browser_t> browserReference(browser);
  const ArgumentReference<cef_frame_t> frameReference(frame);
  return 1;
}

// The reference that comes with the browser becomes the host's one reference, given
// back after the main loop. A second browser (CEF never sends one) is not kept.
void onAfterCreated(cef_life_span_handler_t*, cef_browser_t* browser) {
  HostContext& host = hostContext();
  ArgumentReference<cef_browser_t> browserReference(browser);
  if (host.browser == nullptr) host.browser = browserReference.keep();
  logEvent("browser created");
}

// The host's browser reference is kept: the main loop ends on browserClosed and the
// shutdown releases it.
void onBeforeClose(cef_life_span_handler_t*, cef_browser_t* browser) {
  const ArgumentReference<cef_browser_t> browserReference(browser);
  hostContext().browserClosed = true;
  logEvent("browser closed");
}

void onLoadEnd(cef_load_handler_t*, cef_browser_t* browser, cef_frame_t* frame,
               int httpStatusCode) {
  const ArgumentReference<cef_browser_t> browserReference(browser);
  const ArgumentReference<cef_frame_t> frameReference(frame);
  if (frame == nullptr || frame->is_main == nullptr || !frame->is_main(frame)) return;
  SharedFrameBlock* block = hostContext().block;
  // Failed and Playing outlive a later load end (a page that reloads itself, say).
  if (readShared(block->playerState) < static_cast<int32_t>(PlayerState::Failed)) {
    writeShared(
        block->playerState,
        static_cast<int32_t>(httpStatusCode >= 400 ? PlayerState::Failed : PlayerState::Loaded));
  }
  logEvent("main frame loaded");
}

std::u16string_view viewOf(const cef_string_t* text) {
  if (text == nullptr || text->str == nullptr) return {};
  return {text->str, text->length};
}

// Any frame counts: a failed sub-frame is reported as a failure even while the main
// page plays. An aborted load (one replaced by a new navigation) is no failure. The
// second event says why, for the owner: the fixed "frame load failed" alone does not.
void onLoadError(cef_load_handler_t*, cef_browser_t* browser, cef_frame_t* frame,
                 cef_errorcode_t errorCode, const cef_string_t* errorText,
                 const cef_string_t* failedUrl) {
  const ArgumentReference<cef_browser_t> browserReference(browser);
  const ArgumentReference<cef_frame_t> frameReference(frame);
  if (errorCode == ERR_ABORTED) return;
  writeShared(hostContext().block->playerState, static_cast<int32_t>(PlayerState::Failed));
  logEvent("frame load failed");
  logEvent(loadErrorEventText(errorCode, viewOf(errorText), viewOf(failedUrl)).c_str());
}

int onConsoleMessage(cef_display_handler_t*, cef_browser_t* browser, cef_log_severity_t,
                     const cef_string_t* message, const cef_string_t*, int) {
  const ArgumentReference<cef_browser_t> browserReference(browser);
  handleConsoleMessage(message);
  return 0;
}

void getViewRect(cef_render_handler_t*, cef_browser_t* browser, cef_rect_t* rect) {
  const ArgumentReference<cef_browser_t> browserReference(browser);
  if (rect == nullptr) return;
  *rect = cef_rect_t{0, 0, FRAME_WIDTH, FRAME_HEIGHT};
}

void onPaint(cef_render_handler_t*, cef_browser_t* browser, cef_paint_element_type_t type, size_t,
             const cef_rect_t*, const void* buffer, int width, int height) {
  const ArgumentReference<cef_browser_t> browserReference(browser);
  HostContext& host = hostContext();
  copyFrame(host.block, host.frameMutex, host.frameWake, type, buffer, width, height);
}

// Nothing is ever shown to a person. Without these handlers CEF would show a page's
// dialogs with runners of its own, as modal boxes over the parent window the host
// names (the desktop on Windows), on the screen of whoever sits at the machine.

// A page that opens box after box must not fill the event log.
constexpr int DIALOG_LOG_LIMIT = 20;
int dialogsLogged = 0;

void logDialog(const char* text) {
  if (dialogsLogged < DIALOG_LOG_LIMIT) logEvent(text);
  if (++dialogsLogged == DIALOG_LOG_LIMIT) logEvent("further dialogs are handled unlogged");
}

// alert, confirm and prompt are suppressed, which the page sees as a box dismissed at
// once (confirm false, prompt null). CEF prefers this to a callback run at once, which
// it would take for a person's answer.
int onJsDialog(cef_jsdialog_handler_t*, cef_browser_t* browser, const cef_string_t*,
               cef_jsdialog_type_t type, const cef_string_t*, const cef_string_t*,
               cef_jsdialog_callback_t* callback, int* suppressMessage) {
  const ArgumentReference<cef_browser_t> browserReference(browser);
  const ArgumentReference<cef_jsdialog_callback_t> callbackReference(callback);
  if (suppressMessage != nullptr) *suppressMessage = 1;
  logDialog(type == JSDIALOGTYPE_ALERT     ? "alert suppressed"
            : type == JSDIALOGTYPE_CONFIRM ? "confirm suppressed"
                                           : "prompt suppressed");
  return 0;
}

// A page may always be left: what the browser shows is the owner's choice.
int onBeforeUnloadDialog(cef_jsdialog_handler_t*, cef_browser_t* browser, const cef_string_t*, int,
                         cef_jsdialog_callback_t* callback) {
  const ArgumentReference<cef_browser_t> browserReference(browser);
  const ArgumentReference<cef_jsdialog_callback_t> callbackReference(callback);
  if (callback != nullptr && callback->cont != nullptr) callback->cont(callback, 1, nullptr);
  logDialog("leaving the page allowed without asking");
  return 1;
}

// A file chooser is cancelled, as if a person had closed it: the page gets no file.
int onFileDialog(cef_dialog_handler_t*, cef_browser_t* browser, cef_file_dialog_mode_t,
                 const cef_string_t*, const cef_string_t*, cef_string_list_t, cef_string_list_t,
                 cef_string_list_t, cef_file_dialog_callback_t* callback) {
  const ArgumentReference<cef_browser_t> browserReference(browser);
  const ArgumentReference<cef_file_dialog_callback_t> callbackReference(callback);
  if (callback != nullptr && callback->cancel != nullptr) callback->cancel(callback);
  logDialog("file chooser cancelled");
  return 1;
}

}  // namespace

void fillHandlerRecords() {
  std::memset(&gClient, 0, sizeof gClient);
  initStaticBase(gClient.base, sizeof(cef_client_t));
  gClient.get_display_handler = getDisplayHandler;
  gClient.get_life_span_handler = getLifeSpanHandler;
  gClient.get_load_handler = getLoadHandler;
  gClient.get_render_handler = getRenderHandler;
  // The sound goes to the owner only when it asked for it and its audio block could be
  // used; without an audio handler CEF plays it on the sound device, as it always did.
  if (hostAudio().attached()) {
    fillAudioHandler();
    gClient.get_audio_handler = getAudioHandler;
  }
  gClient.get_jsdialog_handler = getJsDialogHandler;
  gClient.get_dialog_handler = getDialogHandler;

  std::memset(&gLifeSpan, 0, sizeof gLifeSpan);
  initStaticBase(gLifeSpan.base, sizeof(cef_life_span_handler_t));
  gLifeSpan.on_before_popup = onBeforePopup;
  gLifeSpan.on_after_created = onAfterCreated;
  gLifeSpan.on_before_close = onBeforeClose;

  std::memset(&gLoad, 0, sizeof gLoad);
  initStaticBase(gLoad.base, sizeof(cef_load_handler_t));
  gLoad.on_load_end = onLoadEnd;
  gLoad.on_load_error = onLoadError;

  std::memset(&gDisplay, 0, sizeof gDisplay);
  initStaticBase(gDisplay.base, sizeof(cef_display_handler_t));
  gDisplay.on_console_message = onConsoleMessage;

  std::memset(&gRender, 0, sizeof gRender);
  initStaticBase(gRender.base, sizeof(cef_render_handler_t));
  gRender.get_view_rect = getViewRect;
  gRender.on_paint = onPaint;

  std::memset(&gJsDialog, 0, sizeof gJsDialog);
  initStaticBase(gJsDialog.base, sizeof(cef_jsdialog_handler_t));
  gJsDialog.on_jsdialog = onJsDialog;
  gJsDialog.on_before_unload_dialog = onBeforeUnloadDialog;

  std::memset(&gDialog, 0, sizeof gDialog);
  initStaticBase(gDialog.base, sizeof(cef_dialog_handler_t));
  gDialog.on_file_dialog = onFileDialog;
  dialogsLogged = 0;
}

cef_client_t* hostClient() { return &gClient; }
cef_life_span_handler_t* hostLifeSpanHandler() { return &gLifeSpan; }
cef_load_handler_t* hostLoadHandler() { return &gLoad; }
cef_display_handler_t* hostDisplayHandler() { return &gDisplay; }
cef_render_handler_t* hostRenderHandler() { return &gRender; }
cef_jsdialog_handler_t* hostJsDialogHandler() { return &gJsDialog; }
cef_dialog_handler_t* hostDialogHandler() { return &gDialog; }

}  // namespace tv
