#include "test_environment.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "platform/platform.h"

namespace tv::testing {

// LoadLibraryW and CreateProcessW want backslashes; a cross build writes paths of
// the machine it ran on, "/work/...", which Wine shows as "Z:\work\...".
std::string buildPath(const std::string& path) {
  std::string native = path.starts_with("/") ? "Z:" + path : path;
  std::replace(native.begin(), native.end(), '/', '\\');
  return native;
}

// The C runtime keeps a copy of the environment for getenv(); _wputenv_s changes
// both that copy and the process's own block, which child processes inherit. An
// empty value removes a variable there.
void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  auto wide = [](const std::string& utf8) {
    const std::u16string units = tv::platform::utf8ToUtf16(utf8);
    return std::wstring(units.begin(), units.end());
  };
  _wputenv_s(wide(name).c_str(), value ? wide(*value).c_str() : L"");
}

}  // namespace tv::testing
