#include "x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "folders.h"

namespace tv::chromium {

namespace {

// Xvfb writes its display number to this descriptor once it takes connections.
constexpr int DISPLAY_FD = 3;
// Xvfb is ready in 0.2 to 1.5 s on a small, busy machine (most of it compiling its
// keyboard map).
constexpr int READY_TIMEOUT_MS = 15000;
// How long an X server asked to end may take before it is killed.
constexpr uint32_t EXIT_TIMEOUT_MS = 2000;
constexpr uint16_t FAMILY_WILD = 0xFFFF;
constexpr char COOKIE_NAME[] = "MIT-MAGIC-COOKIE-1";

void appendField(std::string& out, const void* data, size_t length) {
  out += char((length >> 8) & 0xFF);
  out += char(length & 0xFF);
  out.append(static_cast<const char*>(data), length);
}

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool makeCookie(XCookie& cookie) {
  size_t done = 0;
  while (done < cookie.size()) {
    const ssize_t n = getrandom(cookie.data() + done, cookie.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Reads the display number Xvfb writes ("N\n") within the time limit. -1 when the
// server ended first (end of file) or the time ran out.
int readDisplayNumber(int fd, int timeoutMs, bool* timedOut) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string text;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      *timedOut = true;
      return -1;
    }
    pollfd pfd{fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, int(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[32];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    text.append(buffer, size_t(n));
    const size_t end = text.find('\n');
    if (end == std::string::npos) {
      if (text.size() > 16) return -1;
      continue;
    }
    if (end == 0 || end > 5) return -1;
    int number = 0;
    for (size_t i = 0; i < end; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      number = number * 10 + (text[i] - '0');
    }
    return number;
  }
}

}  // namespace

std::string xAuthorityEntry(const XCookie& cookie) {
  std::string entry;
  entry += char(FAMILY_WILD >> 8);
  entry += char(FAMILY_WILD & 0xFF);
  appendField(entry, "", 0);  // any address
  appendField(entry, "", 0);  // any display number
  appendField(entry, COOKIE_NAME, sizeof COOKIE_NAME - 1);
  appendField(entry, cookie.data(), cookie.size());
  return entry;
}

XServer::~XServer() { stop(); }

bool XServer::start(const std::string& binary, int screenWidth, int screenHeight,
                    std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    stop();
    return false;
  };
  if (::access(binary.c_str(), X_OK) != 0) {
    return fail("no X server: " + binary + " is missing (Debian package xvfb)");
  }
  if (!makeCookie(cookie_)) return fail("cannot make a cookie for the X server");
  folder_ = makePrivateFolder("tv-cef-x-");
  if (folder_.empty()) return fail("cannot make a private folder for the X server");
  authorityFile_ = folder_ + "/xauthority";
  const int authFd =
      ::open(authorityFile_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (authFd < 0) return fail("cannot write the X server's authority file");
  const bool written = writeAll(authFd, xAuthorityEntry(cookie_));
  ::close(authFd);
  if (!written) return fail("cannot write the X server's authority file");

  int ready[2] = {-1, -1};
  if (::pipe2(ready, O_CLOEXEC) != 0) return fail("cannot make a pipe for the X server");
  const std::vector<std::string> args = {
      "-displayfd", std::to_string(DISPLAY_FD),
      // Only this machine's local clients, over the abstract socket that the kernel
      // removes with the server, and no lock file: nothing is left behind however
      // the server ends. The free display number is found by the socket alone.
      "-nolisten", "tcp", "-nolisten", "unix", "-nolock",
      // Only clients with the cookie get in.
      "-auth", authorityFile_,
      // Chromium draws in software: GLX is not needed and costs most of the
      // server's start-up.
      "-extension", "GLX",
      // Stays up while Chromium restarts its connections.
      "-noreset", "-screen", "0",
      std::to_string(screenWidth) + "x" + std::to_string(screenHeight) + "x24"};
  std::string startError;
  const bool started = process_.start(binary, args, environmentWith({}, {}),
                                      {{ready[1], DISPLAY_FD}}, -1, &startError);
  ::close(ready[1]);
  if (!started) {
    ::close(ready[0]);
    return fail("cannot start " + binary + ": " + startError);
  }
  bool timedOut = false;
  const int number = readDisplayNumber(ready[0], READY_TIMEOUT_MS, &timedOut);
  ::close(ready[0]);
  if (number < 0) {
    return fail(timedOut ? binary + " was not ready within 15 s"
                         : binary + " ended before it took connections");
  }
  display_ = ":" + std::to_string(number);
  return true;
}

void XServer::stop() {
  if (process_.running()) {
    // An orderly end first; the server leaves nothing behind either way.
    process_.signal(SIGTERM);
    process_.stop(EXIT_TIMEOUT_MS);
  }
  removeTree(folder_);
  folder_.clear();
  authorityFile_.clear();
  display_.clear();
}

}  // namespace tv::chromium
