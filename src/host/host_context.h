// HostContext: the process-wide state that CEF's callbacks reach. Everything runs on
// the main thread (CEF's callbacks arrive inside cef_do_message_loop_work), so the
// members are plain values without locks.
#pragma once

#include <cstdio>

#include "block/shared_frame_block.h"
#include "engine/cef_capi.h"
#include "engine/engine_api.h"
#include "platform/platform.h"

namespace tv {

struct HostContext {
  SharedFrameBlock* block = nullptr;  // the mapped view, from attach to shutdown
  platform::NamedMutex frameMutex;    // guards block->pixels
  platform::FrameWake frameWake;      // wakes owners after each frame
  cef_browser_t* browser = nullptr;   // our one counted reference, from on_after_created
  bool closeIssued = false;
  bool browserClosed = false;
  bool selfTest = false;
  char testVideoId[VIDEO_ID_BYTES] = {};  // NUL-terminated UTF-8; all zero unless --test-video=
  FILE* logFile = nullptr;                // the event log, or none
  EngineApi engine;
};

HostContext& hostContext();

// Puts the context back to its process-start state (tests use this between cases).
void resetHostContext();

}  // namespace tv
