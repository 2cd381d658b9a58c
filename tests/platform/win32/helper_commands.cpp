// The helper's Windows commands:
//
//   handle-open VALUE   exit 0 when VALUE (a number) is an open handle of this
//                       process, 1 when it is not
//   args FILE ...       write every argument of the command line (argument 0 too) as
//                       its UTF-16 units in hex, one argument a line, into FILE
//   exe-path FILE       write the executable's path (UTF-8) into FILE
//   startup-flags FILE  write the dwFlags of this process's STARTUPINFO in decimal
//                       into FILE
//   spawn-sleeper FILE  start this helper again with "sleep 600000" by a plain
//                       CreateProcessW, as CEF starts its processes, write that
//                       process's id into FILE and sleep until killed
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
  if (command == "startup-flags" && argc == 1) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    FILE* f = std::fopen(argv[0], "wb");
    if (f == nullptr) return 2;
    std::fprintf(f, "%lu", static_cast<unsigned long>(startup.dwFlags));
    std::fclose(f);
    return 0;
  }
  if (command == "spawn-sleeper" && argc == 1) {
    std::u16string self = tv::platform::executablePath();
    std::wstring commandLine = L"\"" + std::wstring(self.begin(), self.end()) + L"\" sleep 600000";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
      return 3;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    // Written elsewhere first and then moved, so that a reader never sees half of it.
    const std::string part = std::string(argv[0]) + ".part";
    FILE* f = std::fopen(part.c_str(), "wb");
    if (f == nullptr) return 2;
    std::fprintf(f, "%lu", static_cast<unsigned long>(info.dwProcessId));
    std::fclose(f);
    if (!MoveFileExA(part.c_str(), argv[0], MOVEFILE_REPLACE_EXISTING)) return 2;
    for (;;) Sleep(INFINITE);
  }
  if (command == "keep-desktop" && argc == 0) {
    if (GetDesktopWindow() == nullptr) return 2;
    for (;;) Sleep(INFINITE);
  }
  return 100;
}
