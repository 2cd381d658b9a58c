// In-process stand-ins for the engine's records: a browser with a main frame and a
// browser host that record what the host asks of them, and string functions that
// count what is set and cleared. Enough to drive the handlers and the main loop's
// decisions without loading any library.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/cef_capi.h"
#include "host/host_context.h"

namespace tv::testing {

struct FakeEngine {
  std::vector<std::u16string> loadedUrls;
  struct Script {
    std::u16string code, url;
    int line;
  };
  std::vector<Script> scripts;
  int closeCalls = 0;
  int lastForceClose = -1;
  int frameRefs = 0;    // outstanding references handed out by get_main_frame
  int hostRefs = 0;     // outstanding references handed out by get_host
  int browserRefs = 1;  // the one the engine itself holds
  bool hasMainFrame = true;
  int stringsSet = 0;
  int stringsCleared = 0;
  int liveStrings = 0;

  cef_browser_t browser{};
  cef_browser_host_t browserHost{};
  cef_frame_t mainFrame{};
  cef_frame_t subFrame{};

  FakeEngine();
  ~FakeEngine();

  // Makes this fake the engine of the process-wide HostContext.
  void install();

  // What CEF does before it passes records into a callback: one new reference each,
  // which the callee owns. Returns the browser for the call.
  cef_browser_t* handBrowser() {
    browser.base.add_ref(&browser.base);
    return &browser;
  }
  cef_frame_t* handFrame(cef_frame_t* frame) {
    frame->base.add_ref(&frame->base);
    return frame;
  }
};

// The one fake in use: the C callbacks find it here.
FakeEngine*& currentFakeEngine();

// A zeroed block with a valid header, allocated on the heap (it is 2 MB).
struct TestBlock {
  std::unique_ptr<SharedFrameBlock> block;
  TestBlock();
  SharedFrameBlock* operator->() { return block.get(); }
  SharedFrameBlock& operator*() { return *block; }
};

}  // namespace tv::testing
