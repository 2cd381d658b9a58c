// The second process of the platform tests. One command per run:
//
//   hold MUTEX READY MS        lock MUTEX, create file READY, hold it MS ms, unlock
//   die-holding MUTEX READY    lock MUTEX, create file READY, exit without unlocking
//   hold-forever MUTEX READY   lock MUTEX, create file READY, sleep until killed
//   count MUTEX SECTION N      N times under MUTEX: read, sleep, write +1 the first
//                              32-bit number of SECTION; exits 1 if a lock failed
//   create-section NAME EXIT   create section NAME; then "exit": exit(0),
//                              "return": return from main, "_exit": _Exit(0)
//   create-mutex NAME EXIT     the same for a mutex made with removeIfCreated
//   claim-forever DIR READY    claim the folder DIR, create file READY, sleep until
//                              killed; exits 2 when the claim is refused
//   open-forever SECTION READY open and map the section SECTION (4096 bytes), create
//                              file READY, sleep until killed; exits 2 when it cannot
//   report FILE                write the working directory, TV_TEST_VALUE and the
//                              arguments (UTF-8), one a line, into FILE
//   sleep-on SECTION           sleep on the frame wake-up of the first 32-bit number
//                              of SECTION while it is 0, after setting the second
//                              to 1; exits 0 when woken, 1 when two minutes passed
//   exit CODE                  exit with CODE
//   sleep MS                   sleep MS ms, exit 0
//
// and the commands of this system (helper_commands.h).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "helper_commands.h"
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
    if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    *counter = value + 1;
    mutex.unlock();
  }
  return 0;
}

int sleepOn(const char* sectionName) {
  const std::u16string name = utf8ToUtf16(sectionName);
  SharedSection section = SharedSection::open(name);
  auto* words = static_cast<uint32_t*>(section.map(2 * sizeof(uint32_t)));
  if (words == nullptr) return 2;
  FrameWake wake = FrameWake::open(name, &words[0]);
  if (!wake.valid()) return 3;
  std::atomic_ref<uint32_t>(words[1]).store(1);
  return wake.sleepWhile(0, 120'000) == FrameWake::SleepResult::Woken ? 0 : 1;
}

int endAs(std::string_view how) {
  if (how == "exit") std::exit(0);
  if (how == "_exit") std::_Exit(0);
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
    std::_Exit(7);
  }
  if (command == "hold-forever" && argc == 4) {
    NamedMutex mutex = lockOrDie(argv[2]);
    touch(argv[3]);
    for (;;) sleepMs(60000);
  }
  if (command == "claim-forever" && argc == 4) {
    FolderClaim claim = FolderClaim::take(utf8ToUtf16(argv[2]));
    if (!claim.valid()) return 2;
    touch(argv[3]);
    for (;;) sleepMs(60000);
  }
  if (command == "open-forever" && argc == 4) {
    SharedSection section = SharedSection::open(utf8ToUtf16(argv[2]));
    if (section.map(4096) == nullptr) return 2;
    touch(argv[3]);
    for (;;) sleepMs(60000);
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
    FILE* f = std::fopen(argv[2], "wb");
    if (f == nullptr) return 2;
    const char* value = std::getenv("TV_TEST_VALUE");
    const std::u8string cwd = std::filesystem::current_path().u8string();
    std::fprintf(f, "%s\n%s\n", reinterpret_cast<const char*>(cwd.c_str()),
                 value ? value : "(unset)");
    // The arguments as the platform layer reads them, so that they arrive as UTF-8
    // on every system.
    const std::vector<std::u16string> args = commandLineArguments(argc, argv);
    for (size_t i = 3; i < args.size(); ++i) std::fprintf(f, "%s\n", utf16ToUtf8(args[i]).c_str());
    std::fclose(f);
    return 0;
  }
  if (command == "sleep-on" && argc == 3) return sleepOn(argv[2]);
  if (command == "exit" && argc == 3) return std::atoi(argv[2]);
  if (command == "sleep" && argc == 3) {
    sleepMs(static_cast<uint32_t>(std::atoi(argv[2])));
    return 0;
  }
  return runSystemCommand(command, argc - 2, argv + 2);
}
