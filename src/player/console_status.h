// Status messages from the page. The player page reports through its script
// console: "ZARVTV_PLAYING" exactly, or "ZARVTV_ERROR:" and a detail. Every message
// beginning with "ZARVTV_" goes to the event log; all other console output is
// ignored.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "block/shared_frame_block.h"
#include "engine/cef_capi.h"

namespace tv {

struct ConsoleStatus {
  bool logged = false;                  // carries the status prefix
  std::string logText;                  // the narrowed text up to its first zero byte
  std::optional<PlayerState> newState;  // Playing or Failed, when the message says so
};

// Classifies `length` UTF-16 units. Matching is exact and case-sensitive; the text
// is narrowed to the low 8 bits of each unit for the log.
ConsoleStatus classifyConsoleMessage(const char16_t* units, size_t length);

// Applies a console message: logs it and moves playerState as classified. A null
// message is ignored.
void handleConsoleMessage(const cef_string_t* message);

}  // namespace tv
