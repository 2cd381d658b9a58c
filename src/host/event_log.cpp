#include "host/event_log.h"

#include <cstdio>

#include "host/host_context.h"
#include "platform/platform.h"

namespace tv {

void openEventLog() { hostContext().logFile = std::fopen(EVENT_LOG_NAME, "a"); }

void logEvent(const char* text) {
  FILE* file = hostContext().logFile;
  if (file == nullptr) return;
  std::fprintf(file, "%lu %s\n", static_cast<unsigned long>(platform::tickCount()), text);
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
