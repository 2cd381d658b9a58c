// The host process from start-up to shutdown.
#pragma once

#include <string>
#include <vector>

namespace tv {

// Runs the whole host: engine binding and sub-process dispatch, options, the shared
// block, the event log, the engine and its browser, the main loop and the orderly
// shutdown. `args` are the process's arguments (argument 0 included); mainArgs()
// must already hold what the system entry point received. Returns the exit code.
int runHost(const std::vector<std::u16string>& args);

}  // namespace tv
