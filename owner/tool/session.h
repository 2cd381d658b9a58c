// Starting the host for play and view, measuring the frame rate, and saying how the
// host ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli.h"
#include "tv_owner.h"

namespace tvowner {

// The owner object with the config and environment strings it was made from.
class HostSession {
 public:
  // Starts the host beside this program for `options`. On failure owner() is null and
  // problem() says why in one sentence.
  explicit HostSession(const Options& options);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  tv_owner_t* owner() const { return owner_; }
  const std::string& problem() const { return problem_; }
  const std::string& hostPath() const { return hostPath_; }

  // Asks the host to close and waits for its end (forcing it after the owner's close
  // timeout); removes the names. Returns the host's exit code.
  int close();

 private:
  tv_owner_t* owner_ = nullptr;
  std::string problem_;
  std::string hostPath_;
  std::vector<std::string> env_;
};

// "exit code 27 (EngineInitFailed): The browser engine failed to start ...".
std::string describeHostExit(int exitCode);

// tv-owner's own exit status for a host that ended with `exitCode`: 0 for 0, the
// code itself for 20..28, EXIT_HOST_ABNORMAL otherwise.
int statusForHostExit(int exitCode);

// Frames per second over windows of about a second.
class FrameRate {
 public:
  // `count` is the frame count seen at `nowMs`. Returns true when the figure changed.
  bool update(uint32_t count, uint32_t nowMs);
  double fps() const { return fps_; }

 private:
  bool started_ = false;
  uint32_t windowStartMs_ = 0;
  uint32_t windowStartCount_ = 0;
  double fps_ = 0;
};

}  // namespace tvowner
