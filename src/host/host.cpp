#include "host/host.h"

#include <algorithm>
#include <iterator>

#include "block/attach.h"
#include "engine/engine_api.h"
#include "engine/engine_config.h"
#include "engine/handlers.h"
#include "host/event_log.h"
#include "host/exit_codes.h"
#include "host/host_context.h"
#include "host/main_loop.h"
#include "host/options.h"
#include "platform/platform.h"
#include "selftest/self_test.h"

namespace tv {

namespace {

// The orderly shutdown, in its fixed order. Every early exit instead leaves its
// handles to the end of the process.
int shutDown(AttachedBlock& attached, CacheFolder& cache) {
  HostContext& host = hostContext();
  if (host.selfTest) writeTestResults(*host.block);
  if (host.browser != nullptr) {
    host.browser->base.release(&host.browser->base);
    host.browser = nullptr;
  }
  host.engine.cef_shutdown();
  releaseCacheFolder(cache);
  logEvent("shutdown complete");
  closeEventLog();
  attached.ownerProcess.close();
  host.frameMutex.close();
  host.frameWake = {};
  attached.section.unmap();
  host.block = nullptr;
  attached.section.close();
  return Success;
}

}  // namespace

int runHost(const std::vector<std::u16string>& args) {
  HostContext& host = hostContext();

  // The engine library is loaded only from beside the executable: when the system
  // will not say where that is, nothing is loaded from anywhere else.
  const std::u16string exeDir = platform::folderOf(platform::executablePath());
  if (exeDir.empty()) return EngineLoadFailed;
  platform::setCurrentDirectory(exeDir);

  if (const int code = loadEngine(exeDir, host.engine); code != Success) return code;
  fillHostApp();
  // CEF starts its helper processes from this same executable; they end here,
  // before any option is read.
  if (const int subProcessResult = dispatchSubProcess(); subProcessResult >= 0) {
    return subProcessResult;
  }

  // From here on, a request to end (Ctrl-C in the terminal of a self-test, say) closes
  // the browser in order, so everything the host made is removed as on any orderly end.
  platform::catchEndRequests();

  HostOptions options;
  readOptions(args, options);
  if (options.mappingName.empty() || options.mutexName.empty()) return NamesMissing;
  host.selfTest = options.selfTest;
  std::copy(std::begin(options.testVideoId), std::end(options.testVideoId), host.testVideoId);

  AttachedBlock attached;
  if (const int code = attachFrameBlock(options.mappingName, options.mutexName, options.selfTest,
                                        host.testVideoId, attached);
      code != Success) {
    return code;
  }
  host.block = attached.block;
  host.frameMutex = std::move(attached.frameMutex);
  host.frameWake = std::move(attached.frameWake);

  openEventLog();
  logEvent("initializing");
  fillHandlerRecords();

  // In the self-test the block names the host itself as its owner.
  CacheFolder cache =
      chooseCacheFolder(platform::userTempDirectory(), host.block->ownerPid, options.selfTest);
  if (cache.path.empty()) {
    logEvent(cache.problem);
    return EngineInitFailed;
  }
  if (const int code = initializeEngine(exeDir, cache.path); code != Success) {
    releaseCacheFolder(cache);
    return code;
  }
  if (const int code = createBrowser(); code != Success) {
    releaseCacheFolder(cache);  // the engine has been shut down
    return code;
  }

  runMainLoop(options.testTimeoutMs, attached.ownerProcess);
  return shutDown(attached, cache);
}

}  // namespace tv
