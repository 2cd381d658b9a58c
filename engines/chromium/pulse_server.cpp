#include "pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "folders.h"

namespace tv::chromium {

namespace {

// PulseAudio takes connections 0.2 to 0.5 s after it starts on a small, busy machine.
constexpr auto READY_TIMEOUT = std::chrono::seconds(10);
// How long a server asked to end may take before it is killed.
constexpr uint32_t EXIT_TIMEOUT_MS = 2000;
// What libpulse tries after the user's own server when nothing names one.
constexpr char SYSTEM_SERVER[] = "unix:/var/run/pulse/native";

// The server's settings in place of the system's and the user's: the sink's format
// as the host asks for it, no real-time or raised priority (the machine is shared with
// the host's other work), and no exit while idle.
constexpr char DAEMON_CONF[] =
    "default-sample-format = float32le\n"
    "default-sample-rate = 48000\n"
    "default-sample-channels = 2\n"
    "high-priority = no\n"
    "realtime-scheduling = no\n"
    "exit-idle-time = -1\n"
    "flat-volumes = no\n";

// Whether the server takes connections on `path`: its socket file appears when it is
// bound, a moment before the server listens on it.
bool takesConnections(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

bool hasWhitespace(const std::string& text) {
  return text.find_first_of(" \t\n\r\f\v") != std::string::npos;
}

}  // namespace

std::string pulseSocketPath(const std::string& folder) { return folder + "/native"; }

std::string chromiumPulseServers(const std::string& folder, const std::string& userServer,
                                 const std::string& runtimeDir) {
  if (folder.empty() || hasWhitespace(folder)) return {};
  std::string servers = "unix:" + pulseSocketPath(folder);
  if (!userServer.empty()) return servers + " " + userServer;
  if (!runtimeDir.empty() && runtimeDir[0] == '/' && !hasWhitespace(runtimeDir)) {
    servers += " unix:" + runtimeDir + "/pulse/native";
  }
  return servers + " " + SYSTEM_SERVER;
}

PulseServer::~PulseServer() { stop(); }

bool PulseServer::start(const std::string& binary, const std::string& folder, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    stop();
    return false;
  };
  if (::access(binary.c_str(), X_OK) != 0) {
    return fail("no sound server: " + binary + " is missing (Debian package pulseaudio)");
  }
  // libpulse reads a list of servers separated by white space.
  if (folder.empty() || hasWhitespace(folder)) {
    return fail("no sound server: its folder's path \"" + folder + "\" has white space in it");
  }
  if (pulseSocketPath(folder).size() >= sizeof(sockaddr_un::sun_path)) {
    return fail("no sound server: its socket's path " + pulseSocketPath(folder) +
                " is too long for a Unix socket");
  }
  if (::mkdir(folder.c_str(), 0700) != 0) {
    return fail("no sound server: cannot make " + folder + ": " + std::strerror(errno));
  }
  folder_ = folder;
  if (!startSweeper()) return fail("no sound server: cannot start the sweeper of its folder");
  const std::string config = folder + "/daemon.conf";
  {
    std::ofstream out(config, std::ios::binary);
    out << DAEMON_CONF;
    if (!out) return fail("no sound server: cannot write " + config);
  }
  ::mkdir((folder + "/runtime").c_str(), 0700);
  ::mkdir((folder + "/config").c_str(), 0700);
  socket_ = pulseSocketPath(folder);
  cookie_ = folder + "/config/pulse/cookie";

  const std::vector<std::string> args = {
      "-n",  // no default script: only the two modules below
      "--daemonize=no", "--use-pid-file=no", "--system=no", "--exit-idle-time=-1",
      "--log-target=stderr", "--log-level=error",
      // A sink that plays nowhere, at the rate the host asks for.
      "-L",
      std::string("module-null-sink sink_name=") + PULSE_SINK_NAME +
          " rate=" + std::to_string(PULSE_SINK_RATE) + " channels=2",
      // Its only door: a socket in our folder. Anyone who can reach the folder is this
      // user, so no cookie is asked for.
      "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_};
  // Nothing of the user's sound set-up is read or written: the server's home, runtime
  // and configuration folders are ours, it gets no D-Bus session to announce itself
  // on, and no X display to publish itself to.
  const std::vector<std::string> environment = {
      "HOME=" + folder,
      "XDG_RUNTIME_DIR=" + folder + "/runtime",
      "XDG_CONFIG_HOME=" + folder + "/config",
      "PULSE_CONFIG=" + config,
      "PATH=/usr/bin:/bin",
  };
  std::string startError;
  if (!process_.start(binary, args, environment, {}, -1, &startError)) {
    return fail("cannot start " + binary + ": " + startError);
  }
  const auto deadline = std::chrono::steady_clock::now() + READY_TIMEOUT;
  while (!takesConnections(socket_)) {
    if (process_.hasExited()) return fail(binary + " ended before it took connections");
    if (std::chrono::steady_clock::now() > deadline) {
      return fail(binary + " did not take connections within 10 s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void PulseServer::stop() {
  if (process_.running()) {
    process_.signal(SIGTERM);
    process_.stop(EXIT_TIMEOUT_MS);
  }
  removeTree(folder_);
  folder_.clear();
  socket_.clear();
  cookie_.clear();
  stopSweeper();
}

bool PulseServer::startSweeper() {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  // The sweeper waits for a line on its standard input. A host that ends in order
  // sends one once the folder has gone; a host that ends any other way closes the
  // pipe without one, and the sweeper then removes the folder. The folder's name is
  // an argument, never part of the script.
  const char* argv[] = {"/bin/sh", "-c", "read -r line || exec /bin/rm -rf -- \"$0\"",
                        folder_.c_str(), nullptr};
  const char* environment[] = {"PATH=/usr/bin:/bin", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Nothing else of the host's (its sections, its log) goes with it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own: a signal to the host's group does not end it before its work.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int result =
      posix_spawn(&pid, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv),
                  const_cast<char* const*>(environment));
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(fds[0]);
  if (result != 0) {
    ::close(fds[1]);
    return false;
  }
  sweeper_ = pid;
  sweeperFd_ = fds[1];
  return true;
}

void PulseServer::stopSweeper() {
  if (sweeperFd_ >= 0) {
    const char line = '\n';
    while (::write(sweeperFd_, &line, 1) < 0 && errno == EINTR) {
    }
    ::close(sweeperFd_);
    sweeperFd_ = -1;
  }
  if (sweeper_ > 0) {
    int status = 0;
    while (::waitpid(sweeper_, &status, 0) < 0 && errno == EINTR) {
    }
    sweeper_ = -1;
  }
}

}  // namespace tv::chromium
