/*
 * Launches Chromium over a socket pair: the child gets one end as both of its protocol
 * descriptors, and the other end stays in pipeFd_ from a successful start() until stop().
 */
#include "chromium_process.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tv::chromium {

namespace {

// Chromium reads the protocol from fd 3 and writes it to fd 4.
constexpr int CHROMIUM_READ_FD = 3;
constexpr int CHROMIUM_WRITE_FD = 4;

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  // Resetting to -1 makes a second close of the same variable a no-op, which lets stop() run again
  // from the destructor.
  fd = -1;
}

}  // namespace

ChromiumProcess::~ChromiumProcess() { stop(0); }

bool ChromiumProcess::start(const std::string& binary, const std::vector<std::string>& args,
                            const std::vector<std::string>& environment, const std::string& logPath,
                            std::string* error) {
  if (running()) {
    if (error) *error = "Chromium is already running";
    return false;
  }
  int sockets[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    if (error) *error = std::string("socketpair: ") + std::strerror(errno);
    return false;
  }
  int ours = sockets[0];
  int theirs = sockets[1];
  int logFd = -1;
  if (!logPath.empty()) {
    logFd = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  const bool started =
      process_.start(binary, args, environment,
                     {{theirs, CHROMIUM_READ_FD}, {theirs, CHROMIUM_WRITE_FD}}, logFd, error);
  // While this copy of Chromium's end stayed open, our end would never read end of stream after
  // Chromium exits.
  closeFd(theirs);
  closeFd(logFd);
  if (!started) {
    closeFd(ours);
    return false;
  }
  pipeFd_ = ours;
  return true;
}

void ChromiumProcess::stop(uint32_t timeoutMs) {
  // The pipe stays open during this wait, so a close command sent just before can still get
  // through.
  process_.stop(timeoutMs);
  closeFd(pipeFd_);
}

}  // namespace tv::chromium
