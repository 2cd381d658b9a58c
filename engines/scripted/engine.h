// The scripted engine behind the exports of the test libcef.so.
#pragma once

#include "engine/cef_capi.h"

namespace scripted {

// These functions are called straight from C exports, hence noexcept: an exception that escaped
// would end the process through std::terminate instead of unwinding into the host's frames.
struct _cef_request_t* requestCreate() noexcept;
int executeProcess(const cef_main_args_t* args, cef_app_t* app, void* sandbox) noexcept;
int initialize(const cef_main_args_t* args, const cef_settings_t* settings, cef_app_t* app,
               void* sandbox) noexcept;
// The parameters keep the order of cef_browser_host_create_browser, whose export forwards them one
// for one.
int createBrowser(const cef_window_info_t* windowInfo, cef_client_t* client,
                  const cef_string_t* url, const cef_browser_settings_t* settings,
                  struct _cef_dictionary_value_t* extraInfo,
                  struct _cef_request_context_t* requestContext) noexcept;
void shutdown() noexcept;
void doMessageLoopWork() noexcept;
int stringSet(const char16_t* src, size_t srcLen, cef_string_utf16_t* output, int copy) noexcept;
void stringClear(cef_string_utf16_t* str) noexcept;

}  // namespace scripted
