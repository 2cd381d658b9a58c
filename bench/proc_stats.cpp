/*
 * Reads CPU time, memory, names and parentage of processes from /proc as text, and offers the
 * clocks, PATH search and child runner that the measuring programs need. The per-process readers
 * open their file anew on each call and report a process that has gone as -1 or an empty string.
 * The listing functions walk the numeric directories of /proc, and their pids can be handed to
 * GroupCpu, which keeps the one lasting state here: a first and a latest CPU time per pid.
 */
#include "proc_stats.h"

#include "platform/platform.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace bench {

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Finds the line that starts with `key` and turns its kB into MiB: "VmRSS:   20480 kB" gives 20.
// The colon belongs in the key, or "Pss" would also match longer names such as "Pss_Anon:".
double statusField(const std::string& path, const char* key) {
  std::ifstream in(path);
  std::string line;
  const size_t keyLen = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, keyLen, key) == 0) return std::atof(line.c_str() + keyLen) / 1024.0;
  }
  return -1;
}

}  // namespace

double cpuSeconds(int pid) {
  std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may hold spaces; the fields follow the last ')'.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // Skipping ") " leaves the text at field 3, the state, so `i` below follows the numbering of the
  // stat file, where 14 is user time and 15 system time, both in clock ticks.
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double residentMiB(int pid) {
  return statusField("/proc/" + std::to_string(pid) + "/status", "VmRSS:");
}

double proportionalMiB(int pid) {
  return statusField("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:");
}

std::vector<int> processesMentioning(const std::string& marker) {
  std::vector<int> pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::atoi(name.c_str());
    if (pid == getpid()) continue;
    std::string cmdline = readAll("/proc/" + name + "/cmdline");
    // The arguments are separated by zero bytes; as spaces they let a marker that spans two
    // arguments match too.
    for (auto& c : cmdline) {
      if (c == '\0') c = ' ';
    }
    if (cmdline.find(marker) != std::string::npos) pids.push_back(pid);
  }
  return pids;
}

// The kernel cuts this name at 15 characters, so a longer program name has to be compared in its
// cut form.
std::string commandName(int pid) {
  std::string name = readAll("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

std::vector<int> childrenNamed(int parent, const std::string& name) {
  std::vector<int> pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string dir = entry.path().filename();
    if (dir.empty() || dir.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = readAll("/proc/" + dir + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    // Parsing starts after the last ')', since a command name may itself hold spaces and
    // parentheses.
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    const int pid = std::atoi(dir.c_str());
    if (ppid == parent && commandName(pid) == name) pids.push_back(pid);
  }
  return pids;
}

std::vector<int> without(const std::vector<int>& pids, const std::string& name) {
  std::vector<int> kept;
  for (int pid : pids) {
    if (commandName(pid) != name) kept.push_back(pid);
  }
  return kept;
}

void GroupCpu::sample(const std::vector<int>& pids) {
  // Decided before the loop, which fills both maps. If pid 10 goes from 4 s to 5 s and pid 12
  // appears later with 0.5 s, the total is 1 + 0.5 = 1.5 s.
  const bool firstSample = first_.empty() && last_.empty();
  for (int pid : pids) {
    const double s = cpuSeconds(pid);
    // A process that has gone keeps the figures of its last good sample.
    if (s < 0) continue;
    if (firstSample)
      first_[pid] = s;
    else if (!first_.count(pid))
      first_[pid] = 0;
    last_[pid] = s;
  }
}

double GroupCpu::secondsSinceFirst() const {
  double total = 0;
  for (const auto& [pid, s] : last_) {
    auto it = first_.find(pid);
    total += s - (it == first_.end() ? 0 : it->second);
  }
  return total;
}

std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  // Each round moves past the next colon; the last entry sets `end` to the length, so `start`
  // becomes one more and the loop ends.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

double wallMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Its starting point is arbitrary, so just differences between two calls mean something.
double monotonicMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int runToEnd(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env, uint32_t limitMs) {
  std::vector<std::u16string> wide;
  for (const auto& a : args) wide.push_back(tv::platform::utf8ToUtf16(a));
  auto child = tv::platform::ChildProcess::start(tv::platform::utf8ToUtf16(program), wide, {}, env);
  if (!child.valid()) return -1;
  int code = -1;
  return child.waitOrKill(limitMs, &code) ? code : -1;
}

}  // namespace bench
