// CEF's main arguments on POSIX: argc and argv.
#include "harness.h"

namespace it {

bool mainArgsCarryInstance() { return false; }

cef_main_args_t ownMainArgs() {
  static char arg0[] = "direct";
  static char* argv[] = {arg0, nullptr};
  return cef_main_args_t{1, argv};
}

}  // namespace it
