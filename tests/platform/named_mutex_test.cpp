// The named mutex: what every system does alike with it. Bounded waits, holders in
// other threads and real other processes that release it, hold it or die with it.
// posix/ and win32/ hold the names each system takes and the object behind a name.
#include <gtest/gtest.h>

#include "mutex_support.h"
#include "platform/platform.h"
#include "test_support.h"

namespace tv::platform {
namespace {

using testing::Holder;
using testing::lockFromAnotherThread;
using testing::uniqueName;
using LockResult = NamedMutex::LockResult;

TEST(NamedMutex, NamesThatCanNameNothingGiveNoMutexEverywhere) {
  for (const std::u16string& name :
       {std::u16string(), std::u16string(u"m\0n", 3), std::u16string(1000, u'm')}) {
    NamedMutex mutex = NamedMutex::openOrCreate(name, true);
    EXPECT_FALSE(mutex.valid()) << name.size();
    EXPECT_EQ(mutex.lock(0), LockResult::Failed);
    mutex.unlock();  // harmless on an invalid mutex
    EXPECT_FALSE(removeMutex(name));
  }
}

TEST(NamedMutex, TheFirstCallCreatesAndLaterOnesOpen) {
  const std::u16string name = uniqueName("create");
  NamedMutex first = NamedMutex::openOrCreate(name, true);
  NamedMutex second = NamedMutex::openOrCreate(name, true);
  ASSERT_TRUE(first.valid());
  ASSERT_TRUE(second.valid());
  EXPECT_TRUE(first.createdHere());
  EXPECT_FALSE(second.createdHere());
}

// The section's own name is the usual mistake for the mutex name.
TEST(NamedMutex, TheNameOfASectionIsNotAMutex) {
  const std::u16string name = uniqueName("section");
  SharedSection section = SharedSection::create(name, 2'073'680);
  ASSERT_TRUE(section.createdHere());
  EXPECT_FALSE(NamedMutex::openOrCreate(name).valid());
  EXPECT_NE(SharedSection::open(name).map(2'073'680), nullptr) << "the section was changed";
}

TEST(NamedMutex, ItIsRecursiveForItsHolderAndExcludesOtherThreads) {
  NamedMutex mutex = NamedMutex::openOrCreate(uniqueName("threads"), true);
  ASSERT_EQ(mutex.lock(0), LockResult::Acquired);
  ASSERT_EQ(mutex.lock(0), LockResult::Acquired);
  EXPECT_EQ(lockFromAnotherThread(mutex, 0), LockResult::TimedOut);
  mutex.unlock();
  EXPECT_EQ(lockFromAnotherThread(mutex, 20), LockResult::TimedOut);
  mutex.unlock();
  EXPECT_EQ(lockFromAnotherThread(mutex, 0), LockResult::Acquired);
}

TEST(NamedMutex, AThreadThatEndsHoldingItAbandonsIt) {
  NamedMutex mutex = NamedMutex::openOrCreate(uniqueName("thread-dies"), true);
  std::thread([&] { ASSERT_EQ(mutex.lock(0), LockResult::Acquired); }).join();
  EXPECT_EQ(mutex.lock(100), LockResult::Abandoned);
  // The caller owns it now, and it is an ordinary mutex again.
  EXPECT_EQ(lockFromAnotherThread(mutex, 0), LockResult::TimedOut);
  mutex.unlock();
  EXPECT_EQ(lockFromAnotherThread(mutex, 0), LockResult::Acquired);
  EXPECT_EQ(mutex.lock(0), LockResult::Acquired);
  mutex.unlock();
}

// The frame copy's situation: another process holds the mutex for a while.
TEST(NamedMutex, WaitsAreBoundedWhileAnotherProcessHoldsIt) {
  const std::u16string name = uniqueName("held");
  NamedMutex mutex = NamedMutex::openOrCreate(name, true);
  Holder holder("hold", name, "3000");
  ASSERT_TRUE(holder.holds());

  uint32_t start = tickCount();
  EXPECT_EQ(mutex.lock(0), LockResult::TimedOut);
  EXPECT_LT(tickCount() - start, 500u);

  start = tickCount();
  EXPECT_EQ(mutex.lock(10), LockResult::TimedOut);
  uint32_t waited = tickCount() - start;
  EXPECT_GE(waited, 10u);
  EXPECT_LT(waited, 500u);

  // Released by its holder, the mutex goes to the waiter.
  start = tickCount();
  EXPECT_EQ(mutex.lock(10000), LockResult::Acquired);
  waited = tickCount() - start;
  EXPECT_LT(waited, 5000u);
  mutex.unlock();
  EXPECT_EQ(holder.exitCode(), 0);
  EXPECT_EQ(mutex.lock(0), LockResult::Acquired);
  mutex.unlock();
}

TEST(NamedMutex, AProcessThatExitsHoldingItAbandonsIt) {
  const std::u16string name = uniqueName("exits");
  NamedMutex mutex = NamedMutex::openOrCreate(name, true);
  Holder holder("die-holding", name);
  ASSERT_TRUE(holder.holds());
  EXPECT_EQ(holder.exitCode(), 7);
  const uint32_t start = tickCount();
  EXPECT_EQ(mutex.lock(10), LockResult::Abandoned);
  EXPECT_LT(tickCount() - start, 500u);  // no stall
  mutex.unlock();
  // Consistent again: the next lock, here or elsewhere, is an ordinary one.
  EXPECT_EQ(lockFromAnotherThread(mutex, 0), LockResult::Acquired);
  EXPECT_EQ(mutex.lock(0), LockResult::Acquired);
  mutex.unlock();
}

TEST(NamedMutex, AProcessKilledHoldingItAbandonsIt) {
  const std::u16string name = uniqueName("killed");
  NamedMutex mutex = NamedMutex::openOrCreate(name, true);
  Holder holder("hold-forever", name);
  ASSERT_TRUE(holder.holds());
  EXPECT_EQ(mutex.lock(10), LockResult::TimedOut);
  holder.process.kill();
  EXPECT_EQ(holder.exitCode(), 128 + 9);
  EXPECT_EQ(mutex.lock(10), LockResult::Abandoned);
  EXPECT_EQ(lockFromAnotherThread(mutex, 0), LockResult::TimedOut);  // we own it
  mutex.unlock();
  EXPECT_EQ(lockFromAnotherThread(mutex, 0), LockResult::Acquired);
}

// Four processes race to create the same mutex and then count under it in a shared
// section: only one object may come out of the race, and it must exclude.
TEST(NamedMutex, ProcessesRacingToCreateItShareOneMutexThatExcludes) {
  const std::u16string mutexName = uniqueName("race");
  const std::u16string sectionName = uniqueName("counter");
  SharedSection section = SharedSection::create(sectionName, 4096);
  auto* counter = static_cast<volatile uint32_t*>(section.map(4096));
  ASSERT_NE(counter, nullptr);
  constexpr int PROCESSES = 4, ROUNDS = 2000;
  std::vector<ChildProcess> children;
  for (int i = 0; i < PROCESSES; ++i) {
    children.push_back(testing::startHelper(
        {"count", utf16ToUtf8(mutexName), utf16ToUtf8(sectionName), std::to_string(ROUNDS)}));
  }
  for (ChildProcess& child : children) {
    int code = -1;
    EXPECT_TRUE(child.wait(60000, &code));
    EXPECT_EQ(code, 0);
  }
  EXPECT_EQ(*counter, uint32_t(PROCESSES * ROUNDS));
  removeMutex(mutexName);  // the POSIX object outlives its creator
}

}  // namespace
}  // namespace tv::platform
