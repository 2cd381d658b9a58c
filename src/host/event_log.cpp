#include "host/event_log.h"

#include <cinttypes>
#include <cstdio>

#include "host/host_context.h"
#include "platform/platform.h"

namespace tv {

// Binary mode, so that a line ends in "\n" alone on every system: in text mode the
// Windows C runtime would write "\r\n".
void openEventLog() { hostContext().logFile = std::fopen(EVENT_LOG_NAME, "ab"); }

// The tick is printed as the unsigned 32-bit number it is, with the same digits on
// every system (unsigned long is 64 bits wide on Linux and 32 on Windows).
void logEvent(const char* text) {
  FILE* file = hostContext().logFile;
  if (file == nullptr) return;
  std::fprintf(file, "%" PRIu32 " %s\n", platform::tickCount(), text);
  std::fflush(file);
}

void closeEventLog() {
  HostContext& host = hostContext();
  if (host.logFile != nullptr) {
    std::fclose(host.logFile);
    host.logFile = nullptr;
  }
}

}  // namespace tv
