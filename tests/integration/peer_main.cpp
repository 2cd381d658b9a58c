// tv-test-peer: the second real process that some integration tests need.
//
//   wait-file PATH                 an owner that lives until PATH exists (at most 60 s)
//   exit CODE                      ends at once with CODE (a process id that is gone)
//   hold-mutex MUTEX SECTION MS COUNT GAP OUT
//                                  COUNT times: takes the frame mutex, reads frameCount,
//                                  holds it MS ms, reads frameCount again, releases it,
//                                  waits GAP ms; then writes one line per hold to OUT:
//                                  "<before lock> <locked> <before unlock> <unlocked>
//                                   <count at lock> <count at unlock>" (times in ms)
//   die-holding MUTEX MARKER       takes the frame mutex, writes MARKER, and ends without
//                                  releasing it
//
// and the modes of this system (peer_modes.h).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "block/shared_frame_block.h"
#include "peer_modes.h"
#include "platform/platform.h"

namespace platform = tv::platform;

namespace {

double nowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool exists(const char* path) { return std::ifstream(path).good(); }

int waitFile(const char* path) {
  const double end = nowMs() + 60000;
  while (!exists(path)) {
    if (nowMs() > end) return 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

int holdMutex(char** argv) {
  auto mutex = platform::NamedMutex::openOrCreate(platform::utf8ToUtf16(argv[0]));
  auto section = platform::SharedSection::open(platform::utf8ToUtf16(argv[1]));
  if (!mutex.valid() || !section.valid()) return 3;
  auto* block = static_cast<tv::SharedFrameBlock*>(section.map(tv::BLOCK_BYTES));
  if (block == nullptr) return 3;
  const int holdMs = std::atoi(argv[2]);
  const int count = std::atoi(argv[3]);
  const int gapMs = std::atoi(argv[4]);
  std::string report;
  for (int i = 0; i < count; ++i) {
    // Each moment is taken on both sides of the call, so that the test can tell what
    // certainly happened while the mutex was held and what certainly did not.
    const double beforeLock = nowMs();
    const auto r = mutex.lock(5000);
    if (r != platform::NamedMutex::LockResult::Acquired) return 4;
    const double locked = nowMs();
    const uint32_t before = __atomic_load_n(&block->frameCount, __ATOMIC_SEQ_CST);
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    const uint32_t after = __atomic_load_n(&block->frameCount, __ATOMIC_SEQ_CST);
    const double beforeUnlock = nowMs();
    mutex.unlock();
    const double unlocked = nowMs();
    char line[192];
    std::snprintf(line, sizeof line, "%.3f %.3f %.3f %.3f %u %u\n", beforeLock, locked,
                  beforeUnlock, unlocked, before, after);
    report += line;
    std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
  }
  std::ofstream(argv[5]) << report;
  return 0;
}

int dieHolding(char** argv) {
  auto mutex = platform::NamedMutex::openOrCreate(platform::utf8ToUtf16(argv[0]));
  if (!mutex.valid() || mutex.lock(5000) != platform::NamedMutex::LockResult::Acquired) return 3;
  std::ofstream(argv[1]) << "locked\n";
  // Ends without unlocking and without running any clean-up.
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string mode = argv[1];
  if (mode == "wait-file" && argc == 3) return waitFile(argv[2]);
  if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
  if (mode == "hold-mutex" && argc == 8) return holdMutex(argv + 2);
  if (mode == "die-holding" && argc == 4) return dieHolding(argv + 2);
  return runSystemMode(mode, argc - 2, argv + 2);
}
