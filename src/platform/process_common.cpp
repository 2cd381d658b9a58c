// What ChildProcess does the same way on every system, on top of each backend.
#include "platform/platform.h"

namespace tv::platform {

bool ChildProcess::waitOrKill(uint32_t timeoutMs, int* exitCode) {
  if (wait(timeoutMs, exitCode)) return true;
  kill();
  wait(10000, nullptr);
  return false;
}

}  // namespace tv::platform
