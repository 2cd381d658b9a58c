// The event log "zarv-tv-host.log" in the working directory (the executable's
// folder). One line per event: the tick count in decimal, a space, the text, a
// newline; flushed after every line so that a host that dies leaves its history.
// When the file did not open, events are dropped without any other effect.
#pragma once

namespace tv {

inline constexpr char EVENT_LOG_NAME[] = "zarv-tv-host.log";

void openEventLog();
void logEvent(const char* text);
void closeEventLog();

}  // namespace tv
