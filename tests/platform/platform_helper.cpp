// The second process of the platform tests. One command per run:
//
//   hold MUTEX READY MS        lock MUTEX, create file READY, hold it MS ms, unlock
//   die-holding MUTEX READY    lock MUTEX, create file READY, exit without unlocking
//   hold-forever MUTEX READY   lock MUTEX, create file READY, sleep until killed
//   count MUTEX SECTION N      N times under MUTEX: read, sleep, write +1 the first
//                              32-bit number of SECTION; exits 1 if a lock failed
//   create-section NAME EXIT   create section NAME; then "exit": exit(0),
//                              "return": return from main, "_exit": _exit(0)
//   create-mutex NAME EXIT     the same for a mutex made with removeIfCreated
//   report FILE                write the working directory, TV_TEST_VALUE and the
//                              arguments, one a line, into FILE
//   fds FILE                   write what each open descriptor refers to, one a line,
//                              into FILE
//   claim-forever DIR READY    claim the folder DIR, create file READY, sleep until
//                              killed; exits 2 when the claim is refused
//   exit CODE                  exit with CODE
//   sleep MS                   sleep MS ms, exit 0
//   signal SIG                 raise signal SIG
#include <dirent.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/platform.h"

using namespace tv::platform;

namespace {

void touch(const char* path) {
  if (FILE* f = std::fopen(path, "w")) std::fclose(f);
}

NamedMutex lockOrDie(const char* name) {
  NamedMutex mutex = NamedMutex::openOrCreate(utf8ToUtf16(name));
  if (!mutex.valid()) std::exit(2);
  const NamedMutex::LockResult result = mutex.lock(10000);
  if (result != NamedMutex::LockResult::Acquired && result != NamedMutex::LockResult::Abandoned) {
    std::exit(3);
  }
  return mutex;
}

int count(const char* mutexName, const char* sectionName, int rounds) {
  NamedMutex mutex = NamedMutex::openOrCreate(utf8ToUtf16(mutexName));
  SharedSection section = SharedSection::open(utf8ToUtf16(sectionName));
  auto* counter = static_cast<volatile uint32_t*>(section.map(sizeof(uint32_t)));
  if (!mutex.valid() || counter == nullptr) return 2;
  for (int i = 0; i < rounds; ++i) {
    if (mutex.lock(10000) != NamedMutex::LockResult::Acquired) return 1;
    const uint32_t value = *counter;
    // Widen the window in which a second holder would overwrite us.
    if (i % 16 == 0) usleep(100);
    *counter = value + 1;
    mutex.unlock();
  }
  return 0;
}

int endAs(std::string_view how) {
  if (how == "exit") std::exit(0);
  if (how == "_exit") _exit(0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  const std::string_view command = argv[1];
  if (command == "hold" && argc == 5) {
    NamedMutex mutex = lockOrDie(argv[2]);
    touch(argv[3]);
    sleepMs(static_cast<uint32_t>(std::atoi(argv[4])));
    mutex.unlock();
    return 0;
  }
  if (command == "die-holding" && argc == 4) {
    NamedMutex mutex = lockOrDie(argv[2]);
    touch(argv[3]);
    _exit(7);
  }
  if (command == "hold-forever" && argc == 4) {
    NamedMutex mutex = lockOrDie(argv[2]);
    touch(argv[3]);
    for (;;) pause();
  }
  if (command == "claim-forever" && argc == 4) {
    FolderClaim claim = FolderClaim::take(utf8ToUtf16(argv[2]));
    if (!claim.valid()) return 2;
    touch(argv[3]);
    for (;;) pause();
  }
  if (command == "count" && argc == 5) return count(argv[2], argv[3], std::atoi(argv[4]));
  if (command == "create-section" && argc == 4) {
    SharedSection section = SharedSection::create(utf8ToUtf16(argv[2]), 4096);
    if (!section.createdHere()) return 2;
    return endAs(argv[3]);
  }
  if (command == "create-mutex" && argc == 4) {
    NamedMutex mutex = NamedMutex::openOrCreate(utf8ToUtf16(argv[2]), true);
    if (!mutex.createdHere()) return 2;
    return endAs(argv[3]);
  }
  if (command == "report" && argc >= 3) {
    FILE* f = std::fopen(argv[2], "w");
    if (f == nullptr) return 2;
    char cwd[4096] = {};
    const char* value = std::getenv("TV_TEST_VALUE");
    std::fprintf(f, "%s\n%s\n", getcwd(cwd, sizeof cwd), value ? value : "(unset)");
    for (int i = 3; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
    std::fclose(f);
    return 0;
  }
  if (command == "fds" && argc == 3) {
    FILE* f = std::fopen(argv[2], "w");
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
  if (command == "exit" && argc == 3) return std::atoi(argv[2]);
  if (command == "sleep" && argc == 3) {
    sleepMs(static_cast<uint32_t>(std::atoi(argv[2])));
    return 0;
  }
  if (command == "signal" && argc == 3) {
    std::raise(std::atoi(argv[2]));
    return 0;
  }
  return 100;
}
