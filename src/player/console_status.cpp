#include "player/console_status.h"

#include <string_view>

#include "host/event_log.h"
#include "host/host_context.h"

namespace tv {

namespace {
constexpr std::u16string_view STATUS_PREFIX = u"ZARVTV_";
constexpr std::u16string_view PLAYING_MESSAGE = u"ZARVTV_PLAYING";
constexpr std::u16string_view ERROR_PREFIX = u"ZARVTV_ERROR:";
}  // namespace

ConsoleStatus classifyConsoleMessage(const char16_t* units, size_t length) {
  ConsoleStatus status;
  if (units == nullptr) return status;
  const std::u16string_view text(units, length);
  if (!text.starts_with(STATUS_PREFIX)) return status;

  status.logged = true;
  // Low byte of each unit, no character conversion; the log line ends at the first
  // zero byte, as a C string would. A control byte becomes a space, so that a page
  // can never break the line and write log lines of its own.
  status.logText.reserve(length);
  for (char16_t unit : text) {
    const auto narrow = static_cast<unsigned char>(unit & 0xFF);
    if (narrow == 0) break;
    status.logText.push_back(narrow < 0x20 || narrow == 0x7F ? ' ' : static_cast<char>(narrow));
  }

  if (text == PLAYING_MESSAGE) {
    status.newState = PlayerState::Playing;
  } else if (text.starts_with(ERROR_PREFIX)) {
    status.newState = PlayerState::Failed;
  }
  return status;
}

void handleConsoleMessage(const cef_string_t* message) {
  if (message == nullptr) return;
  const ConsoleStatus status = classifyConsoleMessage(message->str, message->length);
  if (!status.logged) return;
  logEvent(status.logText.c_str());
  // The current state is not consulted: the later message wins.
  if (status.newState) {
    writeShared(hostContext().block->playerState, static_cast<int32_t>(*status.newState));
  }
}

}  // namespace tv
