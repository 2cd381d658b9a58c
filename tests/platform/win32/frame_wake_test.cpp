// The frame wake-up in Windows' terms: an auto-reset event named after the section,
// and sections whose names leave no room for the event's.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "test_support.h"

namespace tv::platform {
namespace {

using testing::uniqueName;

std::wstring wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

TEST(FrameWake, AnAutoResetEventNamedAfterTheSection) {
  const std::u16string name = uniqueName("event");
  SharedSection section = SharedSection::create(name, 4096);
  auto* counter = static_cast<uint32_t*>(section.map(4096));
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(frameWakeEventName(name), name + u".frame");
  FrameWake wake = FrameWake::open(name, counter);
  ASSERT_TRUE(wake.valid());
  HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, wide(name + u".frame").c_str());
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), DWORD(WAIT_TIMEOUT));
  wake.wake();
  // Set until one waiter takes it, then not set again.
  EXPECT_EQ(WaitForSingleObject(event, 0), DWORD(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(event, 0), DWORD(WAIT_TIMEOUT));
  CloseHandle(event);
}

TEST(FrameWake, ASectionNameThatLeavesNoRoomForTheEventsHasNone) {
  struct Case {
    size_t length;
    bool hasWake;
  };
  for (const Case c :
       {Case{MAX_PATH - 6, true}, Case{MAX_PATH - 5, false}, Case{MAX_PATH, false}}) {
    std::u16string name = uniqueName("long");
    name.resize(c.length, u'x');
    SharedSection section = SharedSection::create(name, 4096);
    auto* counter = static_cast<uint32_t*>(section.map(4096));
    ASSERT_NE(counter, nullptr) << c.length;
    FrameWake wake = FrameWake::open(name, counter);
    EXPECT_EQ(wake.valid(), c.hasWake) << c.length;
    EXPECT_EQ(frameWakeEventName(name).empty(), !c.hasWake) << c.length;
    if (!c.hasWake) {
      // Without a wake-up, waking does nothing and a sleep is a nap of a millisecond
      // (the caller looks at the counter again), not the ten minutes asked for.
      wake.wake();
      EXPECT_EQ(wake.sleepWhile(*counter, 600'000), FrameWake::SleepResult::Woken);
    }
  }
}

TEST(FrameWake, AnObjectOfAnotherKindUnderTheEventsNameLeavesNone) {
  const std::u16string name = uniqueName("taken");
  NamedMutex squatter = NamedMutex::openOrCreate(name + u".frame");
  ASSERT_TRUE(squatter.valid());
  SharedSection section = SharedSection::create(name, 4096);
  auto* counter = static_cast<uint32_t*>(section.map(4096));
  ASSERT_NE(counter, nullptr);
  EXPECT_FALSE(FrameWake::open(name, counter).valid());
}

}  // namespace
}  // namespace tv::platform
