// A helper program the engine starts (Chromium, its X server): in a process group of
// its own, tied to the life of the thread that started it, and ended with everything
// it started in that group.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tv::chromium {

class TiedProcess {
 public:
  // A descriptor of ours that the program finds as `target`.
  struct Descriptor {
    int fd;
    int target;
  };

  TiedProcess() = default;
  ~TiedProcess();
  TiedProcess(const TiedProcess&) = delete;
  TiedProcess& operator=(const TiedProcess&) = delete;

  // Starts `binary` with `args` and `environment` (whole "NAME=value" entries). The
  // program gets /dev/null as standard input and output, `stderrFd` (or /dev/null
  // when it is negative) as standard error, the `descriptors` at their targets, and
  // nothing else of ours. It gets a process group of its own and is killed when the
  // calling thread ends, so call this from the thread that lives as long as the
  // program (the host's main thread). False when it could not be started.
  bool start(const std::string& binary, const std::vector<std::string>& args,
             const std::vector<std::string>& environment,
             const std::vector<Descriptor>& descriptors, int stderrFd, std::string* error);

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Sends `signal` to the program alone.
  void signal(int signal);

  // Waits up to `timeoutMs` for the program to end, then kills whatever is left of
  // its process group and reaps it: the program itself with SIGKILL if it has not
  // ended by itself in time. Returns once no process of the group runs any more (or
  // after a short bound). Safe to call twice.
  void stop(uint32_t timeoutMs);

  // True once the program has ended (it may not be reaped yet).
  bool hasExited();

  // Waits up to `timeoutMs` for the program to end without reaping it.
  bool waitForExit(uint32_t timeoutMs);

 private:
  pid_t pid_ = -1;
  int pidFd_ = -1;
};

// The process's environment with every variable named in `replaced` taken out and
// `added` ("NAME=value") put in.
std::vector<std::string> environmentWith(const std::vector<std::string>& replaced,
                                         const std::vector<std::string>& added);

}  // namespace tv::chromium
