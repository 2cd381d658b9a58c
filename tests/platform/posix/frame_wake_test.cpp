// The frame wake-up in Linux's terms: a futex on the counter itself, no named object,
// and one wake-up for every sleeper of every process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "test_support.h"

namespace tv::platform {
namespace {

using testing::readFile;
using testing::startHelper;
using testing::uniqueName;

constexpr long SYS_FUTEX_X86_64 = 202;

// Whether process `pid` is inside the futex system call now. Its parent may read this.
bool sleepsInFutex(uint32_t pid) {
  // The call's number and arguments, or "running" while it runs.
  const std::string call = readFile("/proc/" + std::to_string(pid) + "/syscall");
  return !call.empty() && call[0] >= '0' && call[0] <= '9' && std::stol(call) == SYS_FUTEX_X86_64;
}

TEST(FrameWake, NeedsNoNamedObject) {
  const std::u16string name = uniqueName("unnamed");
  SharedSection section = SharedSection::create(name, 4096);
  auto* counter = static_cast<uint32_t*>(section.map(4096));
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(frameWakeEventName(name), u"");
  FrameWake wake = FrameWake::open(name, counter);
  ASSERT_TRUE(wake.valid());
  wake.wake();
  EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + utf16ToUtf8(name + u".frame")));
}

// Both sleepers are seen asleep in the kernel before the one wake-up: it has to reach
// them both, in their own processes.
TEST(FrameWake, OneWakeReachesEverySleeperOfEveryProcess) {
  const std::u16string name = uniqueName("everyone");
  SharedSection section = SharedSection::create(name, 4096);
  auto* words = static_cast<uint32_t*>(section.map(4096));
  ASSERT_NE(words, nullptr);
  FrameWake wake = FrameWake::open(name, &words[0]);
  ASSERT_TRUE(wake.valid());
  std::vector<ChildProcess> sleepers;
  for (int i = 0; i < 2; ++i) {
    sleepers.push_back(startHelper({"sleep-on", utf16ToUtf8(name)}));
    ASSERT_TRUE(sleepers.back().valid());
  }
  for (ChildProcess& sleeper : sleepers) {
    int code = -1;
    while (!sleepsInFutex(sleeper.pid())) {
      ASSERT_FALSE(sleeper.wait(1, &code)) << "ended with " << code << " before it slept";
    }
  }
  wake.wake();
  for (ChildProcess& sleeper : sleepers) {
    int code = -1;
    EXPECT_TRUE(sleeper.waitOrKill(60'000, &code));
    EXPECT_EQ(code, 0);
  }
}

}  // namespace
}  // namespace tv::platform
