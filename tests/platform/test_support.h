// Shared by the platform tests: unique object names, scratch folders and the helper
// process.
#pragma once

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "test_environment.h"

namespace tv::platform::testing {

// A name no other test (nor another run of this one) uses.
inline std::u16string uniqueName(const char* tag) {
  static std::atomic<int> counter{0};
  return utf8ToUtf16("tv-platform-test-" + std::to_string(currentProcessId()) + "-" +
                     std::to_string(counter++) + "-" + tag);
}

inline bool fileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

inline void writeFile(const std::string& path, const std::string& text) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
}

inline std::string readFile(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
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

// A fresh private folder in the user's temporary folder, removed with everything in
// it at the end of the test.
class ScratchDir {
 public:
  ScratchDir()
      : path_(utf16ToUtf8(makeUniquePrivateDirectory(userTempDirectory() + u"tv-platform-test-"))) {
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const char* name) const {
    return (std::filesystem::path(path_) / name).string();
  }

 private:
  std::string path_;
};

// Starts the helper program with `args`.
inline ChildProcess startHelper(const std::vector<std::string>& args,
                                std::u16string_view workDir = {},
                                const std::vector<std::string>& env = {}) {
  std::vector<std::u16string> wide;
  for (const std::string& arg : args) wide.push_back(utf8ToUtf16(arg));
  return ChildProcess::start(utf8ToUtf16(tv::testing::buildPath(PLATFORM_HELPER)), wide, workDir,
                             env);
}

// Runs the helper to its end and returns its exit code, or -1 when it did not end
// within `timeoutMs`.
inline int runHelper(const std::vector<std::string>& args, uint32_t timeoutMs = 30000) {
  ChildProcess child = startHelper(args);
  int code = -1;
  return child.valid() && child.waitOrKill(timeoutMs, &code) ? code : -1;
}

}  // namespace tv::platform::testing
