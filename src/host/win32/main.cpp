// The entry point on Windows: a GUI-subsystem program that never opens a window.
// CEF's main arguments hold the instance handle; the arguments come from the
// process's UTF-16 command line.
#include <windows.h>

#include "engine/engine_api.h"
#include "host/host.h"
#include "platform/platform.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  tv::mainArgs().instance = instance;
  return tv::runHost(tv::platform::commandLineArguments(0, nullptr));
}
