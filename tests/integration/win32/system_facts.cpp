// What the host gets from Windows: CEF's main arguments are the instance handle (CEF
// reads the command line from the process itself), and the user's temporary folder
// comes from TMP or TEMP, as GetTempPathW reads them.
#include <windows.h>

#include "harness.h"

namespace it {

bool mainArgsCarryInstance() { return true; }

cef_main_args_t ownMainArgs() { return cef_main_args_t{GetModuleHandleW(nullptr)}; }

std::vector<std::string> temporaryFolderEnvironment(const std::string& dir) {
  return {"TMP=" + dir, "TEMP=" + dir};
}

}  // namespace it
