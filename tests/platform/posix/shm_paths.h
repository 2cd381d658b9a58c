// Where POSIX shows the shared-memory objects of the platform layer.
#pragma once

#include <string>

#include "platform/platform.h"

namespace tv::platform::testing {

// The path under which the system shows a shared-memory object of `name`.
inline std::string shmPath(const std::u16string& name) { return "/dev/shm/" + utf16ToUtf8(name); }

}  // namespace tv::platform::testing
