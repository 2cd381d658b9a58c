// What the named mutex tests of every system share: a lock from another thread, and
// a helper process that holds the mutex.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "test_support.h"

namespace tv::platform::testing {

// Runs `lock(timeoutMs)` on another thread of this process and gives its result.
inline NamedMutex::LockResult lockFromAnotherThread(NamedMutex& mutex, uint32_t timeoutMs) {
  NamedMutex::LockResult result = NamedMutex::LockResult::Failed;
  std::thread([&] {
    result = mutex.lock(timeoutMs);
    if (result == NamedMutex::LockResult::Acquired || result == NamedMutex::LockResult::Abandoned) {
      mutex.unlock();
    }
  }).join();
  return result;
}

// A helper process that holds `name`: started, and known to hold it once its ready
// file exists.
struct Holder {
  ScratchDir dir;
  ChildProcess process;

  Holder(const char* command, const std::u16string& name, const char* extra = nullptr) {
    std::vector<std::string> args{command, utf16ToUtf8(name), dir.file("ready")};
    if (extra != nullptr) args.emplace_back(extra);
    process = startHelper(args);
  }
  bool holds() { return process.valid() && waitForFile(dir.file("ready")); }
  int exitCode() {
    int code = -1;
    return process.wait(10000, &code) ? code : -1;
  }
  ~Holder() {
    process.kill();
    process.wait(10000, nullptr);
  }
};

}  // namespace tv::platform::testing
