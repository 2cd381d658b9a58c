// The exports of the test libcef.so (libcef.dll). The variant built with
// SCRIPTED_WITHOUT_REQUEST_CREATE lacks cef_request_create, so that a host can be tried
// against a library with a missing entry point.
#include "engine.h"

// C linkage keeps the plain function names, so that a host can look the exports up by name; with
// C++ name mangling, a lookup of cef_initialize would find nothing.
#define SCRIPTED_EXPORT extern "C" CEF_EXPORT

#if !defined(SCRIPTED_WITHOUT_REQUEST_CREATE)
// Leaving out the whole definition, not just its body, removes the symbol itself: a lookup by name
// then fails, where a stub returning null would still be found.
SCRIPTED_EXPORT struct _cef_request_t* cef_request_create(void) {
  return scripted::requestCreate();
}
#endif

SCRIPTED_EXPORT int cef_execute_process(const cef_main_args_t* args, cef_app_t* application,
                                        void* windows_sandbox_info) {
  return scripted::executeProcess(args, application, windows_sandbox_info);
}

SCRIPTED_EXPORT int cef_initialize(const cef_main_args_t* args, const cef_settings_t* settings,
                                   cef_app_t* application, void* windows_sandbox_info) {
  return scripted::initialize(args, settings, application, windows_sandbox_info);
}

// The arguments go through unchanged and in the same order, and so does the result, so what the
// host gets back is decided by scripted::createBrowser alone.
SCRIPTED_EXPORT int cef_browser_host_create_browser(
    const cef_window_info_t* windowInfo, cef_client_t* client, const cef_string_t* url,
    const cef_browser_settings_t* settings, struct _cef_dictionary_value_t* extra_info,
    struct _cef_request_context_t* request_context) {
  return scripted::createBrowser(windowInfo, client, url, settings, extra_info, request_context);
}

SCRIPTED_EXPORT void cef_shutdown(void) { scripted::shutdown(); }

SCRIPTED_EXPORT void cef_do_message_loop_work(void) { scripted::doMessageLoopWork(); }

SCRIPTED_EXPORT int cef_string_utf16_set(const char16_t* src, size_t src_len,
                                         cef_string_utf16_t* output, int copy) {
  return scripted::stringSet(src, src_len, output, copy);
}

SCRIPTED_EXPORT void cef_string_utf16_clear(cef_string_utf16_t* str) { scripted::stringClear(str); }
