#include "platform/posix/shm_names.h"

#include <limits.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tv::platform {

// POSIX says nothing here that the owner's message does not already say.
std::string creationFailureReason(std::u16string_view) { return {}; }

std::string objectNameProblem(std::u16string_view name) {
  if (name.empty()) return "is empty";
  if (name == u"." || name == u"..") return "is \".\" or \"..\"";
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t unit = name[i];
    if (unit == u'/') return "holds a \"/\"";
    if (unit == 0) return "holds a NUL character";
    // An unpaired surrogate has no UTF-8 form, and replacing it would let two names
    // meet in one object.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 == name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF)
        return "holds an unpaired surrogate";
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return "holds an unpaired surrogate";
    }
  }
  if (utf16ToUtf8(name).size() > NAME_MAX)
    return "is longer than " + std::to_string(NAME_MAX) + " bytes in UTF-8";
  return {};
}

}  // namespace tv::platform

namespace tv::platform::posix {

std::optional<std::string> shmObjectName(std::u16string_view name) {
  if (!objectNameProblem(name).empty()) return std::nullopt;
  return "/" + utf16ToUtf8(name);
}

namespace {

// Names to unlink at exit, with the process that registered them. Never destroyed,
// so it outlives every static object that might still close a section at exit.
struct ExitRemovals {
  std::mutex lock;
  std::vector<std::string> names;
  pid_t owner = 0;
};

ExitRemovals& exitRemovals() {
  static ExitRemovals* removals = [] {
    auto* created = new ExitRemovals;
    std::atexit([] {
      ExitRemovals& r = exitRemovals();
      std::lock_guard guard(r.lock);
      if (r.owner != getpid()) return;
      for (const std::string& name : r.names) shm_unlink(name.c_str());
      r.names.clear();
    });
    return created;
  }();
  return *removals;
}

}  // namespace

void removeAtExit(const std::string& shmName) {
  ExitRemovals& r = exitRemovals();
  std::lock_guard guard(r.lock);
  // A forked child inherits the list; what it registers itself is its own.
  if (r.owner != getpid()) {
    r.names.clear();
    r.owner = getpid();
  }
  r.names.push_back(shmName);
}

void removeNow(const std::string& shmName) {
  ExitRemovals& r = exitRemovals();
  std::lock_guard guard(r.lock);
  if (r.owner == getpid()) {
    auto it = std::find(r.names.begin(), r.names.end(), shmName);
    if (it != r.names.end()) r.names.erase(it);
  }
  shm_unlink(shmName.c_str());
}

}  // namespace tv::platform::posix
