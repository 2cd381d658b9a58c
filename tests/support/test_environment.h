// The environment the test programs run in: where the build put things, and the
// process environment. One implementation per system.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tv::testing {

// A path that the build wrote into a test (CMake's $<TARGET_FILE:...>, a source
// folder) in the form the programs under test take: the same on POSIX; on Windows a
// path with backslashes, where a path from the root of a Unix build machine is the
// one Wine shows on its drive Z:.
std::string buildPath(const std::string& path);

// Sets the environment variable `name` of this process to `value` (UTF-8), or
// removes it when there is none; child processes and getenv() both see the change.
void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value);

// Whether `path` is a real folder (not a link) that this user owns and nobody else may
// use: mode 0700 on POSIX; on Windows no access granted to anybody but this user and
// the system.
bool isFolderOfThisUserOnly(const std::string& path);

// Keeps the environment variables `names` as they are at its making and puts them back
// when it goes, whatever a test set or removed in between.
class EnvironmentGuard {
 public:
  explicit EnvironmentGuard(std::vector<std::string> names);
  ~EnvironmentGuard();
  EnvironmentGuard(const EnvironmentGuard&) = delete;
  EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

 private:
  std::vector<std::string> names_;
  std::vector<std::optional<std::string>> saved_;
};

}  // namespace tv::testing
