// Shared by the platform tests: unique object names, scratch folders and the helper
// process.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tv::platform::testing {

// A name no other test (nor another run of this one) uses.
inline std::u16string uniqueName(const char* tag) {
  static std::atomic<int> counter{0};
  return utf8ToUtf16("tv-platform-test-" + std::to_string(getpid()) + "-" +
                     std::to_string(counter++) + "-" + tag);
}

// The path under which the system shows a shared-memory object of `name`.
inline std::string shmPath(const std::u16string& name) { return "/dev/shm/" + utf16ToUtf8(name); }

inline bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

inline void writeFile(const std::string& path, const std::string& text) {
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
}

// Waits up to `timeoutMs` for `path` to exist.
inline bool waitForFile(const std::string& path, uint32_t timeoutMs = 10000) {
  const uint32_t start = tickCount();
  while (!fileExists(path)) {
    if (tickCount() - start > timeoutMs) return false;
    sleepMs(1);
  }
  return true;
}

// A fresh private folder, removed with everything in it at the end of the test.
class ScratchDir {
 public:
  ScratchDir() : path_(utf16ToUtf8(makeUniquePrivateDirectory(u"/tmp/tv-platform-test-"))) {}
  ~ScratchDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Starts the helper program with `args`.
inline ChildProcess startHelper(const std::vector<std::string>& args,
                                std::u16string_view workDir = {},
                                const std::vector<std::string>& env = {}) {
  std::vector<std::u16string> wide;
  for (const std::string& arg : args) wide.push_back(utf8ToUtf16(arg));
  return ChildProcess::start(utf8ToUtf16(PLATFORM_HELPER), wide, workDir, env);
}

// Runs the helper to its end and returns its exit code, or -1 when it did not end
// within `timeoutMs`.
inline int runHelper(const std::vector<std::string>& args, uint32_t timeoutMs = 30000) {
  ChildProcess child = startHelper(args);
  int code = -1;
  if (!child.valid() || !child.wait(timeoutMs, &code)) {
    child.kill();
    child.wait(5000, nullptr);
    return -1;
  }
  return code;
}

}  // namespace tv::platform::testing
