#include "chromium_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

extern char** environ;

namespace tv::chromium {

namespace {

// Chromium reads the protocol from fd 3 and writes it to fd 4.
constexpr int CHROMIUM_READ_FD = 3;
constexpr int CHROMIUM_WRITE_FD = 4;
// Where the child parks its descriptors before moving them into place, clear of 0-4.
constexpr int PARKING_FD = 10;
// How long stop() waits for Chromium's killed helpers to be gone.
constexpr int64_t GROUP_EXIT_TIMEOUT_MS = 2000;

int openCloexec(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int64_t monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// Whether a process of group `group` exists that has not ended (a zombie has).
bool groupHasLiveMembers(pid_t group) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    char path[300];
    std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char stat[512];
    const ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0) continue;
    stat[n] = '\0';
    // "pid (name) state ppid pgrp ...": the name may hold anything, so read after
    // its last parenthesis.
    const char* rest = std::strrchr(stat, ')');
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (rest == nullptr || std::sscanf(rest + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z' && state != 'X') {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

// In the child between fork and exec only async-signal-safe calls are allowed: the
// host may have other threads whose locks were copied in any state.
[[noreturn]] void runChild(pid_t parent, int socketFd, int stdinFd, int stdoutFd, int stderrFd,
                           const char* binary, char* const* argv) {
  // A group of its own, so that Chromium and its helpers can be ended together, and
  // no signal meant for the host's group reaches them by accident.
  setpgid(0, 0);
  // If the thread that started Chromium ends, however it ends, Chromium goes too.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);

  // Park every source descriptor above the targets first: one of them may itself be
  // 0..4, and dup2 onto itself would keep its close-on-exec flag.
  const int sock = fcntl(socketFd, F_DUPFD_CLOEXEC, PARKING_FD);
  const int in = fcntl(stdinFd, F_DUPFD_CLOEXEC, PARKING_FD);
  const int out = fcntl(stdoutFd, F_DUPFD_CLOEXEC, PARKING_FD);
  const int err = fcntl(stderrFd, F_DUPFD_CLOEXEC, PARKING_FD);
  if (sock < 0 || in < 0 || out < 0 || err < 0) _exit(127);
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || dup2(sock, CHROMIUM_READ_FD) < 0 ||
      dup2(sock, CHROMIUM_WRITE_FD) < 0) {
    _exit(127);
  }
  // Nothing else of the host's (its shared section, its mutex, its log) may leak
  // into Chromium.
  if (syscall(SYS_close_range, 5u, ~0u, 0u) != 0) {
    for (int fd = 5; fd < 4096; ++fd) ::close(fd);
  }

  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  execve(binary, argv, environ);
  _exit(127);
}

}  // namespace

ChromiumProcess::~ChromiumProcess() { stop(0); }

bool ChromiumProcess::start(const std::string& binary, const std::vector<std::string>& args,
                            const std::string& logPath, std::string* error) {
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
  int devNullIn = openCloexec("/dev/null", O_RDONLY);
  int devNullOut = openCloexec("/dev/null", O_WRONLY);
  int logFd = -1;
  if (!logPath.empty()) {
    logFd = openCloexec(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
  }
  auto cleanup = [&] {
    closeFd(theirs);
    closeFd(devNullIn);
    closeFd(devNullOut);
    closeFd(logFd);
  };
  if (devNullIn < 0 || devNullOut < 0) {
    if (error) *error = "cannot open /dev/null";
    cleanup();
    closeFd(ours);
    return false;
  }

  // Everything the child needs is built before fork: it may not allocate.
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // The child must not run any of the host's signal handlers before it has reset
  // them, so every signal stays blocked across fork.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    runChild(parent, theirs, devNullIn, devNullOut, logFd >= 0 ? logFd : devNullOut, binary.c_str(),
             argv.data());
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  cleanup();
  if (pid < 0) {
    if (error) *error = std::string("fork: ") + std::strerror(errno);
    closeFd(ours);
    return false;
  }
  // The child may not have set its group yet; setting it from here as well closes
  // the window in which a group kill would miss it.
  setpgid(pid, pid);
  pid_ = pid;
  pipeFd_ = ours;
  pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return true;
}

void ChromiumProcess::closePipe() { closeFd(pipeFd_); }

bool ChromiumProcess::hasExited() {
  if (pid_ <= 0) return true;
  return waitForExit(0);
}

bool ChromiumProcess::waitForExit(uint32_t timeoutMs) {
  if (pidFd_ >= 0) {
    pollfd pfd{pidFd_, POLLIN, 0};
    int ready;
    const int64_t deadline = monotonicMs() + timeoutMs;
    do {
      const int64_t left = deadline - monotonicMs();
      ready = poll(&pfd, 1, left > 0 ? int(left) : 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
  }
  // Without a pidfd, look without reaping until the time is up.
  const int64_t deadline = monotonicMs() + timeoutMs;
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
      return true;
    }
    if (monotonicMs() >= deadline) return false;
    usleep(10'000);
  }
}

void ChromiumProcess::stop(uint32_t timeoutMs) {
  if (pid_ <= 0) {
    closeFd(pipeFd_);
    closeFd(pidFd_);
    return;
  }
  if (!waitForExit(timeoutMs)) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitForExit(5000);
  }
  // The browser process has ended but is not reaped yet, so its process group id
  // cannot have been given to anyone else: whatever helpers are left go now.
  kill(-pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // The helpers die in their own time after the signal; wait briefly until none of
  // them runs any more, so that nothing of Chromium is left when this returns. (Their
  // zombies are reaped by whoever inherited them, which may take longer.)
  const int64_t deadline = monotonicMs() + GROUP_EXIT_TIMEOUT_MS;
  while (groupHasLiveMembers(pid_) && monotonicMs() < deadline) usleep(5'000);
  pid_ = -1;
  closeFd(pipeFd_);
  closeFd(pidFd_);
}

}  // namespace tv::chromium
