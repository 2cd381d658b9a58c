// The frame wake-up on every system: a sleeper in another process wakes when the
// counter's wake-up is called, a counter that has moved already is not slept on, and
// nothing in the section changes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "test_support.h"

namespace tv::platform {
namespace {

using testing::startHelper;
using testing::uniqueName;

constexpr size_t BYTES = 4096;

struct Section {
  explicit Section(const char* tag)
      : name(uniqueName(tag)), section(SharedSection::create(name, BYTES)) {
    words = static_cast<uint32_t*>(section.map(BYTES));
  }
  uint32_t load(size_t i) const { return std::atomic_ref<uint32_t>(words[i]).load(); }
  std::u16string name;
  SharedSection section;
  uint32_t* words = nullptr;
};

// The counter stays 0 throughout, so the sleeper (asleep while it is 0) can only come
// back because a wake-up reached its process; one that never came would leave it
// asleep for two minutes, past this test's time limit. Wake-ups made before it fell
// asleep are not counted on: they go on until it has ended.
TEST(FrameWake, WakesASleeperInAnotherProcess) {
  Section s("wake-other");
  ASSERT_NE(s.words, nullptr);
  FrameWake wake = FrameWake::open(s.name, &s.words[0]);
  ASSERT_TRUE(wake.valid());
  ChildProcess sleeper = startHelper({"sleep-on", utf16ToUtf8(s.name)});
  ASSERT_TRUE(sleeper.valid());
  int code = -1;
  bool ended = false;
  while (!ended) {
    if (s.load(1) == 1) wake.wake();
    ended = sleeper.wait(5, &code);
  }
  EXPECT_EQ(code, 0) << "1: the sleeper slept its two minutes; 2, 3: it could not open the "
                        "section or its wake-up";
  EXPECT_EQ(s.load(0), 0u);
}

TEST(FrameWake, ACounterThatMovedAlreadyIsNotSleptOn) {
  Section s("moved");
  ASSERT_NE(s.words, nullptr);
  FrameWake wake = FrameWake::open(s.name, &s.words[0]);
  ASSERT_TRUE(wake.valid());
  std::atomic_ref<uint32_t>(s.words[0]).store(7);
  // Were it to sleep, it would sleep past this test's time limit.
  EXPECT_EQ(wake.sleepWhile(6, 120'000), FrameWake::SleepResult::Woken);
}

TEST(FrameWake, WithNothingNewTheSleepEndsWithItsTime) {
  Section s("quiet");
  ASSERT_NE(s.words, nullptr);
  FrameWake wake = FrameWake::open(s.name, &s.words[0]);
  ASSERT_TRUE(wake.valid());
  EXPECT_EQ(wake.sleepWhile(0, 30), FrameWake::SleepResult::TimedOut);
}

// Owners that never sleep on it see the section exactly as before: waking, with and
// without sleepers, writes nothing into it.
TEST(FrameWake, WakingChangesNothingInTheSection) {
  Section s("untouched");
  ASSERT_NE(s.words, nullptr);
  for (size_t i = 0; i < BYTES / 4; ++i) s.words[i] = uint32_t(i * 2654435761u);
  s.words[0] = 0;
  const std::vector<uint32_t> before(s.words, s.words + BYTES / 4);
  FrameWake wake = FrameWake::open(s.name, &s.words[0]);
  ASSERT_TRUE(wake.valid());
  for (int i = 0; i < 10; ++i) wake.wake();
  EXPECT_EQ(std::memcmp(before.data(), s.words, BYTES), 0);
}

}  // namespace
}  // namespace tv::platform
