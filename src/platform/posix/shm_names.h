// What the section and the mutex backends share: how a program-level name becomes a
// POSIX shared-memory name, and the removal of objects this process created should
// it end without closing them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tv::platform::posix {

// Where glibc keeps the shared-memory objects: the object "/name" is the file
// SHM_FOLDER "/name".
inline constexpr char SHM_FOLDER[] = "/dev/shm";

// "/" followed by the name in UTF-8, or nothing when the name cannot be one path
// component under /dev/shm (objectNameProblem() says why).
std::optional<std::string> shmObjectName(std::u16string_view name);

// Remembers that `shmName` is to be unlinked if this process exits with it still
// registered. Only the process that registered a name removes it: a child made by
// fork() that calls exit() leaves its parent's objects alone.
void removeAtExit(const std::string& shmName);

// Unregisters `shmName` and unlinks it now.
void removeNow(const std::string& shmName);

}  // namespace tv::platform::posix
