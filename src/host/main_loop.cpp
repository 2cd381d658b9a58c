#include "host/main_loop.h"

#include <cstring>
#include <string>

#include "engine/engine_api.h"
#include "host/event_log.h"
#include "host/host_context.h"
#include "player/navigation.h"
#include "player/volume.h"

namespace tv {

bool shouldClose(uint32_t closeRequested, bool ownerEnded, uint32_t testTimeoutMs, uint32_t now,
                 uint32_t startTick) {
  if (closeRequested != 0) return true;
  if (ownerEnded) return true;
  return testTimeoutMs != 0 && elapsedMs(now, startTick) > testTimeoutMs;
}

namespace {

void issueClose(HostContext& host) {
  cef_browser_host_t* browserHost = host.browser->get_host(host.browser);
  if (browserHost != nullptr) {
    browserHost->close_browser(browserHost, 1);
    browserHost->base.release(&browserHost->base);
  }
  host.closeIssued = true;
}

void checkNavigation(HostContext& host, LoopState& state) {
  SharedFrameBlock* block = host.block;
  const uint32_t requestSeq = readShared(block->requestSeq);
  if (state.navigated && requestSeq == state.lastRequestSeq) return;
  // The sequence number is taken before the id, so the copy is never older than the
  // request it is remembered with; a change during the copy brings another pass.
  state.lastRequestSeq = requestSeq;
  char videoIdCopy[VIDEO_ID_BYTES];
  std::memcpy(videoIdCopy, const_cast<const char*>(block->videoId), VIDEO_ID_BYTES);
  videoIdCopy[VIDEO_ID_BYTES - 1] = '\0';
  navigateToVideo(videoIdCopy, readShared(block->startSeconds));
  state.navigated = true;
}

void checkVolume(LoopState& state) {
  if (!isVolumePushDue(platform::tickCount(), state.lastVolumeTick)) return;
  // Taken whether or not a frame is there to receive the script: a push that found
  // none is tried again after another interval.
  state.lastVolumeTick = platform::tickCount();
  pushVolume();
}

}  // namespace

bool runPassDecisions(LoopState& state, uint32_t testTimeoutMs,
                      const platform::ProcessWatch& owner) {
  HostContext& host = hostContext();
  const std::string_view endRequest = platform::endRequest();
  if (!endRequest.empty() && !state.endRequestLogged) {
    logEvent(("closing on " + std::string(endRequest)).c_str());
    state.endRequestLogged = true;
  }
  const bool close = shouldClose(readShared(host.block->closeRequested), owner.hasEnded(),
                                 testTimeoutMs, platform::tickCount(), state.startTick) ||
                     !endRequest.empty();
  if (host.browser == nullptr) return !close;
  if (host.closeIssued) return true;
  if (close) {
    issueClose(host);
    return true;
  }
  checkNavigation(host, state);
  checkVolume(state);
  return true;
}

void runMainLoop(uint32_t testTimeoutMs, const platform::ProcessWatch& owner) {
  HostContext& host = hostContext();
  LoopState state;
  state.startTick = platform::tickCount();
  if (host.browserClosed) return;

  for (;;) {
    host.engine.cef_do_message_loop_work();
    platform::pumpThreadMessages();
    if (!runPassDecisions(state, testTimeoutMs, owner)) return;
    platform::sleepMs(LOOP_SLEEP_MS);
    if (host.browserClosed) return;
  }
}

}  // namespace tv
