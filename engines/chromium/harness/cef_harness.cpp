// cef-harness: drives a CEF library through its C API the way the TV host does
// (load it from our own folder, initialise, create one windowless browser, pump the
// message loop every few milliseconds, close, shut down) and prints one line for
// everything the library reports. Used to develop the Chromium engine and by its
// end-to-end tests.
//
//   cef-harness [options]
//     --url=URL             start URL (default about:blank)
//     --ms=N                close the browser N ms after it was created (default 5000)
//     --until=TEXT          close it as soon as a line holding TEXT has been printed, once
//                           that has happened for every --until (repeatable); --ms stays
//                           the latest close. A run that waits for what it checks, rather
//                           than for a fixed time, does not depend on the machine's speed
//     --rate=N              windowless_frame_rate (default 30)
//     --size=WxH            the view size (default 960x540)
//     --cache=DIR           cache_path (default: none)
//     --switch=NAME[=VALUE] appended by the switch hook; repeatable
//     --at=MS:load:URL      load URL into the main frame MS after the browser was
//                           created; also MS:js:CODE, MS:rate:N (set_windowless_frame_rate)
//                           and MS:close; repeatable. "load+MS" counts from the main
//                           frame's first load_end instead, so that a script meant for
//                           the page never runs in the document before it
//     --allow-popups        answer on_before_popup with "allow" (default: refuse)
//     --dialogs=HOW         a jsdialog handler that prints every dialog and then:
//                           "suppress" suppresses alert, confirm and prompt, as the TV
//                           host does; "answer" answers them at once with OK and the
//                           input "typed"; "later" answers them (OK, "later") 300 ms
//                           afterwards from the message loop. Leaving a page is allowed
//                           either way. Also a dialog handler that prints file choosers
//                           and cancels them. Without: no dialog handlers
//     --paints              print a line for every paint
//     --probe=X,Y           print the pixel at X,Y with every paint line ("bgra=B,G,R,A");
//                           repeatable, printed in the order given
//     --save=PATH           save the last painted frame as PNG at the end
//     --lib=PATH            the library (default: libcef.so beside this program)
//     --log=PATH            write the report lines to PATH instead of standard output
//     --check-records       check the records' reference counts once the browser exists
//                           and print "records ok" or what was wrong
//
// Exit codes: 0 after an orderly run; 27 when cef_initialize fails, 28 when browser
// creation fails, 20/21 when the library or an export is missing, 3 when the browser
// never reports its close, 2 for bad options.
#include <dlfcn.h>
#include <spng.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/cef_capi.h"

namespace {

struct Api {
  cef_execute_process_fn execute_process;
  cef_initialize_fn initialize;
  cef_browser_host_create_browser_fn create_browser;
  cef_shutdown_fn shutdown;
  cef_do_message_loop_work_fn do_work;
  cef_string_utf16_set_fn string_set;
  cef_string_utf16_clear_fn string_clear;
} api;

struct Action {
  long atMs;
  bool afterLoad = false;  // atMs counts from the main frame's first load_end
  std::string kind;
  std::string argument;
  bool done = false;
};

struct Options {
  std::string url = "about:blank";
  long runMs = 5000;
  int rate = 30;
  int width = 960;
  int height = 540;
  std::string cache;
  std::vector<std::string> switches;
  std::vector<Action> actions;
  bool allowPopups = false;
  std::string dialogs;
  bool printPaints = false;
  std::vector<std::pair<int, int>> probes;
  std::string savePath;
  std::string library;
  std::string logPath;
  bool checkRecords = false;
  std::vector<std::string> until;
} options;

struct State {
  cef_browser_t* browser = nullptr;
  long createdMs = 0;
  long firstMainLoadEndMs = -1;
  bool closed = false;
  long paints = 0;
  long firstPaintMs = -1;
  long lastPaintMs = -1;
  std::vector<unsigned char> lastFrame;
  int frameWidth = 0;
  int frameHeight = 0;
  std::string pendingLine;      // a report line until its "\n" has come
  std::vector<bool> untilSeen;  // one per --until
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
} state;

long elapsedMs() {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - state.start)
                               .count());
}

// Every report line goes through here: printed once it is whole, and held against the
// --until texts.
__attribute__((format(printf, 1, 2))) void report(const char* format, ...) {
  char buffer[8192];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  state.pendingLine += buffer;
  if (state.pendingLine.empty() || state.pendingLine.back() != '\n') return;
  std::fputs(state.pendingLine.c_str(), stdout);
  state.untilSeen.resize(options.until.size());
  for (size_t i = 0; i < options.until.size(); ++i) {
    if (state.pendingLine.find(options.until[i]) != std::string::npos) state.untilSeen[i] = true;
  }
  state.pendingLine.clear();
}

// Whether every --until text has been seen (false when there is none).
bool untilReached() {
  if (options.until.empty() || state.untilSeen.size() != options.until.size()) return false;
  for (const bool seen : state.untilSeen) {
    if (!seen) return false;
  }
  return true;
}

std::string toUtf8(const cef_string_t* s) {
  std::string out;
  if (s == nullptr || s->str == nullptr) return out;
  for (size_t i = 0; i < s->length; ++i) {
    char32_t c = s->str[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s->length) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s->str[++i] - 0xDC00);
    }
    if (c == '\n') {
      out += "\\n";
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

cef_string_t engineString(const std::string& utf8) {
  std::u16string wide;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    char32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0 && i + 3 < utf8.size() + 0) {
      cp = ((c & 0x07) << 18) | ((utf8[i + 1] & 0x3F) << 12) | ((utf8[i + 2] & 0x3F) << 6) |
           (utf8[i + 3] & 0x3F);
      n = 4;
    } else if (c >= 0xE0 && i + 2 < utf8.size()) {
      cp = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
      n = 3;
    } else if (c >= 0xC0 && i + 1 < utf8.size()) {
      cp = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
      n = 2;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      wide += static_cast<char16_t>(0xD800 + (cp >> 10));
      wide += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      wide += static_cast<char16_t>(cp);
    }
    i += n;
  }
  cef_string_t s{};
  api.string_set(wide.data(), wide.size(), &s, 1);
  return s;
}

// ---- Static records, reference counting that does nothing (as the host's) ----

void noAddRef(cef_base_ref_counted_t*) {}
int noRelease(cef_base_ref_counted_t*) { return 0; }
int oneRef(cef_base_ref_counted_t*) { return 1; }

void initBase(cef_base_ref_counted_t& base, size_t size) {
  base.size = size;
  base.add_ref = noAddRef;
  base.release = noRelease;
  base.has_one_ref = oneRef;
  base.has_at_least_one_ref = oneRef;
}

cef_app_t app{};
cef_client_t client{};
cef_life_span_handler_t lifeSpan{};
cef_load_handler_t load{};
cef_display_handler_t display{};
cef_render_handler_t render{};

// Every record handed to a callback comes with a reference that the callback owns and
// gives back (or keeps), as in CEF.
template <class Record>
void giveBack(Record* record) {
  if (record != nullptr) record->base.release(&record->base);
}

void onBeforeCommandLine(cef_app_t*, const cef_string_t* processType, cef_command_line_t* line) {
  report("command_line process_type=\"%s\"\n", toUtf8(processType).c_str());
  for (const std::string& sw : options.switches) {
    const size_t eq = sw.find('=');
    cef_string_t name = engineString(sw.substr(0, eq));
    if (eq == std::string::npos) {
      line->append_switch(line, &name);
    } else {
      cef_string_t value = engineString(sw.substr(eq + 1));
      line->append_switch_with_value(line, &name, &value);
      api.string_clear(&value);
    }
    api.string_clear(&name);
  }
  giveBack(line);
}

cef_life_span_handler_t* getLifeSpan(cef_client_t*) { return &lifeSpan; }
cef_load_handler_t* getLoad(cef_client_t*) { return &load; }
cef_display_handler_t* getDisplay(cef_client_t*) { return &display; }
cef_render_handler_t* getRender(cef_client_t*) { return &render; }

cef_jsdialog_handler_t jsDialog{};
cef_dialog_handler_t fileDialog{};
cef_jsdialog_handler_t* getJsDialog(cef_client_t*) { return &jsDialog; }
cef_dialog_handler_t* getFileDialog(cef_client_t*) { return &fileDialog; }
// A dialog answered from the message loop ("later"), with the reference the handler kept.
cef_jsdialog_callback_t* laterCallback = nullptr;
long laterAtMs = 0;

int onJsDialog(cef_jsdialog_handler_t*, cef_browser_t* browser, const cef_string_t* origin,
               cef_jsdialog_type_t type, const cef_string_t* message, const cef_string_t* prompt,
               cef_jsdialog_callback_t* callback, int* suppress) {
  report("jsdialog type=%d origin=%s message=%s default=%s\n", static_cast<int>(type),
         toUtf8(origin).c_str(), toUtf8(message).c_str(), toUtf8(prompt).c_str());
  giveBack(browser);
  if (options.dialogs == "suppress") {
    *suppress = 1;
    giveBack(callback);
    return 0;
  }
  if (options.dialogs == "later" && laterCallback == nullptr) {
    laterCallback = callback;
    laterAtMs = elapsedMs() + 300;
    return 1;
  }
  cef_string_t input = engineString("typed");
  callback->cont(callback, 1, &input);
  api.string_clear(&input);
  giveBack(callback);
  return 1;
}

int onBeforeUnload(cef_jsdialog_handler_t*, cef_browser_t* browser, const cef_string_t* message,
                   int reload, cef_jsdialog_callback_t* callback) {
  report("before_unload reload=%d message=%s\n", reload, toUtf8(message).c_str());
  giveBack(browser);
  callback->cont(callback, 1, nullptr);
  giveBack(callback);
  return 1;
}

void onDialogClosed(cef_jsdialog_handler_t*, cef_browser_t* browser) {
  report("dialog_closed\n");
  giveBack(browser);
}

int onFileDialog(cef_dialog_handler_t*, cef_browser_t* browser, cef_file_dialog_mode_t mode,
                 const cef_string_t*, const cef_string_t*, cef_string_list_t, cef_string_list_t,
                 cef_string_list_t, cef_file_dialog_callback_t* callback) {
  report("file_dialog mode=%d\n", static_cast<int>(mode));
  giveBack(browser);
  callback->cancel(callback);
  giveBack(callback);
  return 1;
}

// Answers a dialog kept for later once its time has come.
void answerLater() {
  if (laterCallback == nullptr || elapsedMs() < laterAtMs) return;
  cef_string_t input = engineString("later");
  laterCallback->cont(laterCallback, 1, &input);
  api.string_clear(&input);
  giveBack(laterCallback);
  laterCallback = nullptr;
}

int onBeforePopup(cef_life_span_handler_t*, cef_browser_t* browser, cef_frame_t* frame, int popupId,
                  const cef_string_t* url, const cef_string_t* name,
                  cef_window_open_disposition_t disposition, int gesture,
                  const cef_popup_features_t*, cef_window_info_t*, cef_client_t**,
                  cef_browser_settings_t*, struct _cef_dictionary_value_t**, int*) {
  report("popup id=%d main=%d url=%s name=%s disposition=%d gesture=%d -> %s\n", popupId,
         frame != nullptr ? frame->is_main(frame) : -1, toUtf8(url).c_str(), toUtf8(name).c_str(),
         static_cast<int>(disposition), gesture, options.allowPopups ? "allow" : "refuse");
  giveBack(frame);
  giveBack(browser);
  return options.allowPopups ? 0 : 1;
}

void onPopupAborted(cef_life_span_handler_t*, cef_browser_t* browser, int popupId) {
  report("popup_aborted id=%d\n", popupId);
  giveBack(browser);
}

void checkRecords(cef_browser_t* browser);

void onAfterCreated(cef_life_span_handler_t*, cef_browser_t* browser) {
  state.browser = browser;  // the argument's reference is ours until the end
  state.createdMs = elapsedMs();
  report("after_created id=%d t_ms=%ld\n", browser->get_identifier(browser), elapsedMs());
  if (options.checkRecords) checkRecords(browser);
}

void onBeforeClose(cef_life_span_handler_t*, cef_browser_t* browser) {
  state.closed = true;
  report("before_close t_ms=%ld\n", elapsedMs());
  if (options.checkRecords) report("closed valid=%d\n", browser->is_valid(browser));
  giveBack(browser);
}

void onLoadEnd(cef_load_handler_t*, cef_browser_t* browser, cef_frame_t* frame, int status) {
  report("load_end main=%d status=%d t_ms=%ld\n", frame->is_main(frame), status, elapsedMs());
  if (frame->is_main(frame) && state.firstMainLoadEndMs < 0) state.firstMainLoadEndMs = elapsedMs();
  giveBack(frame);
  giveBack(browser);
}

void onLoadError(cef_load_handler_t*, cef_browser_t* browser, cef_frame_t* frame,
                 cef_errorcode_t code, const cef_string_t* text, const cef_string_t* url) {
  report("load_error main=%d code=%d text=%s url=%s\n", frame->is_main(frame),
         static_cast<int>(code), toUtf8(text).c_str(), toUtf8(url).c_str());
  giveBack(frame);
  giveBack(browser);
}

int onConsole(cef_display_handler_t*, cef_browser_t* browser, cef_log_severity_t level,
              const cef_string_t* message, const cef_string_t* source, int line) {
  report("console level=%d line=%d source=%s text=%s\n", static_cast<int>(level), line,
         toUtf8(source).c_str(), toUtf8(message).c_str());
  giveBack(browser);
  return 0;
}

void getViewRect(cef_render_handler_t*, cef_browser_t* browser, cef_rect_t* rect) {
  *rect = cef_rect_t{0, 0, options.width, options.height};
  giveBack(browser);
}

void onPaint(cef_render_handler_t*, cef_browser_t* browser, cef_paint_element_type_t type,
             size_t count, const cef_rect_t* dirty, const void* buffer, int width, int height) {
  giveBack(browser);  // the record is not used here
  ++state.paints;
  const long now = elapsedMs();
  if (state.firstPaintMs < 0) state.firstPaintMs = now;
  state.lastPaintMs = now;
  const auto* pixels = static_cast<const unsigned char*>(buffer);
  if (options.printPaints) {
    report("paint n=%ld type=%d w=%d h=%d rects=%zu dirty=%d,%d,%d,%d t_ms=%ld", state.paints,
           static_cast<int>(type), width, height, count, dirty[0].x, dirty[0].y, dirty[0].width,
           dirty[0].height, now);
    for (const auto& [x, y] : options.probes) {
      if (x < 0 || x >= width || y < 0 || y >= height) continue;
      const unsigned char* p = pixels + (size_t(y) * size_t(width) + size_t(x)) * 4;
      report(" bgra=%d,%d,%d,%d", p[0], p[1], p[2], p[3]);
    }
    report("\n");
  }
  if (!options.savePath.empty()) {
    state.lastFrame.assign(pixels, pixels + size_t(width) * size_t(height) * 4);
    state.frameWidth = width;
    state.frameHeight = height;
  }
}

bool savePng(const std::string& path) {
  if (state.lastFrame.empty()) return false;
  std::vector<unsigned char> rgba(state.lastFrame);
  for (size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(state.frameWidth);
  ihdr.height = static_cast<uint32_t>(state.frameHeight);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx, &ihdr);
  int error = spng_encode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  size_t size = 0;
  void* png = error == 0 ? spng_get_png_buffer(ctx, &size, &error) : nullptr;
  spng_ctx_free(ctx);
  if (png == nullptr) return false;
  FILE* file = std::fopen(path.c_str(), "wb");
  const bool ok = file != nullptr && std::fwrite(png, 1, size, file) == size;
  if (file != nullptr) std::fclose(file);
  std::free(png);
  return ok;
}

bool parseOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* prefix) -> const char* {
      const size_t n = std::strlen(prefix);
      return arg.compare(0, n, prefix) == 0 ? argv[i] + n : nullptr;
    };
    if (const char* v = value("--url=")) {
      options.url = v;
    } else if (const char* v = value("--until=")) {
      options.until.push_back(v);
    } else if (const char* v = value("--ms=")) {
      options.runMs = std::atol(v);
    } else if (const char* v = value("--rate=")) {
      options.rate = std::atoi(v);
    } else if (const char* v = value("--size=")) {
      if (std::sscanf(v, "%dx%d", &options.width, &options.height) != 2) return false;
    } else if (const char* v = value("--cache=")) {
      options.cache = v;
    } else if (const char* v = value("--switch=")) {
      options.switches.push_back(v);
    } else if (const char* v = value("--at=")) {
      const std::string text = v;
      const size_t colon1 = text.find(':');
      if (colon1 == std::string::npos) return false;
      const size_t colon2 = text.find(':', colon1 + 1);
      Action action;
      std::string when = text.substr(0, colon1);
      if (when.rfind("load+", 0) == 0) {
        action.afterLoad = true;
        when.erase(0, 5);
      }
      action.atMs = std::atol(when.c_str());
      action.kind = text.substr(
          colon1 + 1, colon2 == std::string::npos ? std::string::npos : colon2 - colon1 - 1);
      if (colon2 != std::string::npos) action.argument = text.substr(colon2 + 1);
      options.actions.push_back(action);
    } else if (arg == "--check-records") {
      options.checkRecords = true;
    } else if (arg == "--allow-popups") {
      options.allowPopups = true;
    } else if (const char* v = value("--dialogs=")) {
      options.dialogs = v;
      if (options.dialogs != "suppress" && options.dialogs != "answer" &&
          options.dialogs != "later") {
        return false;
      }
    } else if (arg == "--paints") {
      options.printPaints = true;
    } else if (const char* v = value("--probe=")) {
      int x = -1, y = -1;
      if (std::sscanf(v, "%d,%d", &x, &y) != 2) return false;
      options.probes.emplace_back(x, y);
    } else if (const char* v = value("--save=")) {
      options.savePath = v;
    } else if (const char* v = value("--lib=")) {
      options.library = v;
    } else if (const char* v = value("--log=")) {
      options.logPath = v;
    } else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return false;
    }
  }
  return true;
}

// What CEF documents for the records it hands out: a returned record carries one
// reference for the caller, the same browser is reachable from its host and frames,
// and giving every reference back frees them (a leak shows under the sanitizers).
void checkRecords(cef_browser_t* browser) {
  std::string problems;
  auto expect = [&](bool ok, const char* what) {
    if (!ok) problems += std::string(" ") + what;
  };
  expect(browser->is_valid(browser) == 1, "browser-valid");
  // The engine and this harness each hold one.
  expect(browser->base.has_one_ref(&browser->base) == 0, "browser-shared");
  expect(browser->base.has_at_least_one_ref(&browser->base) == 1, "browser-held");
  cef_browser_host_t* host = browser->get_host(browser);
  expect(host != nullptr && host->base.has_one_ref(&host->base) == 1, "host-one-ref");
  cef_browser_t* fromHost = host->get_browser(host);
  expect(fromHost != nullptr && browser->is_same(browser, fromHost) == 1, "host-browser");
  expect(host->is_window_rendering_disabled(host) == 1, "windowless");
  fromHost->base.release(&fromHost->base);
  expect(host->base.release(&host->base) == 1, "host-freed");
  cef_frame_t* frame = browser->get_main_frame(browser);
  expect(frame != nullptr && frame->base.has_one_ref(&frame->base) == 1, "frame-one-ref");
  expect(frame->is_main(frame) == 1 && frame->is_valid(frame) == 1, "frame-main");
  frame->base.add_ref(&frame->base);
  expect(frame->base.has_one_ref(&frame->base) == 0, "frame-add-ref");
  expect(frame->base.release(&frame->base) == 0, "frame-kept");
  cef_browser_t* fromFrame = frame->get_browser(frame);
  expect(fromFrame != nullptr &&
             fromFrame->get_identifier(fromFrame) == browser->get_identifier(browser),
         "frame-browser");
  fromFrame->base.release(&fromFrame->base);
  expect(frame->base.release(&frame->base) == 1, "frame-freed");
  report("records %s\n", problems.empty() ? "ok" : ("bad:" + problems).c_str());
}

void runAction(Action& action) {
  action.done = true;
  if (state.browser == nullptr) return;
  report("action %s t_ms=%ld\n", action.kind.c_str(), elapsedMs());
  if (action.kind == "close") {
    cef_browser_host_t* host = state.browser->get_host(state.browser);
    host->close_browser(host, 1);
    host->base.release(&host->base);
    return;
  }
  if (action.kind == "rate") {
    cef_browser_host_t* host = state.browser->get_host(state.browser);
    host->set_windowless_frame_rate(host, std::atoi(action.argument.c_str()));
    host->base.release(&host->base);
    return;
  }
  cef_frame_t* frame = state.browser->get_main_frame(state.browser);
  if (frame == nullptr) return;
  cef_string_t text = engineString(action.argument);
  if (action.kind == "load") {
    frame->load_url(frame, &text);
  } else if (action.kind == "js") {
    cef_string_t url = engineString("harness://script");
    frame->execute_java_script(frame, &text, &url, 1);
    api.string_clear(&url);
  }
  api.string_clear(&text);
  frame->base.release(&frame->base);
}

}  // namespace

int main(int argc, char** argv) {
  if (!parseOptions(argc, argv)) return 2;
  if (!options.logPath.empty() && std::freopen(options.logPath.c_str(), "w", stdout) == nullptr) {
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  std::string library = options.library;
  if (library.empty()) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 20;
    self[n] = 0;
    library = self;
    library = library.substr(0, library.rfind('/')) + "/libcef.so";
  }
  void* handle = dlopen(library.c_str(), RTLD_NOW);
  if (handle == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 20;
  }
  auto resolve = [&](const char* name) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) std::fprintf(stderr, "missing %s\n", name);
    return symbol;
  };
  if (resolve("cef_request_create") == nullptr) return 21;
  api.execute_process = reinterpret_cast<cef_execute_process_fn>(resolve("cef_execute_process"));
  api.initialize = reinterpret_cast<cef_initialize_fn>(resolve("cef_initialize"));
  api.create_browser = reinterpret_cast<cef_browser_host_create_browser_fn>(
      resolve("cef_browser_host_create_browser"));
  api.shutdown = reinterpret_cast<cef_shutdown_fn>(resolve("cef_shutdown"));
  api.do_work = reinterpret_cast<cef_do_message_loop_work_fn>(resolve("cef_do_message_loop_work"));
  api.string_set = reinterpret_cast<cef_string_utf16_set_fn>(resolve("cef_string_utf16_set"));
  api.string_clear = reinterpret_cast<cef_string_utf16_clear_fn>(resolve("cef_string_utf16_clear"));
  if (!api.execute_process || !api.initialize || !api.create_browser || !api.shutdown ||
      !api.do_work || !api.string_set || !api.string_clear) {
    return 21;
  }

  initBase(app.base, sizeof app);
  app.on_before_command_line_processing = onBeforeCommandLine;
  initBase(client.base, sizeof client);
  client.get_life_span_handler = getLifeSpan;
  client.get_load_handler = getLoad;
  client.get_display_handler = getDisplay;
  client.get_render_handler = getRender;
  if (!options.dialogs.empty()) {
    client.get_jsdialog_handler = getJsDialog;
    client.get_dialog_handler = getFileDialog;
  }
  initBase(jsDialog.base, sizeof jsDialog);
  jsDialog.on_jsdialog = onJsDialog;
  jsDialog.on_before_unload_dialog = onBeforeUnload;
  jsDialog.on_dialog_closed = onDialogClosed;
  initBase(fileDialog.base, sizeof fileDialog);
  fileDialog.on_file_dialog = onFileDialog;
  initBase(lifeSpan.base, sizeof lifeSpan);
  lifeSpan.on_before_popup = onBeforePopup;
  lifeSpan.on_before_popup_aborted = onPopupAborted;
  lifeSpan.on_after_created = onAfterCreated;
  lifeSpan.on_before_close = onBeforeClose;
  initBase(load.base, sizeof load);
  load.on_load_end = onLoadEnd;
  load.on_load_error = onLoadError;
  initBase(display.base, sizeof display);
  display.on_console_message = onConsole;
  initBase(render.base, sizeof render);
  render.get_view_rect = getViewRect;
  render.on_paint = onPaint;

  cef_main_args_t mainArgs{argc, argv};
  const int subprocess = api.execute_process(&mainArgs, &app, nullptr);
  if (subprocess >= 0) return subprocess;

  cef_settings_t settings{};
  settings.size = sizeof settings;
  settings.no_sandbox = 1;
  settings.windowless_rendering_enabled = 1;
  settings.log_severity = LOGSEVERITY_ERROR;
  settings.locale = engineString("en-US");
  settings.cache_path = engineString(options.cache);
  const long initStart = elapsedMs();
  const int initialized = api.initialize(&mainArgs, &settings, &app, nullptr);
  api.string_clear(&settings.locale);
  api.string_clear(&settings.cache_path);
  report("initialize %d t_ms=%ld\n", initialized, elapsedMs() - initStart);
  if (!initialized) return 27;

  cef_window_info_t windowInfo{};
  windowInfo.bounds = cef_rect_t{0, 0, options.width, options.height};
  windowInfo.windowless_rendering_enabled = 1;
  cef_browser_settings_t browserSettings{};
  browserSettings.size = sizeof browserSettings;
  browserSettings.windowless_frame_rate = options.rate;
  cef_string_t url = engineString(options.url);
  const int created =
      api.create_browser(&windowInfo, &client, &url, &browserSettings, nullptr, nullptr);
  api.string_clear(&url);
  report("create %d\n", created);
  if (!created) {
    api.shutdown();
    return 28;
  }

  bool closeIssued = false;
  long closeIssuedAt = 0;
  const long loopStart = elapsedMs();
  while (!state.closed) {
    api.do_work();
    answerLater();
    const long now = elapsedMs();
    // Actions and the close count from the browser's creation, however long Chromium
    // took to start on a busy machine.
    if (state.browser != nullptr) {
      const long sinceCreated = now - state.createdMs;
      for (Action& action : options.actions) {
        if (action.done) continue;
        const long since =
            action.afterLoad ? (state.firstMainLoadEndMs < 0 ? -1 : now - state.firstMainLoadEndMs)
                             : sinceCreated;
        if (since >= action.atMs) runAction(action);
      }
      if (!closeIssued && (sinceCreated >= options.runMs || untilReached())) {
        cef_browser_host_t* host = state.browser->get_host(state.browser);
        host->close_browser(host, 1);
        host->base.release(&host->base);
        closeIssued = true;
        closeIssuedAt = now;
      }
    }
    if (closeIssued && now - closeIssuedAt > 10000) {
      report("close never confirmed\n");
      return 3;
    }
    if (state.browser == nullptr && now - loopStart > 30000) {
      report("browser never created\n");
      return 3;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  report("summary paints=%ld first_paint_ms=%ld last_paint_ms=%ld\n", state.paints,
         state.firstPaintMs, state.lastPaintMs);
  if (!options.savePath.empty()) report("saved %d\n", savePng(options.savePath) ? 1 : 0);
  if (state.browser != nullptr) {
    state.browser->base.release(&state.browser->base);
    state.browser = nullptr;
  }
  api.shutdown();
  report("shutdown t_ms=%ld\n", elapsedMs());
  return 0;
}
