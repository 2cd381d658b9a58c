// Time, paths, arguments, the temporary folder and library loading in POSIX terms.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "platform/platform.h"
#include "platform/posix/native_path.h"
#include "test_environment.h"
#include "test_support.h"

namespace tv::platform {
namespace {

using testing::ScratchDir;
using tv::testing::EnvironmentGuard;

// ---- Time and process --------------------------------------------------------------

TEST(TickCount, IsMonotonicMillisecondsCutTo32Bits) {
  timespec before{};
  clock_gettime(CLOCK_MONOTONIC, &before);
  const uint32_t tick = tickCount();
  timespec after{};
  clock_gettime(CLOCK_MONOTONIC, &after);
  auto ms = [](const timespec& t) {
    return static_cast<uint32_t>(uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1'000'000);
  };
  // Compared modulo 2^32, so the test holds across the wrap too.
  EXPECT_LE(uint32_t(tick - ms(before)), uint32_t(ms(after) - ms(before)));
}

TEST(CurrentProcessId, IsGetpid) { EXPECT_EQ(currentProcessId(), uint32_t(getpid())); }

// ---- Paths and arguments -------------------------------------------------------------

TEST(ExecutablePath, IsThisTestProgram) {
  const std::string path = utf16ToUtf8(executablePath());
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_TRUE(path.ends_with("/platform_tests")) << path;
}

TEST(CommandLineArguments, KeepsEveryArgumentAndReplacesBadBytes) {
  std::string args[] = {"/opt/tv/tv-host", "--mapping=Zarv\xC3\xA9", "", "--mutex=\xFF\xFE",
                        "--test-video=/x/"};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(),
                  args[3].data(), args[4].data(), nullptr};
  const std::vector<std::u16string> got = commandLineArguments(5, argv);
  const std::vector<std::u16string> expected = {u"/opt/tv/tv-host", u"--mapping=Zarv\u00E9", u"",
                                                u"--mutex=\uFFFD\uFFFD", u"--test-video=/x/"};
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(commandLineArguments(0, argv).empty());
  EXPECT_TRUE(commandLineArguments(3, nullptr).empty());
}

// A path's bytes reach the system again exactly as they came, whatever they are; text
// that is valid UTF-8 is converted as any text is.
TEST(NativePath, EveryByteStringComesBackUnchanged) {
  const std::string cases[] = {"/opt/tv/tv-host",
                               "/srv/caf\xC3\xA9",
                               "/srv/raw\xE9/tv-host",
                               "\xFF\xFE\x80",
                               "/cut\xC3",
                               "/surrogate\xED\xA0\x80",
                               "/four\xF0\x90\x80\x80",
                               "/mixed\xE9\xC3\xA9\xE9"};
  for (const std::string& bytes : cases) {
    const std::u16string path = posix::pathFromNative(bytes);
    EXPECT_EQ(posix::nativePath(path), bytes) << bytes;
    if (utf16ToUtf8(utf8ToUtf16(bytes)) == bytes) {
      EXPECT_EQ(path, utf8ToUtf16(bytes)) << bytes;
    }
  }
  EXPECT_EQ(posix::pathFromNative("/a\xE9"), u"/a\xDCE9");
  // A low surrogate that completes a pair is half of a character, not an escaped byte.
  EXPECT_EQ(posix::nativePath(u"/\xD800\xDC80"), "/\xF0\x90\x82\x80");
  // Other lone surrogates are no bytes of any path.
  EXPECT_EQ(posix::nativePath(u"/\xD800x"), "/\xEF\xBF\xBDx");
}

// Values that start with "@" name a path in the case's scratch folder, which holds the
// folders "run", "tmp", "caf\xC3\xA9" and "raw\xE9" (not UTF-8) and the file "file".
struct TempCase {
  const char* label;
  std::optional<std::string> xdgRuntimeDir;
  std::optional<std::string> tmpDir;
  std::u16string expected;  // after the scratch folder when it starts with "@"
};

// Test names and failure messages show the label, not the bytes of the case.
void PrintTo(const TempCase& c, std::ostream* os) { *os << c.label; }

class UserTempDirectory : public ::testing::TestWithParam<TempCase> {};

TEST_P(UserTempDirectory, PicksTheFirstUsablePerUserFolder) {
  ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  for (const char* name : {"run", "tmp", "caf\xC3\xA9", "raw\xE9"}) {
    ASSERT_EQ(mkdir(scratch.file(name).c_str(), 0700), 0) << name;
  }
  testing::writeFile(scratch.file("file"), "not a folder");
  auto resolve = [&](const std::optional<std::string>& value) -> std::optional<std::string> {
    if (!value || !value->starts_with("@")) return value;
    return scratch.path() + "/" + value->substr(1);
  };
  EnvironmentGuard guard({"XDG_RUNTIME_DIR", "TMPDIR"});
  tv::testing::setEnvironmentVariable("XDG_RUNTIME_DIR", resolve(GetParam().xdgRuntimeDir));
  tv::testing::setEnvironmentVariable("TMPDIR", resolve(GetParam().tmpDir));
  std::u16string expected = GetParam().expected;
  if (expected.starts_with(u"@"))
    expected = utf8ToUtf16(scratch.path()) + u"/" + expected.substr(1);
  EXPECT_EQ(userTempDirectory(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UserTempDirectory,
    ::testing::Values(
        TempCase{"RuntimeDirFirst", "@run", "@tmp", u"@run/"},
        TempCase{"TrailingSlashKept", "@run/", std::nullopt, u"@run/"},
        TempCase{"TmpDirNext", std::nullopt, "@tmp", u"@tmp/"},
        TempCase{"EmptyRuntimeDirSkipped", "", "@tmp", u"@tmp/"},
        TempCase{"RelativeValuesSkipped", "run", "tmp", u"/tmp/"},
        TempCase{"NothingSet", std::nullopt, std::nullopt, u"/tmp/"},
        TempCase{"MissingRuntimeDirPassedOver", "@missing", "@tmp", u"@tmp/"},
        TempCase{"FileIsNoFolder", "@file", "@tmp", u"@tmp/"},
        TempCase{"BothMissingGiveTmp", "@missing", "@gone", u"/tmp/"},
        TempCase{"Utf8Kept", "@caf\xC3\xA9", std::nullopt, u"@caf\u00E9/"},
        // A byte that is not UTF-8 crosses as U+DC00 + the byte, so the folder is found.
        TempCase{"OtherBytesKept", "@raw\xE9", std::nullopt, u"@raw\xDCE9/"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(IsUsablePrivateDirectory, AcceptsOnlyAMissingNameOrOwnRealFolder) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string ownDir = dir.file("own");
  ASSERT_EQ(mkdir(ownDir.c_str(), 0700), 0);
  const std::string link = dir.file("link");
  ASSERT_EQ(symlink(ownDir.c_str(), link.c_str()), 0);
  const std::string file = dir.file("file");
  testing::writeFile(file, "not a folder");
  ASSERT_TRUE(testing::fileExists(file));

  EXPECT_TRUE(isUsablePrivateDirectory(utf8ToUtf16(dir.file("missing"))));
  EXPECT_TRUE(isUsablePrivateDirectory(utf8ToUtf16(ownDir)));
  EXPECT_TRUE(isUsablePrivateDirectory(utf8ToUtf16(ownDir + "/")));
  // A link is refused even when it points at our own folder, also with a trailing
  // slash (which would make lstat follow it).
  EXPECT_FALSE(isUsablePrivateDirectory(utf8ToUtf16(link)));
  EXPECT_FALSE(isUsablePrivateDirectory(utf8ToUtf16(link + "/")));
  EXPECT_FALSE(isUsablePrivateDirectory(utf8ToUtf16(file)));
  EXPECT_FALSE(isUsablePrivateDirectory(utf8ToUtf16(file + "/below")));
  EXPECT_FALSE(isUsablePrivateDirectory(u""));
}

TEST(IsUsablePrivateDirectory, RefusesAFolderOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  ScratchDir dir;
  const std::string foreign = dir.file("foreign");
  ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(isUsablePrivateDirectory(utf8ToUtf16(foreign)));
}

TEST(MakeUniquePrivateDirectory, MakesANewFolderOfThisUserOnly) {
  ScratchDir dir;
  const std::u16string prefix = utf8ToUtf16(dir.file("cache-"));
  const std::u16string first = makeUniquePrivateDirectory(prefix);
  const std::u16string second = makeUniquePrivateDirectory(prefix);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  EXPECT_TRUE(first.starts_with(prefix));
  struct stat st {};
  ASSERT_EQ(lstat(utf16ToUtf8(first).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_TRUE(isUsablePrivateDirectory(first));
  EXPECT_TRUE(makeUniquePrivateDirectory(utf8ToUtf16(dir.file("missing/cache-"))).empty());
}

TEST(FolderOf, OnlyASlashSeparates) {
  const struct {
    std::u16string_view path, folder;
  } cases[] = {
      {u"/opt/tv/tv-host", u"/opt/tv"},   {u"/tv-host", u"/"}, {u"/opt/tv/", u"/opt/tv"},
      {u"/opt/tv\\host", u"/opt"},  // a backslash is part of the name here
      {u"/opt\\tv/tv-host", u"/opt\\tv"}, {u"tv-host", u""},   {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(folderOf(c.path), c.folder) << utf16ToUtf8(c.path);
  EXPECT_EQ(joinPath(u"/opt/tv", u"libcef.so"), u"/opt/tv/libcef.so");
  EXPECT_EQ(joinPath(u"/opt/tv/", u"libcef.so"), u"/opt/tv/libcef.so");
  EXPECT_EQ(joinPath(u"/", u"libcef.so"), u"/libcef.so");
}

TEST(MakePrivateDirectory, MakesOrAcceptsOnlyAnOwnRealFolder) {
  ScratchDir dir;
  const std::string made = dir.file("made");
  ASSERT_TRUE(makePrivateDirectory(utf8ToUtf16(made)));
  struct stat st {};
  ASSERT_EQ(lstat(made.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(makePrivateDirectory(utf8ToUtf16(made)));  // already ours
  const std::string link = dir.file("link");
  ASSERT_EQ(symlink(made.c_str(), link.c_str()), 0);
  const std::string file = dir.file("file");
  testing::writeFile(file, "x");
  EXPECT_FALSE(makePrivateDirectory(utf8ToUtf16(link)));
  EXPECT_FALSE(makePrivateDirectory(utf8ToUtf16(link + "/")));
  EXPECT_FALSE(makePrivateDirectory(utf8ToUtf16(file)));
  EXPECT_FALSE(makePrivateDirectory(utf8ToUtf16(file + "/below")));
  EXPECT_FALSE(makePrivateDirectory(u""));
  if (geteuid() == 0) {
    const std::string foreign = dir.file("foreign");
    ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(makePrivateDirectory(utf8ToUtf16(foreign)));
  }
}

// Links inside the tree are removed as links: what they point to stays whole.
TEST(RemovePrivateDirectoryTree, RemovesEverythingInsideAndNothingOutside) {
  ScratchDir dir;
  const std::string outside = dir.file("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  testing::writeFile(outside + "/precious", "keep");
  const std::string tree = dir.file("tree");
  ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((tree + "/a").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((tree + "/a/b").c_str(), 0500), 0);  // not writable by its owner
  testing::writeFile(tree + "/a/file", "x");
  testing::writeFile(tree + "/top", "x");
  ASSERT_EQ(symlink(outside.c_str(), (tree + "/a/to-folder").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/precious").c_str(), (tree + "/to-file").c_str()), 0);
  ASSERT_EQ(symlink("/nonexistent", (tree + "/dangling").c_str()), 0);

  // A link at the top is not a folder of ours, even when it points at one.
  const std::string topLink = dir.file("top-link");
  ASSERT_EQ(symlink(outside.c_str(), topLink.c_str()), 0);
  EXPECT_FALSE(removePrivateDirectoryTree(utf8ToUtf16(topLink)));
  EXPECT_FALSE(removePrivateDirectoryTree(utf8ToUtf16(topLink + "/")));
  EXPECT_FALSE(removePrivateDirectoryTree(utf8ToUtf16(outside + "/precious")));
  EXPECT_FALSE(removePrivateDirectoryTree(utf8ToUtf16(dir.file("missing"))));
  EXPECT_FALSE(removePrivateDirectoryTree(u""));

  EXPECT_TRUE(removePrivateDirectoryTree(utf8ToUtf16(tree + "/")));
  EXPECT_FALSE(testing::fileExists(tree));
  EXPECT_TRUE(testing::fileExists(topLink));
  EXPECT_TRUE(testing::fileExists(outside + "/precious"));
}

TEST(RemovePrivateDirectoryTree, LeavesAFolderOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  ScratchDir dir;
  const std::string foreign = dir.file("foreign");
  ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
  testing::writeFile(foreign + "/theirs", "x");
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(removePrivateDirectoryTree(utf8ToUtf16(foreign)));
  EXPECT_TRUE(testing::fileExists(foreign + "/theirs"));
}

// The lock file is never reached through a link.
TEST(FolderClaim, NeverReachesTheLockFileThroughALink) {
  ScratchDir dir;
  ScratchDir other;
  const std::string planted = other.file(utf16ToUtf8(FolderClaim::LOCK_FILE_NAME).c_str());
  ASSERT_EQ(symlink(dir.file("elsewhere").c_str(), planted.c_str()), 0);
  EXPECT_FALSE(FolderClaim::take(utf8ToUtf16(other.path())).valid());
  EXPECT_FALSE(testing::fileExists(dir.file("elsewhere")));
}

// A link to a folder is no folder of the folder it lies in.
TEST(SubfolderNames, LeavesLinksOut) {
  ScratchDir dir;
  ScratchDir other;
  std::filesystem::create_directory(dir.file("real"));
  ASSERT_EQ(symlink(other.path().c_str(), dir.file("link").c_str()), 0);
  EXPECT_EQ(subfolderNames(utf8ToUtf16(dir.path())), std::vector<std::u16string>{u"real"});
}

// A lock file that is a link is never followed to tell whether the folder is held;
// it counts as held.
TEST(FolderClaim, IsHeldIsNeverAskedThroughALink) {
  ScratchDir dir;
  ScratchDir other;
  const std::string planted = other.file(utf16ToUtf8(FolderClaim::LOCK_FILE_NAME).c_str());
  testing::writeFile(dir.file("target"), "x");
  ASSERT_EQ(symlink(dir.file("target").c_str(), planted.c_str()), 0);
  EXPECT_TRUE(FolderClaim::isHeld(utf8ToUtf16(other.path())));
}

// ---- Engine library ------------------------------------------------------------------

TEST(LoadLibrary, NeverSearchesAndNeverGivesTheProgramItself) {
  // A bare name would be searched for on the library path; an empty one would give
  // the main program. Neither is a full path.
  EXPECT_EQ(loadLibrary(u"libc.so.6"), nullptr);
  EXPECT_EQ(loadLibrary(u""), nullptr);
  EXPECT_EQ(loadLibrary(u"/nonexistent/libcef.so"), nullptr);
  ScratchDir dir;
  const std::string notALibrary = dir.file("libcef.so");
  testing::writeFile(notALibrary, "not a library");
  EXPECT_EQ(loadLibrary(utf8ToUtf16(notALibrary)), nullptr);
  // A null handle is not "every loaded object".
  EXPECT_EQ(findSymbol(nullptr, "malloc"), nullptr);
}

TEST(EngineLibraryName, IsTheSharedObject) { EXPECT_EQ(engineLibraryName(), u"libcef.so"); }

// ---- The thread's messages and windows -------------------------------------------

TEST(ParentWindowHandle, IsNoneForWindowlessRendering) { EXPECT_EQ(parentWindowHandle(), 0u); }

}  // namespace
}  // namespace tv::platform
