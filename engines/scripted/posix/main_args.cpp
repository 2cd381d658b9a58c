// CEF's main arguments on POSIX: argc and argv, journaled as the host passed them.
#include "main_args.h"

#include <string>

namespace scripted {

void journalMainArgs(Line& line, const cef_main_args_t* args) {
  if (args == nullptr) {
    line.token("args", "null");
    return;
  }
  line.num("argc", args->argc);
  for (int i = 0; i < args->argc && args->argv != nullptr; ++i) {
    const char* a = args->argv[i];
    const std::string key = "argv" + std::to_string(i);
    if (a == nullptr)
      line.token(key, "null");
    else
      line.bytes(key, a);
  }
}

}  // namespace scripted
