// CEF's main arguments on Windows: the instance handle; CEF reads the command line
// from the process itself.
#include <windows.h>

#include "harness.h"

namespace it {

bool mainArgsCarryInstance() { return true; }

cef_main_args_t ownMainArgs() { return cef_main_args_t{GetModuleHandleW(nullptr)}; }

}  // namespace it
