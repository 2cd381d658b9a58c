/*
 * Starts child processes with posix_spawn and follows them by polling. A terminal child is reached
 * through the master end of a pseudo-terminal, which start() opens and both wait() and
 * terminalOutput() drain into one growing text. The exit code is kept once the child is reaped, so
 * later waits return it without another waitpid, and the destructor kills and reaps only a child
 * that has not been.
 */
#include "process_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace ownertest {

namespace {

using Clock = std::chrono::steady_clock;

// An inherited variable gives way to an extra one of the same name: with A=1 inherited and A=2 in
// `extra`, the child gets A=2 alone, not two entries.
std::vector<std::string> withEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  auto nameOf = [](const std::string& e) { return e.substr(0, e.find('=')); };
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const auto& x : extra) replaced |= nameOf(x) == nameOf(*e);
    if (!replaced) env.emplace_back(*e);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

}  // namespace

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool waitFor(std::chrono::milliseconds limit, const std::function<bool()>& pred) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One more look after the limit, so even a limit of zero asks once.
  return pred();
}

// The pointers lead into `strings`, which must outlive the result and stay unchanged while it is
// in use.
std::vector<char*> argvPointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// ---- Process ---------------------------------------------------------------------

Process::~Process() {
  // A negative exit code means the child was not reaped yet; after reaping, its pid may belong to
  // another process and must not be killed.
  if (pid_ > 0 && exitCode_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

bool Process::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& workDir, const std::string& outputFile, Session session) {
  std::vector<std::string> args = argv;
  std::vector<std::string> envs = withEnvironment(env);
  std::vector<char*> argp = argvPointers(args);
  std::vector<char*> envp = argvPointers(envs);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  short flags = 0;
  std::string slave;
  if (session == Session::Terminal) {
    // O_NOCTTY keeps the terminal from becoming the test's own, and O_CLOEXEC keeps the master end
    // out of the child.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
    slave = ptsname(master_);
    // In the new session, the first terminal the leader opens becomes its
    // controlling terminal, and the leader's group its foreground group.
    posix_spawn_file_actions_addopen(&actions, 0, slave.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  if (session != Session::Same) flags |= POSIX_SPAWN_SETSID;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals would carry over into the new program; with both reset, a typed
  // Ctrl-C acts on it as usual.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  posix_spawnattr_setflags(&attr, flags);
  const int error = posix_spawn(&pid_, argp[0], &actions, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error != 0) pid_ = -1;
  return error == 0;
}

int Process::wait(uint32_t ms) {
  if (exitCode_ >= 0 || pid_ <= 0) return exitCode_;
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    terminalOutput();  // keeps a terminal from filling up
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // A child ended by SIGKILL, signal 9, gives 137; one that exits with 3 gives 3.
      exitCode_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
      return exitCode_;
    }
    if (Clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Process::typeIntoTerminal(const std::string& bytes) {
  if (master_ >= 0) (void)!write(master_, bytes.data(), bytes.size());
}

std::string Process::terminalOutput() {
  if (master_ < 0) return terminalText_;
  for (;;) {
    pollfd entry{master_, POLLIN, 0};
    // The zero timeout makes this return at once when nothing is waiting, so the read below does
    // not block. Output left after the child's end is still collected by a later call.
    if (poll(&entry, 1, 0) <= 0 || (entry.revents & POLLIN) == 0) break;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) break;
    terminalText_.append(buffer, static_cast<size_t>(n));
  }
  return terminalText_;
}

}  // namespace ownertest
