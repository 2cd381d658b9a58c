// The folders the host uses, in POSIX terms: an executable path the system will not
// tell, a backslash as a plain character of a file name, and a planted link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "folders_support.h"
#include "harness.h"

namespace fs = std::filesystem;

namespace it {
namespace {

// Whether this process may run `commands` in a private mount namespace of its own (root
// and unshare). Asked by a run of its own, so that a host run that fails is never taken
// for a system that cannot do this.
bool privateMountsWork(const std::u16string& commands) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) return false;
  auto probe = tv::platform::ChildProcess::start(
      u"/usr/bin/unshare", {u"--mount", u"--propagation", u"private", u"/bin/sh", u"-c", commands});
  int code = -1;
  return probe.waitOrKill(kWaitMs, &code) && code == 0;
}

// The sanitizer's leak checker needs /proc; a host run without it keeps the rest of
// the sanitizer's checks. The sanitizer reads its options from /proc/self/environ, so
// the /proc that hides the executable's path still holds that one file (see below).
void withoutLeakChecker(HostRun& host) {
  const char* options = std::getenv("ASAN_OPTIONS");
  host.addEnvironment(std::string("ASAN_OPTIONS=") + (options ? options : "") + ":detect_leaks=0");
}

// Without /proc the host cannot tell where its executable is. It must not fall back to
// the working directory, where a library of that name may have been planted.
TEST(EngineFolder, UnknownExecutablePathLoadsNothingAndEndsWith20) {
  if (!privateMountsWork(u"mount -t tmpfs none /proc")) {
    GTEST_SKIP() << "hiding /proc needs root, unshare and a private mount namespace";
  }
  Owner owner;
  owner.create();
  HostRun host;  // its folder, the working directory, holds a libcef.so
  withoutLeakChecker(host);
  std::vector<std::u16string> args = {
      u"--mount",
      u"--propagation",
      u"private",
      u"/bin/sh",
      u"-c",
      u"e=$(mktemp) && cat /proc/self/environ > \"$e\" || exit 98; "
      u"mount -t tmpfs none /proc || exit 99; "
      u"mkdir /proc/self && mv \"$e\" /proc/self/environ || exit 98; "
      u"exec \"$0\" \"$@\"",
      u16(host.hostPath())};
  for (const std::u16string& a : owner.args()) args.push_back(a);
  host.startVia("/usr/bin/unshare", args);
  const auto code = host.waitExit(kWaitMs);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 20);
  EXPECT_TRUE(host.journal().empty()) << "the planted library was loaded";
  EXPECT_FALSE(host.logExists());
}

// Linux lets a folder's name hold bytes that are not UTF-8. The host finds the engine
// beside it and writes its log there all the same: the path goes back to the system
// as the bytes it came as.
TEST(EngineFolder, AFolderWhoseNameIsNotUtf8IsStillItsOwn) {
  Owner owner;
  owner.create();
  HostRun host;
  const fs::path folder = fs::path(host.dir()) / "raw\xE9";
  fs::create_directory(folder);
  fs::copy_file(host.hostPath(), folder / "tv-host");
  fs::copy_file(host.path("libcef.so"), folder / "libcef.so");
  // Started through a link with a plain name; the host reads its real path from the
  // system.
  fs::create_symlink(folder / "tv-host", host.path("via-link"));
  host.startVia(host.path("via-link"), owner.args());
  ASSERT_TRUE(host.waitJournalEvent("on_after_created", kWaitMs));
  closeAndExpectSuccess(owner, host);
  EXPECT_TRUE(fs::exists(folder / "zarv-tv-host.log")) << "the log is not beside the host";
}

// $XDG_RUNTIME_DIR, then $TMPDIR, then /tmp: a candidate that is not a usable folder is
// passed over for the next one instead of ending the host.
TEST(CacheFolder, AnUnusableTemporaryFolderIsPassedOverForTheNext) {
  struct Case {
    const char* name;
    const char* runtimeDir;  // relative to the run's folder
    const char* tmpDir;      // relative to the run's folder; null: the run's temporary folder
  };
  for (const Case c : {Case{"missing", "missing", nullptr}, Case{"a file", "file", nullptr},
                       Case{"both missing", "missing", "gone"}}) {
    SCOPED_TRACE(c.name);
    Owner owner;
    owner.create();
    HostRun host;
    std::ofstream(host.path("file")) << "not a folder";
    host.addEnvironment("XDG_RUNTIME_DIR=" + host.path(c.runtimeDir));
    std::string expectedDir = host.tempDir();
    if (c.tmpDir != nullptr) {
      host.addEnvironment("TMPDIR=" + host.path(c.tmpDir));
      expectedDir = "/tmp/";
    }
    host.start(owner.args());
    ASSERT_TRUE(host.waitJournalEvent("on_after_created", kWaitMs));
    const std::string expected =
        expectedDir + "ZARV-TV-Cache-" + std::to_string(tv::platform::currentProcessId());
    EXPECT_EQ(cachePathOf(host), expected);
    closeAndExpectSuccess(owner, host);
    // The test is the owner here, and an owner removes its hosts' folder.
    if (c.tmpDir != nullptr) tv::platform::removePrivateDirectoryTree(u16(expected));
  }
}

// A temporary folder where neither the expected cache folder nor a private one can be
// made (the first is a file, the second's name would be longer than a path may be):
// nothing is handed on, the log says why, and the host ends as when the engine cannot
// start, without asking it to.
TEST(CacheFolder, NoCacheFolderToBeMadeEndsWith27WithoutStartingTheEngine) {
  Owner owner;
  owner.create();
  HostRun host;
  const std::string pid = std::to_string(tv::platform::currentProcessId());
  // The expected folder's path is 4092 bytes long: 4092 + 7 for "-XXXXXX" is past
  // PATH_MAX (4096 with its NUL).
  const size_t tempLength = 4092 - std::string("ZARV-TV-Cache-").size() - pid.size();
  std::string temp = host.dir();
  while (temp.size() + 1 < tempLength) {
    const size_t room = tempLength - temp.size() - 2;  // a "/" before, a "/" after
    temp += "/" + std::string(room > 200 ? 100 : room, 'd');
  }
  temp += "/";
  ASSERT_EQ(temp.size(), tempLength);
  fs::create_directories(temp);
  std::ofstream(temp + "ZARV-TV-Cache-" + pid) << "not a folder";
  host.setTempDir(temp);
  host.start(owner.args());
  ASSERT_EQ(host.waitExit(kWaitMs), 27);
  EXPECT_EQ(countOf(host.journal(), "cef_initialize"), 0u);
  EXPECT_EQ(host.logTexts(),
            (std::vector<std::string>{"initializing", "cache folder could not be made"}));
}

// No candidate at all: both variables name folders that are not there and /tmp is
// read-only (a private mount namespace in which the host's folder is reached through a
// bind mount).
TEST(CacheFolder, NoTemporaryFolderAtAllEndsWith27WithoutStartingTheEngine) {
  if (!privateMountsWork(u"mount -t tmpfs none /mnt && mount -t tmpfs -o ro none /tmp")) {
    GTEST_SKIP() << "a read-only /tmp needs root, unshare and a private mount namespace";
  }
  Owner owner;
  owner.create();
  HostRun host;
  host.addEnvironment("TV_SCRIPTED_JOURNAL=/mnt/host/journal.txt");
  host.addEnvironment("XDG_RUNTIME_DIR=" + host.path("missing"));
  host.addEnvironment("TMPDIR=" + host.path("gone"));
  std::vector<std::u16string> args = {
      u"--mount",
      u"--propagation",
      u"private",
      u"/bin/sh",
      u"-c",
      u"mount -t tmpfs none /mnt && mkdir /mnt/host && mount --bind \"$0\" /mnt/host && "
      u"mount -t tmpfs -o ro none /tmp || exit 99; cd /mnt/host && exec ./tv-host \"$@\"",
      u16(host.dir())};
  for (const std::u16string& a : owner.args()) args.push_back(a);
  host.startVia("/usr/bin/unshare", args);
  ASSERT_EQ(host.waitExit(kWaitMs), 27);
  EXPECT_EQ(countOf(host.journal(), "cef_execute_process"), 1u);
  EXPECT_EQ(countOf(host.journal(), "cef_initialize"), 0u);
  EXPECT_EQ(host.logTexts(),
            (std::vector<std::string>{"initializing",
                                      "no usable temporary folder for the cache folder"}));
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
