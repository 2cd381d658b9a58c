/*
 * Holds the one HostContext of the process, handed out by reference so that callers share and
 * change the same state, and maps exit codes to their names.
 */
#include "host/host_context.h"

#include "host/exit_codes.h"

namespace tv {

namespace {
HostContext gContext;
}

HostContext& hostContext() { return gContext; }

// Move-assignment gives up the old mutex and wake-up, but raw pointers such as logFile and browser
// are merely overwritten, so close or release them first.
void resetHostContext() { gContext = HostContext{}; }

const char* hostExitCodeName(int code) {
  switch (code) {
    case Success:
      return "Success";
    case EngineLoadFailed:
      return "EngineLoadFailed";
    case EngineEntryMissing:
      return "EngineEntryMissing";
    case NamesMissing:
      return "NamesMissing";
    case MappingOpenFailed:
      return "MappingOpenFailed";
    case ViewMapFailed:
      return "ViewMapFailed";
    case BlockInvalid:
      return "BlockInvalid";
    case MutexOrOwnerOpenFailed:
      return "MutexOrOwnerOpenFailed";
    case EngineInitFailed:
      return "EngineInitFailed";
    case BrowserCreateFailed:
      return "BrowserCreateFailed";
    default:
      return nullptr;
  }
}

}  // namespace tv
