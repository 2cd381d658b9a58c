// The Chromium browser process: started with the DevTools pipe on its fds 3 and 4,
// tied to the life of the thread that started it, and ended with all its helpers.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tied_process.h"

namespace tv::chromium {

class ChromiumProcess {
 public:
  ChromiumProcess() = default;
  ~ChromiumProcess();
  ChromiumProcess(const ChromiumProcess&) = delete;
  ChromiumProcess& operator=(const ChromiumProcess&) = delete;

  // Starts `binary` with `args` and `environment`. Chromium reads protocol messages
  // from its fd 3 and writes them to its fd 4; both are one end of a socket pair
  // whose other end pipeFd() returns. Chromium gets a process group of its own and
  // is killed when the calling thread ends, so call this from the thread that lives
  // as long as the program (the host's main thread). Chromium's standard error goes
  // to `logPath` (appended) or nowhere. False when the process could not be started.
  bool start(const std::string& binary, const std::vector<std::string>& args,
             const std::vector<std::string>& environment, const std::string& logPath,
             std::string* error);

  bool running() const { return process_.running(); }
  pid_t pid() const { return process_.pid(); }
  int pipeFd() const { return pipeFd_; }

  // Waits up to `timeoutMs` for the browser process to end, then kills whatever is
  // left of its process group (helpers included) and reaps it. Chromium is ended
  // with SIGKILL if it has not ended by itself in time. Safe to call twice.
  void stop(uint32_t timeoutMs);

  // True once the browser process has ended (it may not be reaped yet).
  bool hasExited() { return process_.hasExited(); }

 private:
  TiedProcess process_;
  int pipeFd_ = -1;
};

}  // namespace tv::chromium
