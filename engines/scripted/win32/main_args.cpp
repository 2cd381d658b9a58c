// CEF's main arguments on Windows: the instance handle alone. CEF reads the arguments
// from the process's command line, and so does the journal: `instance` says whether
// the host passed its executable's handle, and argc and argv follow as CEF sees them.
#include <windows.h>

#include "main_args.h"

#include <string>
#include <vector>

#include "platform/platform.h"

namespace scripted {

void journalMainArgs(Line& line, const cef_main_args_t* args) {
  if (args == nullptr) {
    line.token("args", "null");
    return;
  }
  const void* executable = GetModuleHandleW(nullptr);
  line.token("instance", args->instance == nullptr      ? "null"
                         : args->instance == executable ? "executable"
                                                        : "other");
  const std::vector<std::u16string> argv = tv::platform::commandLineArguments(0, nullptr);
  line.num("argc", static_cast<long long>(argv.size()));
  for (size_t i = 0; i < argv.size(); ++i) {
    line.units("argv" + std::to_string(i), argv[i].data(), argv[i].size());
  }
}

}  // namespace scripted
