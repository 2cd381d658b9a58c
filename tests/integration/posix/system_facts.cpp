// What the host gets from a POSIX system: CEF's main arguments are argc and argv, and
// the user's temporary folder comes from XDG_RUNTIME_DIR or TMPDIR.
#include "harness.h"

namespace it {

bool mainArgsCarryInstance() { return false; }

cef_main_args_t ownMainArgs() {
  static char arg0[] = "direct";
  static char* argv[] = {arg0, nullptr};
  return cef_main_args_t{1, argv};
}

std::vector<std::string> temporaryFolderEnvironment(const std::string& dir) {
  return {"XDG_RUNTIME_DIR=" + dir, "TMPDIR=" + dir};
}

}  // namespace it
