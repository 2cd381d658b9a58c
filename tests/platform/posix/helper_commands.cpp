// The helper's POSIX commands:
//
//   fds FILE     write what each open descriptor refers to, one a line, into FILE
//   signal SIG   raise signal SIG
#include <dirent.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "helper_commands.h"

int runSystemCommand(std::string_view command, int argc, char** argv) {
  if (command == "fds" && argc == 1) {
    FILE* f = std::fopen(argv[0], "w");
    DIR* dir = opendir("/proc/self/fd");
    if (f == nullptr || dir == nullptr) return 2;
    while (dirent* entry = readdir(dir)) {
      char target[4096] = {};
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      if (readlink(link.c_str(), target, sizeof target - 1) > 0) std::fprintf(f, "%s\n", target);
    }
    closedir(dir);
    std::fclose(f);
    return 0;
  }
  if (command == "signal" && argc == 1) {
    std::raise(std::atoi(argv[0]));
    return 0;
  }
  return 100;
}
