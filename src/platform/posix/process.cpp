// Other processes: watching one for its end, and starting one of our own.
//
// Both rest on pidfd_open (Linux 5.3): a process descriptor refers to one process
// for good, so a pid that is reused after the process ended can never be mistaken
// for it, and poll() on it reports the end without reaping anything.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <string>

#include "platform/platform.h"
#include "platform/posix/native_path.h"

extern char** environ;

namespace tv::platform {

namespace {

int openProcessDescriptor(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Waits up to `timeoutMs` for the descriptor to become readable, which it does once
// the process has ended. Returns true when it has.
bool waitReadable(int fd, uint32_t timeoutMs) {
  const uint32_t start = tickCount();
  for (;;) {
    const uint32_t elapsed = tickCount() - start;
    const uint32_t left = elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    if (ready > 0) return (entry.revents & (POLLIN | POLLHUP)) != 0;
    if (ready < 0 && errno != EINTR) return false;
    if (ready == 0 && left <= INT_MAX) return false;
  }
}

}  // namespace

// ---- Requests to end -------------------------------------------------------------

namespace {

// Written by the handler, read by the main loop: a lock-free atomic is the one thing a
// signal handler may touch besides a volatile sig_atomic_t.
std::atomic<int> firstEndSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onEndSignal(int signal) {
  int none = 0;
  firstEndSignal.compare_exchange_strong(none, signal);
}

}  // namespace

void catchEndRequests() {
  struct sigaction action {};
  action.sa_handler = onEndSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls go on, so no other thread's work is cut short; the
  // disposition goes back to the default once caught, so a second signal ends the
  // process as a person pressing Ctrl-C twice expects.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

std::string_view endRequest() {
  switch (firstEndSignal.load()) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return {};
  }
}

// ---- ProcessWatch ------------------------------------------------------------------

struct ProcessWatch::Impl {
  int fd = -1;
  ~Impl() {
    if (fd >= 0) ::close(fd);
  }
};

ProcessWatch::ProcessWatch() = default;
ProcessWatch::~ProcessWatch() = default;
ProcessWatch::ProcessWatch(ProcessWatch&&) noexcept = default;
ProcessWatch& ProcessWatch::operator=(ProcessWatch&&) noexcept = default;

ProcessWatch ProcessWatch::open(uint32_t pid) {
  ProcessWatch watch;
  // pid 0 and values past INT_MAX would name a process group or nothing.
  if (pid == 0 || pid > INT_MAX) return watch;
  const int fd = openProcessDescriptor(static_cast<pid_t>(pid));
  if (fd < 0) return watch;  // ESRCH: no such process (any more)
  // A process that has ended but not yet been reaped by its parent (a zombie) still
  // has its pid, and pidfd_open accepts it; it is gone all the same.
  if (waitReadable(fd, 0)) {
    ::close(fd);
    return watch;
  }
  watch.impl_ = std::make_unique<Impl>();
  watch.impl_->fd = fd;
  return watch;
}

bool ProcessWatch::valid() const { return impl_ != nullptr; }

bool ProcessWatch::hasEnded() const { return impl_ && waitReadable(impl_->fd, 0); }

void ProcessWatch::close() { impl_.reset(); }

std::string programProblem(std::u16string_view path) {
  const std::string native = posix::nativePath(path);
  if (native.empty() || native.find('\0') != std::string::npos) return "is not a file name";
  struct stat st {};
  if (stat(native.c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? "does not exist" : "cannot be looked at";
  }
  if (S_ISDIR(st.st_mode)) return "is a folder";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (access(native.c_str(), X_OK) != 0) return "is not executable (no execute permission)";
  return {};
}

bool processHasEnded(uint32_t pid) {
  if (pid == 0 || pid > INT_MAX) return true;
  const int fd = openProcessDescriptor(static_cast<pid_t>(pid));
  if (fd < 0) return errno == ESRCH;
  // Readable once the process has ended, reaped or not.
  const bool ended = waitReadable(fd, 0);
  ::close(fd);
  return ended;
}

// ---- ChildProcess ------------------------------------------------------------------

struct ChildProcess::Impl {
  pid_t pid = 0;
  int fd = -1;
  bool reaped = false;
  int exitCode = 0;
  ~Impl() {
    if (fd >= 0) ::close(fd);
  }
};

ChildProcess::ChildProcess() = default;
ChildProcess::~ChildProcess() = default;
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

namespace {

// This process's environment with `overrides` ("NAME=value") added or put in place
// of the entries of the same name. Of several overrides of one name the last wins, as
// on Windows: a program would otherwise see whichever its getenv() finds first.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& overrides) {
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  auto overridden = [&](const std::string& entry, size_t from) {
    for (size_t i = from; i < overrides.size(); ++i) {
      if (nameOf(overrides[i]) == nameOf(entry)) return true;
    }
    return false;
  };
  std::vector<std::string> merged;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!overridden(*entry, 0)) merged.emplace_back(*entry);
  }
  for (size_t i = 0; i < overrides.size(); ++i) {
    if (!overridden(overrides[i], i + 1)) merged.push_back(overrides[i]);
  }
  return merged;
}

}  // namespace

ChildProcess ChildProcess::start(std::u16string_view program,
                                 const std::vector<std::u16string>& args,
                                 std::u16string_view workDir, const std::vector<std::string>& env,
                                 Group group) {
  ChildProcess child;
  const std::string path = posix::nativePath(program);
  if (path.find('/') == std::string::npos) return child;  // a full path; nothing is searched

  std::vector<std::string> argStrings{path};
  for (const std::u16string& arg : args) argStrings.push_back(utf16ToUtf8(arg));
  std::vector<char*> argv;
  for (std::string& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = mergedEnvironment(env);
  std::vector<char*> envp;
  for (std::string& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  const std::string dir = posix::nativePath(workDir);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  // The child starts with no blocked signals and default handling for all of them,
  // whatever this process has set up for itself.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (group == Group::OwnGroup) {
    // Process group 0: a new group led by the child, so that a signal sent to our
    // group (the terminal's Ctrl-C, say) does not reach it.
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = 0;
  // glibc's posix_spawn reports a failed exec (a missing program, a bad folder) as
  // its result, so a child that could not start never looks like one that exited.
  const int error = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error != 0) return child;

  child.impl_ = std::make_unique<Impl>();
  child.impl_->pid = pid;
  // Our own unreaped child cannot go away, so this succeeds where pidfd_open exists.
  child.impl_->fd = openProcessDescriptor(pid);
  return child;
}

bool ChildProcess::valid() const { return impl_ != nullptr; }

uint32_t ChildProcess::pid() const { return impl_ ? static_cast<uint32_t>(impl_->pid) : 0; }

bool ChildProcess::wait(uint32_t timeoutMs, int* exitCode) {
  if (!impl_) return false;
  if (!impl_->reaped) {
    if (impl_->fd >= 0 && !waitReadable(impl_->fd, timeoutMs)) return false;
    // With a descriptor that became readable the child is ready to be reaped; without
    // one (pidfd_open missing) we look every millisecond until the time is up.
    const uint32_t start = tickCount();
    int status = 0;
    for (;;) {
      const pid_t result = waitpid(impl_->pid, &status, WNOHANG);
      if (result == impl_->pid) break;
      if (result < 0 && errno != EINTR) return false;
      if (result == 0) {
        if (tickCount() - start >= timeoutMs) return false;
        sleepMs(1);
      }
    }
    impl_->reaped = true;
    impl_->exitCode = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  }
  if (exitCode != nullptr) *exitCode = impl_->exitCode;
  return true;
}

void ChildProcess::kill() {
  if (impl_ && !impl_->reaped) ::kill(impl_->pid, SIGKILL);
}

}  // namespace tv::platform
