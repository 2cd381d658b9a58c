// The sound server Chromium plays into when the client takes the page's sound: a
// PulseAudio of the engine's own with one null sink, reachable only through a socket
// in a private folder (no TCP, no D-Bus, no autospawn), started like the X server:
// tied to the thread that starts it, so it ends with the host however the host ends.
// Its folder goes at stop(), and a small sweeper removes it should the host end
// without stopping it, so nothing of it is left on disk either way.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tied_process.h"

namespace tv::chromium {

// The environment variable that names the PulseAudio executable (an absolute path);
// without it, Debian's.
inline constexpr char PULSEAUDIO_BINARY_VARIABLE[] = "TV_CEF_PULSEAUDIO";
inline constexpr char DEFAULT_PULSEAUDIO_BINARY[] = "/usr/bin/pulseaudio";
// The null sink Chromium plays into; its monitor is where the sound is read.
inline constexpr char PULSE_SINK_NAME[] = "tv";
inline constexpr int PULSE_SINK_RATE = 48000;

// Where the server of `folder` listens: the socket its clients name.
std::string pulseSocketPath(const std::string& folder);

// The value of PULSE_SERVER for Chromium: the engine's own server first, then the
// servers Chromium would have used without it, from `userServer` (the PULSE_SERVER it
// would have had, may be empty) and `runtimeDir` (XDG_RUNTIME_DIR). libpulse tries
// them in turn, so Chromium plays into the engine's server while it runs and finds the
// user's sound server as before when it does not. Empty when `folder` cannot be named
// in such a list (it has white space in it): Chromium then keeps the user's.
std::string chromiumPulseServers(const std::string& folder, const std::string& userServer,
                                 const std::string& runtimeDir);

class PulseServer {
 public:
  PulseServer() = default;
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Starts `binary` with its files in `folder` (made here, mode 0700; its parent must
  // be a private folder) and waits until its socket takes connections. Call from the
  // thread that lives as long as the server may (see TiedProcess). False, with
  // `error` saying why, when it did not come up; nothing is left then.
  bool start(const std::string& binary, const std::string& folder, std::string* error);

  // Ends the server and removes its folder. Safe to call twice.
  void stop();

  bool running() const { return process_.running(); }
  const std::string& socketPath() const { return socket_; }
  // The cookie file the server made: clients load it rather than make one of their own
  // in the user's home.
  const std::string& cookieFile() const { return cookie_; }
  pid_t pid() const { return process_.pid(); }

 private:
  // Removes the folder once this process has ended, however it ended, unless told
  // that it has gone already.
  bool startSweeper();
  void stopSweeper();

  TiedProcess process_;
  std::string folder_;
  std::string socket_;
  std::string cookie_;
  pid_t sweeper_ = -1;
  int sweeperFd_ = -1;
};

}  // namespace tv::chromium
