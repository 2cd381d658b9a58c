// The main loop: pumps the engine every 5 ms on the main thread, steers the browser
// (navigation, volume) while it runs, closes it when the owner ends, asks for it, or
// the self-test time is up, and ends once the engine reports the browser closed.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace tv {

inline constexpr uint32_t LOOP_SLEEP_MS = 5;
inline constexpr uint32_t VOLUME_PUSH_INTERVAL_MS = 750;

// Milliseconds from `since` to `now` on the wrapping 32-bit tick counter.
constexpr uint32_t elapsedMs(uint32_t now, uint32_t since) { return now - since; }

// The close decision, in its fixed order: the owner asked, the owner ended, or the
// self-test limit (when non-zero) has been strictly exceeded. A request to end from the
// system (SIGTERM, say) is a close request as well, taken in runPassDecisions.
bool shouldClose(uint32_t closeRequested, bool ownerEnded, uint32_t testTimeoutMs, uint32_t now,
                 uint32_t startTick);

// Whether a volume push is due: strictly more than 750 ms since the last one.
constexpr bool isVolumePushDue(uint32_t now, uint32_t lastVolumeTick) {
  return elapsedMs(now, lastVolumeTick) > VOLUME_PUSH_INTERVAL_MS;
}

// State the loop keeps between passes.
struct LoopState {
  uint32_t startTick = 0;
  uint32_t lastVolumeTick = 0;
  uint32_t lastRequestSeq = UINT32_MAX;
  bool navigated = false;
  bool endRequestLogged = false;
};

// One pass after the engine has been pumped: the close decision and what follows
// from it. Returns false when the loop is to end at once (a close is due while no
// browser exists).
bool runPassDecisions(LoopState& state, uint32_t testTimeoutMs,
                      const platform::ProcessWatch& owner);

// Runs the loop until the browser has closed (or a close is due with no browser).
void runMainLoop(uint32_t testTimeoutMs, const platform::ProcessWatch& owner);

}  // namespace tv
