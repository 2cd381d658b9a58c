// CEF's library exports, as the host looks them up by name. Only these leave the
// library (see exports.map).
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "engine.h"
#include "engine/cef_capi.h"

namespace {

void freeUtf16(char16_t* text) { std::free(text); }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) struct _cef_request_t* cef_request_create(void) {
  // Requests are never built by this engine's clients; CEF's record is not declared
  // here, so there is none to hand out.
  return nullptr;
}

__attribute__((visibility("default"))) int cef_execute_process(const cef_main_args_t*, cef_app_t*,
                                                               void*) {
  // Chromium starts its own helper processes from its own executable: every process
  // that calls this is the browser process. The switch hook runs in cef_initialize.
  return -1;
}

__attribute__((visibility("default"))) int cef_initialize(const cef_main_args_t* args,
                                                          const cef_settings_t* settings,
                                                          cef_app_t* application, void*) {
  return tv::chromium::engineInitialize(args, settings, application);
}

__attribute__((visibility("default"))) int cef_browser_host_create_browser(
    const cef_window_info_t* windowInfo, cef_client_t* client, const cef_string_t* url,
    const cef_browser_settings_t* settings, struct _cef_dictionary_value_t*,
    struct _cef_request_context_t*) {
  return tv::chromium::engineCreateBrowser(windowInfo, client, url, settings);
}

__attribute__((visibility("default"))) void cef_shutdown(void) { tv::chromium::engineShutdown(); }

__attribute__((visibility("default"))) void cef_do_message_loop_work(void) {
  tv::chromium::engineDoMessageLoopWork();
}

__attribute__((visibility("default"))) int cef_string_utf16_set(const char16_t* src, size_t src_len,
                                                                cef_string_utf16_t* output,
                                                                int copy) {
  if (output == nullptr) return 0;
  if (output->dtor != nullptr && output->str != nullptr) output->dtor(output->str);
  output->str = nullptr;
  output->length = 0;
  output->dtor = nullptr;
  if (copy) {
    if (src != nullptr && src_len > 0) {
      auto* text = static_cast<char16_t*>(std::malloc((src_len + 1) * sizeof(char16_t)));
      if (text == nullptr) return 0;
      std::memcpy(text, src, src_len * sizeof(char16_t));
      text[src_len] = 0;
      output->str = text;
      output->length = src_len;
      output->dtor = freeUtf16;
    }
  } else {
    output->str = const_cast<char16_t*>(src);
    output->length = src_len;
  }
  return 1;
}

__attribute__((visibility("default"))) void cef_string_utf16_clear(cef_string_utf16_t* str) {
  if (str == nullptr) return;
  if (str->dtor != nullptr && str->str != nullptr) str->dtor(str->str);
  str->str = nullptr;
  str->length = 0;
  str->dtor = nullptr;
}

}  // extern "C"

// The exports must have exactly the types the host looks them up with.
static_assert(std::is_same_v<decltype(&cef_request_create), cef_request_create_fn>);
static_assert(std::is_same_v<decltype(&cef_execute_process), cef_execute_process_fn>);
static_assert(std::is_same_v<decltype(&cef_initialize), cef_initialize_fn>);
static_assert(
    std::is_same_v<decltype(&cef_browser_host_create_browser), cef_browser_host_create_browser_fn>);
static_assert(std::is_same_v<decltype(&cef_shutdown), cef_shutdown_fn>);
static_assert(std::is_same_v<decltype(&cef_do_message_loop_work), cef_do_message_loop_work_fn>);
static_assert(std::is_same_v<decltype(&cef_string_utf16_set), cef_string_utf16_set_fn>);
static_assert(std::is_same_v<decltype(&cef_string_utf16_clear), cef_string_utf16_clear_fn>);
