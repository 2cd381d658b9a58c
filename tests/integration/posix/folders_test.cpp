// The folders the host uses, in POSIX terms: an executable path the system will not
// tell, a backslash as a plain character of a file name, and a planted link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "folders_support.h"
#include "harness.h"

namespace fs = std::filesystem;

namespace it {
namespace {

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
                                      u16(host.hostPath())};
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
  fs::copy_file(host.hostPath(), host.path("tv\\host"));
  host.startVia(host.path("tv\\host"), owner.args());
  ASSERT_TRUE(host.waitJournalEvent("on_after_created", kWaitMs));
  closeAndExpectSuccess(owner, host);
  EXPECT_EQ(linesOf(host.journal(), "settings")[0]->get("resources_dir_path"), host.dir());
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

}  // namespace
}  // namespace it
