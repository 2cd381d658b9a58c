// For the tests of tv-owner as a person uses it, on Linux: processes started in a
// session or a pseudo-terminal of their own, with their output kept.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ownertest {

// The whole file, or an empty string.
std::string readFile(const std::filesystem::path& path);

// Asks `pred` every 20 ms until it holds or `limit` has passed; its last answer.
bool waitFor(std::chrono::milliseconds limit, const std::function<bool()>& pred);

// The strings' data as a null-terminated array, for exec and posix_spawn.
std::vector<char*> argvPointers(std::vector<std::string>& strings);

// How a process is started.
enum class Session {
  Same,      // in the test's process group
  Own,       // in a new session (and group) of its own, without a terminal
  Terminal,  // in a new session whose controlling terminal is a pseudo-terminal
};

class Process {
 public:
  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts `argv` with `env` added to the test's environment, in `workDir`, standard
  // output and error into `outputFile` (for Session::Terminal: the terminal, whose
  // output collects in terminalOutput()).
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& workDir, const std::string& outputFile, Session session);
  pid_t pid() const { return pid_; }

  // Waits up to `ms` for the end; the exit code, 128 + a signal, or -1 when it runs on.
  int wait(uint32_t ms);
  // Types bytes into the terminal (such as "\x03", which is Ctrl-C).
  void typeIntoTerminal(const std::string& bytes);
  // What the process wrote to its terminal so far.
  std::string terminalOutput();

 private:
  pid_t pid_ = -1;
  int exitCode_ = -1;
  int master_ = -1;
  std::string terminalText_;
};

}  // namespace ownertest
