// The helper's Windows commands:
//
//   handle-open VALUE   exit 0 when VALUE (a number) is an open handle of this
//                       process, 1 when it is not
//   args FILE ...       write every argument of the command line (argument 0 too) as
//                       its UTF-16 units in hex, one argument a line, into FILE
//   exe-path FILE       write the executable's path (UTF-8) into FILE
//   keep-desktop        take the desktop window and sleep until killed: while a
//                       process uses the desktop, Wine keeps the process that serves
//                       it (scripts/test-windows.sh runs one for the whole test run)
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "helper_commands.h"
#include "platform/platform.h"

int runSystemCommand(std::string_view command, int argc, char** argv) {
  if (command == "handle-open" && argc == 1) {
    const auto handle = reinterpret_cast<HANDLE>(std::strtoull(argv[0], nullptr, 10));
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) ? 0 : 1;
  }
  if (command == "args" && argc >= 1) {
    FILE* f = std::fopen(argv[0], "wb");
    if (f == nullptr) return 2;
    for (const std::u16string& arg : tv::platform::commandLineArguments(0, nullptr)) {
      for (const char16_t unit : arg) std::fprintf(f, "%04x ", static_cast<unsigned>(unit));
      std::fprintf(f, "\n");
    }
    std::fclose(f);
    return 0;
  }
  if (command == "exe-path" && argc == 1) {
    FILE* f = std::fopen(argv[0], "wb");
    if (f == nullptr) return 2;
    std::fputs(tv::platform::utf16ToUtf8(tv::platform::executablePath()).c_str(), f);
    std::fclose(f);
    return 0;
  }
  if (command == "keep-desktop" && argc == 0) {
    if (GetDesktopWindow() == nullptr) return 2;
    for (;;) Sleep(INFINITE);
  }
  return 100;
}
