// The named mutex as a Windows kernel mutex: the names it takes, and a name that goes
// with the last handle.
#include <gtest/gtest.h>
#include <windows.h>

#include "mutex_support.h"
#include "platform/platform.h"
#include "test_support.h"

namespace tv::platform {
namespace {

using testing::lockFromAnotherThread;
using testing::uniqueName;
using LockResult = NamedMutex::LockResult;

TEST(NamedMutex, NamesOfUpToMaxPathUnitsWork) {
  std::u16string longest = uniqueName("long");
  longest.resize(MAX_PATH, u'm');
  NamedMutex mutex = NamedMutex::openOrCreate(longest);
  EXPECT_TRUE(mutex.createdHere());
  EXPECT_FALSE(NamedMutex::openOrCreate(longest + u"m").valid());
}

// The kernel compares names unit by unit: two names that differ only in an unpaired
// surrogate are two mutexes.
TEST(NamedMutex, NamesDifferingInALoneSurrogateAreTwoMutexes) {
  const std::u16string base = uniqueName("surrogate");
  NamedMutex first = NamedMutex::openOrCreate(base + std::u16string(1, char16_t(0xD800)));
  NamedMutex second = NamedMutex::openOrCreate(base + std::u16string(1, char16_t(0xD801)));
  ASSERT_TRUE(first.createdHere());
  ASSERT_TRUE(second.createdHere());
  ASSERT_EQ(first.lock(0), LockResult::Acquired);
  EXPECT_EQ(lockFromAnotherThread(second, 0), LockResult::Acquired);
  first.unlock();
}

TEST(NamedMutex, ALocalPrefixNamesTheSameMutex) {
  const std::u16string name = uniqueName("local");
  NamedMutex plain = NamedMutex::openOrCreate(name);
  NamedMutex local = NamedMutex::openOrCreate(u"Local\\" + name);
  ASSERT_TRUE(plain.createdHere());
  ASSERT_TRUE(local.valid());
  EXPECT_FALSE(local.createdHere());
  ASSERT_EQ(plain.lock(0), LockResult::Acquired);
  EXPECT_EQ(lockFromAnotherThread(local, 0), LockResult::TimedOut);
  plain.unlock();
}

// Whoever created it, the name stays while any handle is open and goes with the last
// one, also when the creator ends without closing anything.
TEST(NamedMutex, TheNameGoesWithTheLastHandle) {
  const std::u16string name = uniqueName("last-handle");
  NamedMutex creator = NamedMutex::openOrCreate(name, true);
  NamedMutex opener = NamedMutex::openOrCreate(name, true);
  creator.close();
  EXPECT_TRUE(removeMutex(name));
  opener.close();
  EXPECT_FALSE(removeMutex(name));
  EXPECT_TRUE(NamedMutex::openOrCreate(name).createdHere());

  const std::u16string exited = uniqueName("_exit");
  EXPECT_EQ(testing::runHelper({"create-mutex", utf16ToUtf8(exited), "_exit"}), 0);
  EXPECT_FALSE(removeMutex(exited));
}

}  // namespace
}  // namespace tv::platform
