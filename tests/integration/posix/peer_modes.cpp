// tv-test-peer's POSIX mode:
//
//   exec PROGRAM HEX...   runs PROGRAM with arguments given as hex bytes, so that a
//                         test can hand the host bytes that are not UTF-8
#include <unistd.h>

#include <string>
#include <vector>

#include "peer_modes.h"

namespace {

int execHex(int argc, char** argv) {
  std::vector<std::string> args{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string bytes;
    for (const char* p = argv[i]; p[0] != '\0' && p[1] != '\0'; p += 2) {
      bytes += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
    }
    args.push_back(bytes);
  }
  std::vector<char*> raw;
  for (std::string& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  execv(argv[0], raw.data());
  return 127;
}

}  // namespace

int runSystemMode(const std::string& mode, int argc, char** argv) {
  if (mode == "exec" && argc >= 1) return execHex(argc, argv);
  return 1;
}
