// The folders the host uses besides the block: a cache folder that is this user's own,
// never handed on when refused, never shared by two running hosts, and removed when the
// host made it for one run only. posix/ holds what only POSIX can show: an executable
// path the system will not tell, a backslash in a file name, a planted link.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "folders_support.h"
#include "harness.h"
#include "test_environment.h"

namespace fs = std::filesystem;

namespace it {
namespace {

// Two hosts of one owner (a video wall): the first keeps the expected folder, the second
// gets a private one of its own, removed when it ends. The expected one stays: the owner
// removes it.
TEST(CacheFolder, SecondHostOfOneOwnerGetsAPrivateFolderRemovedAtItsEnd) {
  Owner firstOwner, secondOwner;
  firstOwner.create();
  secondOwner.create();
  HostRun first, second;
  second.setTempDir(first.tempDir());
  first.start(firstOwner.args());
  ASSERT_TRUE(first.waitJournalEvent("on_after_created", kWaitMs));
  second.start(secondOwner.args());
  ASSERT_TRUE(second.waitJournalEvent("on_after_created", kWaitMs));

  const std::string expected = expectedCacheFolder(first);
  EXPECT_EQ(cachePathOf(first), expected);
  const std::string own = cachePathOf(second);
  EXPECT_TRUE(isPrivateFallbackOf(own, expected)) << own;
  EXPECT_TRUE(tv::testing::isFolderOfThisUserOnly(own)) << own;

  closeAndExpectSuccess(secondOwner, second);
  EXPECT_FALSE(fs::exists(own)) << "the second host's own folder is left behind";
  EXPECT_TRUE(fs::is_directory(expected));
  closeAndExpectSuccess(firstOwner, first);
  EXPECT_TRUE(fs::is_directory(expected));
}

// The claim on the expected folder ends with its host, however that host ends.
TEST(CacheFolder, AKilledHostDoesNotKeepItsFolderFromTheNext) {
  Owner owner;
  owner.create();
  HostRun killed, next;
  next.setTempDir(killed.tempDir());
  killed.start(owner.args());
  ASSERT_TRUE(killed.waitJournalEvent("on_after_created", kWaitMs));
  killed.kill();
  next.start(owner.args());
  ASSERT_TRUE(next.waitJournalEvent("on_after_created", kWaitMs));
  EXPECT_EQ(cachePathOf(next), expectedCacheFolder(next));
  closeAndExpectSuccess(owner, next);
}

// A file planted under the expected name is never handed to the engine either, and
// stays as it was.
TEST(CacheFolder, APlantedFileIsNeverUsed) {
  Owner owner;
  owner.create();
  HostRun host;
  const std::string expected = expectedCacheFolder(host);
  std::ofstream(expected) << "not a folder";

  host.start(owner.args());
  ASSERT_TRUE(host.waitJournalEvent("on_after_created", kWaitMs));
  const std::string used = cachePathOf(host);
  EXPECT_TRUE(isPrivateFallbackOf(used, expected)) << used;
  EXPECT_TRUE(tv::testing::isFolderOfThisUserOnly(used)) << used;
  closeAndExpectSuccess(owner, host);
  EXPECT_FALSE(fs::exists(used));
  EXPECT_EQ(readFile(expected), "not a folder");
}

}  // namespace
}  // namespace it
