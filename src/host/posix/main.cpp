// The entry point on POSIX systems: CEF's main arguments are argc and argv.
#include "engine/engine_api.h"
#include "host/host.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  tv::mainArgs().argc = argc;
  tv::mainArgs().argv = argv;
  return tv::runHost(tv::platform::commandLineArguments(argc, argv));
}
