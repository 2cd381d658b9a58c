// The folders the host uses besides the block: the engine library only from beside its
// own executable, and a cache folder that is this user's own, never handed on when
// refused, never shared by two running hosts, and removed when the host made it for
// one run only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "harness.h"

namespace fs = std::filesystem;
namespace platform = tv::platform;

namespace it {
namespace {

constexpr uint32_t kWaitMs = 20000;

std::string cachePathOf(const HostRun& host) {
  const Journal j = host.journal();
  const auto settings = linesOf(j, "settings");
  return settings.empty() ? std::string() : settings[0]->get("cache_path");
}

std::string expectedCacheFolder(const HostRun& host) {
  return host.tempDir() + "ZARV-TV-Cache-" + std::to_string(platform::currentProcessId());
}

// A private folder made for one run: the expected name, a hyphen and six characters.
bool isPrivateFallbackOf(const std::string& path, const std::string& expected) {
  return path.size() == expected.size() + 7 && path.compare(0, expected.size(), expected) == 0 &&
         path[expected.size()] == '-';
}

void closeAndExpectSuccess(Owner& owner, HostRun& host) {
  owner.block()->closeRequested = 1;
  ASSERT_EQ(host.waitExit(kWaitMs), 0);
  expectCleanEnd(host.journal());
}

// Without /proc the host cannot tell where its executable is. It must not fall back to
// the working directory, where a library of that name may have been planted.
TEST(EngineFolder, UnknownExecutablePathLoadsNothingAndEndsWith20) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0)
    GTEST_SKIP() << "hiding /proc needs root and unshare";
  Owner owner;
  owner.create();
  HostRun host;  // its folder, the working directory, holds a libcef.so
  std::vector<std::u16string> args = {u"--mount",
                                      u"--propagation",
                                      u"private",
                                      u"/bin/sh",
                                      u"-c",
                                      u"mount -t tmpfs none /proc || exit 99; exec \"$0\" \"$@\"",
                                      u16(host.path("tv-host"))};
  for (const std::u16string& a : owner.args()) args.push_back(a);
  host.startVia("/usr/bin/unshare", args);
  const auto code = host.waitExit(kWaitMs);
  ASSERT_TRUE(code.has_value());
  if (*code == 1 || *code == 99) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(*code, 20);
  EXPECT_TRUE(host.journal().empty()) << "the planted library was loaded";
  EXPECT_FALSE(host.logExists());
}

// On Linux a backslash is an ordinary character of a file name, not a separator.
TEST(EngineFolder, BackslashInTheExecutableNameIsPartOfTheName) {
  Owner owner;
  owner.create();
  HostRun host;
  fs::copy_file(host.path("tv-host"), host.path("tv\\host"));
  host.startVia(host.path("tv\\host"), owner.args());
  ASSERT_TRUE(host.waitJournalEvent("on_after_created", kWaitMs));
  closeAndExpectSuccess(owner, host);
  EXPECT_EQ(linesOf(host.journal(), "settings")[0]->get("resources_dir_path"), host.dir());
}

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
  struct stat st {};
  ASSERT_EQ(lstat(own.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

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

// Something planted under the expected name in a shared temporary folder is never handed
// to the engine, and the private folder used instead goes when the host ends.
TEST(CacheFolder, APlantedLinkIsNeverUsed) {
  Owner owner;
  owner.create();
  HostRun host;
  const std::string expected = expectedCacheFolder(host);
  const std::string target = host.path("elsewhere");
  fs::create_directory(target);
  std::ofstream(target + "/keep.txt") << "not the host's";
  fs::create_directory_symlink(target, expected);

  host.start(owner.args());
  ASSERT_TRUE(host.waitJournalEvent("on_after_created", kWaitMs));
  const std::string used = cachePathOf(host);
  EXPECT_TRUE(isPrivateFallbackOf(used, expected)) << used;
  closeAndExpectSuccess(owner, host);
  EXPECT_FALSE(fs::exists(used));
  EXPECT_TRUE(fs::is_symlink(expected));
  EXPECT_EQ(readFile(target + "/keep.txt"), "not the host's");
  EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);
}

// When neither the expected folder nor a private one can be had, nothing is handed on:
// the host ends as when the engine cannot start, without asking it to.
TEST(CacheFolder, NoFolderToBeHadEndsWith27WithoutStartingTheEngine) {
  Owner owner;
  owner.create();
  HostRun host;
  std::ofstream(host.path("not-a-folder")) << "x";
  host.setTempDir(host.path("not-a-folder") + "/");
  host.start(owner.args());
  ASSERT_EQ(host.waitExit(kWaitMs), 27);
  const Journal j = host.journal();
  EXPECT_EQ(countOf(j, "cef_execute_process"), 1u);
  EXPECT_EQ(countOf(j, "cef_initialize"), 0u);
  EXPECT_EQ(host.logTexts(), (std::vector<std::string>{"initializing", "CEF initialize failed"}));
}

}  // namespace
}  // namespace it
