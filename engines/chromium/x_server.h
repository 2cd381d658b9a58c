// The private X server Chromium draws into: an Xvfb of the engine's own, on a display
// number it picks itself, reachable only with a cookie that the engine made and only
// over the local abstract socket. It lives exactly as long as the engine and leaves
// nothing on disk behind: no lock file, no socket file, and its folder goes at stop().
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>

#include "tied_process.h"

namespace tv::chromium {

// An MIT-MAGIC-COOKIE-1 authorization.
using XCookie = std::array<uint8_t, 16>;

// One entry of an X authority file that any display of this machine accepts with
// `cookie` (family "wild", no address, no display number): the file the server reads
// with -auth and that Chromium reads through XAUTHORITY.
std::string xAuthorityEntry(const XCookie& cookie);

class XServer {
 public:
  XServer() = default;
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Starts `binary` (Xvfb) with a screen of width x height at depth 24 and waits until
  // it takes connections. Call from the thread that lives as long as the server may
  // (see TiedProcess). False, with `error` saying why, when it did not come up.
  bool start(const std::string& binary, int screenWidth, int screenHeight, std::string* error);

  // Ends the server and removes its folder. Safe to call twice.
  void stop();

  // The display name to connect to (":N").
  const std::string& display() const { return display_; }
  // The server's private folder (mode 0700), removed at stop().
  const std::string& folder() const { return folder_; }
  // The authority file with the server's cookie (0600, in a 0700 folder).
  const std::string& authorityFile() const { return authorityFile_; }
  const XCookie& cookie() const { return cookie_; }
  pid_t pid() const { return process_.pid(); }

 private:
  TiedProcess process_;
  std::string folder_;
  std::string authorityFile_;
  std::string display_;
  XCookie cookie_{};
};

}  // namespace tv::chromium
