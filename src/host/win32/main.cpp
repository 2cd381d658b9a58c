// The entry point on Windows: a GUI-subsystem program that never opens a window.
// CEF's main arguments hold the instance handle; the arguments come from the
// process's UTF-16 command line.
#include <windows.h>

#include "engine/engine_api.h"
#include "host/host.h"
#include "platform/platform.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // A fault, a missing drive or a DLL that cannot be loaded must end the host with an
  // exit code its owner reads, never open a box on the owner's desktop that waits for
  // a click. CEF's sub-processes run this same entry point and inherit the mode.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  tv::mainArgs().instance = instance;
  return tv::runHost(tv::platform::commandLineArguments(0, nullptr));
}
