/*
 * Implements the engine that the host's tests run against: plain functions that count references
 * and note calls in the current FakeEngine. Its constructor fills the browser, host and frame
 * records and makes the object current; install() then puts the string, loop and shutdown
 * functions into the host context. The functions use gFake without checking it, so a FakeEngine
 * has to exist for as long as the host may call them. TestBlock supplies a zeroed block with a
 * valid header.
 */
#include "fake_engine.h"

namespace tv::testing {

namespace {

// CEF's function pointers carry no context of their own, so the functions below reach their object
// through this pointer.
FakeEngine* gFake = nullptr;

std::u16string text(const cef_string_t* s) {
  return s == nullptr || s->str == nullptr ? std::u16string() : std::u16string(s->str, s->length);
}

void freeUnits(char16_t* units) { delete[] units; }

int fakeStringSet(const char16_t* src, size_t length, cef_string_t* out, int copy) {
  gFake->stringsSet++;
  gFake->liveStrings++;
  if (!copy) return 0;
  // The extra unit holds the closing zero and also gives empty text a non-null pointer, by which
  // fakeStringClear recognises a live string.
  out->str = new char16_t[length + 1];
  std::memcpy(out->str, src, length * sizeof(char16_t));
  out->str[length] = 0;
  out->length = length;
  out->dtor = freeUnits;
  return 1;
}

// Emptying the struct makes a second clear harmless: it raises stringsCleared but frees nothing
// and leaves liveStrings alone.
void fakeStringClear(cef_string_t* s) {
  gFake->stringsCleared++;
  if (s->str != nullptr) gFake->liveStrings--;
  if (s->dtor != nullptr && s->str != nullptr) s->dtor(s->str);
  *s = cef_string_t{};
}

void browserAddRef(cef_base_ref_counted_t*) { gFake->browserRefs++; }
// Only the count drops and nothing is freed, so a release too many shows up as a wrong number
// instead of a crash.
int browserRelease(cef_base_ref_counted_t*) { return --gFake->browserRefs == 0; }
void frameAddRef(cef_base_ref_counted_t*) { gFake->frameRefs++; }
int frameRelease(cef_base_ref_counted_t*) { return --gFake->frameRefs == 0; }
void hostAddRef(cef_base_ref_counted_t*) { gFake->hostRefs++; }
int hostRelease(cef_base_ref_counted_t*) { return --gFake->hostRefs == 0; }

// The caller receives a new reference and must release it. With hasMainFrame off it gets null, and
// nothing is counted.
cef_frame_t* getMainFrame(cef_browser_t*) {
  if (!gFake->hasMainFrame) return nullptr;
  gFake->frameRefs++;
  return &gFake->mainFrame;
}
cef_browser_host_t* getHost(cef_browser_t*) {
  gFake->hostRefs++;
  return &gFake->browserHost;
}
void closeBrowser(cef_browser_host_t*, int force) {
  gFake->closeCalls++;
  gFake->lastForceClose = force;
}
void loadUrl(cef_frame_t*, const cef_string_t* url) { gFake->loadedUrls.push_back(text(url)); }
void executeJavaScript(cef_frame_t*, const cef_string_t* code, const cef_string_t* url, int line) {
  gFake->scripts.push_back({text(code), text(url), line});
}
int isMain(cef_frame_t* frame) { return frame == &gFake->mainFrame; }

void doNothing() {}

}  // namespace

FakeEngine*& currentFakeEngine() { return gFake; }

FakeEngine::FakeEngine() {
  browser.base.size = sizeof browser;
  browser.base.add_ref = browserAddRef;
  browser.base.release = browserRelease;
  browser.get_main_frame = getMainFrame;
  browser.get_host = getHost;
  browserHost.base.size = sizeof browserHost;
  browserHost.base.add_ref = hostAddRef;
  browserHost.base.release = hostRelease;
  browserHost.close_browser = closeBrowser;
  // Both frames share one set of functions and one frameRefs, so the count alone does not say
  // which frame was leaked.
  for (cef_frame_t* frame : {&mainFrame, &subFrame}) {
    frame->base.size = sizeof *frame;
    frame->base.add_ref = frameAddRef;
    frame->base.release = frameRelease;
    frame->load_url = loadUrl;
    frame->execute_java_script = executeJavaScript;
    frame->is_main = isMain;
  }
  gFake = this;
}

FakeEngine::~FakeEngine() {
  // If a newer fake has become current in the meantime, it stays so.
  if (gFake == this) gFake = nullptr;
}

void FakeEngine::install() {
  EngineApi& api = hostContext().engine;
  api.cef_string_utf16_set = fakeStringSet;
  api.cef_string_utf16_clear = fakeStringClear;
  api.cef_do_message_loop_work = doNothing;
  api.cef_shutdown = doNothing;
}

TestBlock::TestBlock() : block(new SharedFrameBlock) {
  // Counter, player state and pixels all start at zero, which the tests rely on when they look for
  // changes.
  std::memset(block.get(), 0, sizeof(SharedFrameBlock));
  std::memcpy(block->magic, "ZTV5", 4);
  block->width = FRAME_WIDTH;
  block->height = FRAME_HEIGHT;
}

}  // namespace tv::testing
