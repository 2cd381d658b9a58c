// What /proc tells about a process and about the Chromium processes of one profile, and
// running a helper program to its end.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

// CPU time (user + system) of one process in seconds, or -1 when it is gone.
double cpuSeconds(int pid);
// Resident memory in MiB (VmRSS), or -1.
double residentMiB(int pid);
// Proportional set size in MiB (shared pages split among their users), or -1.
double proportionalMiB(int pid);
// Processes other than this one whose command line contains `marker`.
std::vector<int> processesMentioning(const std::string& marker);
// The command name of a process (what /proc/<pid>/comm holds), or empty.
std::string commandName(int pid);
// The children of `parent` whose command name is `name`.
std::vector<int> childrenNamed(int parent, const std::string& name);
// `pids` without those whose command name is `name`.
std::vector<int> without(const std::vector<int>& pids, const std::string& name);

// CPU seconds of a changing set of processes between two samples. Processes that
// appear in between count from zero; those that end in between are lost, which
// undercounts a little and is said so in the report.
class GroupCpu {
 public:
  void sample(const std::vector<int>& pids);
  double secondsSinceFirst() const;

 private:
  std::map<int, double> first_;
  std::map<int, double> last_;
};

// Runs `program` with `args` (and `env` entries added to this process's environment)
// and returns its exit code, or -1 when it did not start or end within `limitMs` (it is
// then killed).
int runToEnd(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env, uint32_t limitMs);

// The full path of `name` on PATH, or empty.
std::string findProgram(const std::string& name);

double wallMs();       // milliseconds since the epoch, as the page's clock counts
double monotonicMs();  // milliseconds on a steady clock

}  // namespace bench
