#include "tied_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

extern char** environ;

namespace tv::chromium {

namespace {

// Where the child parks its descriptors before moving them into place, clear of
// every target.
constexpr int PARKING_FD = 64;
// How long stop() waits for the killed members of the group to be gone.
constexpr int64_t GROUP_EXIT_TIMEOUT_MS = 2000;

int openCloexec(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC);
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
// host may have other threads whose locks were copied in any state. `sources` and
// `targets` list the descriptors to move into place (standard ones first).
[[noreturn]] void runChild(pid_t parent, const int* sources, const int* targets, size_t count,
                           int highestTarget, const char* binary, char* const* argv,
                           char* const* envp) {
  // A group of its own, so that the program and its helpers can be ended together,
  // and no signal meant for the host's group reaches them by accident.
  setpgid(0, 0);
  // If the thread that started the program ends, however it ends, the program goes
  // too.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);

  // Park every source descriptor above the targets first: one of them may itself be
  // a target, and dup2 onto itself would keep its close-on-exec flag.
  int parked[16];
  for (size_t i = 0; i < count; ++i) {
    parked[i] = fcntl(sources[i], F_DUPFD_CLOEXEC, PARKING_FD);
    if (parked[i] < 0) _exit(127);
  }
  for (size_t i = 0; i < count; ++i) {
    if (dup2(parked[i], targets[i]) < 0) _exit(127);
  }
  // Nothing else of the host's (its shared section, its mutex, its log) may leak
  // into the program.
  const unsigned first = unsigned(highestTarget) + 1;
  if (syscall(SYS_close_range, first, ~0u, 0u) != 0) {
    for (int fd = int(first); fd < 4096; ++fd) ::close(fd);
  }

  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  execve(binary, argv, envp);
  _exit(127);
}

}  // namespace

std::vector<std::string> environmentWith(const std::vector<std::string>& replaced,
                                         const std::vector<std::string>& added) {
  std::vector<std::string> result;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    if (std::find(replaced.begin(), replaced.end(), name) == replaced.end()) {
      result.push_back(text);
    }
  }
  result.insert(result.end(), added.begin(), added.end());
  return result;
}

TiedProcess::~TiedProcess() { stop(0); }

bool TiedProcess::start(const std::string& binary, const std::vector<std::string>& args,
                        const std::vector<std::string>& environment,
                        const std::vector<Descriptor>& descriptors, int stderrFd,
                        std::string* error) {
  if (running()) {
    if (error) *error = binary + " is already running";
    return false;
  }
  if (descriptors.size() > 12) {
    if (error) *error = "too many descriptors for " + binary;
    return false;
  }
  int devNullIn = openCloexec("/dev/null", O_RDONLY);
  int devNullOut = openCloexec("/dev/null", O_WRONLY);
  if (devNullIn < 0 || devNullOut < 0) {
    if (error) *error = "cannot open /dev/null";
    closeFd(devNullIn);
    closeFd(devNullOut);
    return false;
  }

  // Everything the child needs is built before fork: it may not allocate.
  std::vector<int> sources = {devNullIn, devNullOut, stderrFd >= 0 ? stderrFd : devNullOut};
  std::vector<int> targets = {0, 1, 2};
  int highestTarget = 2;
  for (const Descriptor& d : descriptors) {
    sources.push_back(d.fd);
    targets.push_back(d.target);
    highestTarget = std::max(highestTarget, d.target);
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  // The child must not run any of the host's signal handlers before it has reset
  // them, so every signal stays blocked across fork.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    runChild(parent, sources.data(), targets.data(), sources.size(), highestTarget, binary.c_str(),
             argv.data(), envp.data());
  }
  const int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  closeFd(devNullIn);
  closeFd(devNullOut);
  if (pid < 0) {
    if (error) *error = std::string("fork: ") + std::strerror(forkError);
    return false;
  }
  // The child may not have set its group yet; setting it from here as well closes
  // the window in which a group kill would miss it.
  setpgid(pid, pid);
  pid_ = pid;
  pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return true;
}

void TiedProcess::signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

bool TiedProcess::hasExited() {
  if (pid_ <= 0) return true;
  return waitForExit(0);
}

bool TiedProcess::waitForExit(uint32_t timeoutMs) {
  if (pid_ <= 0) return true;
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

void TiedProcess::stop(uint32_t timeoutMs) {
  if (pid_ <= 0) {
    closeFd(pidFd_);
    return;
  }
  if (!waitForExit(timeoutMs)) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitForExit(5000);
  }
  // The program has ended but is not reaped yet, so its process group id cannot have
  // been given to anyone else: whatever helpers are left go now.
  kill(-pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // The helpers die in their own time after the signal; wait briefly until none of
  // them runs any more, so that nothing of the program is left when this returns.
  // (Their zombies are reaped by whoever inherited them, which may take longer.)
  const int64_t deadline = monotonicMs() + GROUP_EXIT_TIMEOUT_MS;
  while (groupHasLiveMembers(pid_) && monotonicMs() < deadline) usleep(5'000);
  pid_ = -1;
  closeFd(pidFd_);
}

}  // namespace tv::chromium
