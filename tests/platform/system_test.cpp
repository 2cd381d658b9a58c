// Time, paths, the temporary folder, private folders and library loading: what every
// system must do alike. posix/ and win32/ hold what each does in its own terms.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>

#include "platform/platform.h"
#include "test_support.h"

namespace tv::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// ---- Time and process --------------------------------------------------------------

// A time limit of 10 s is to be met to the millisecond, so the tick moves in steps of
// about a millisecond (GetTickCount's steps are 15.6 ms). A busy machine can only make
// the steps seen larger, never smaller, so the smallest step seen is the clock's.
TEST(TickCount, MovesInMillisecondSteps) {
  uint32_t smallest = UINT32_MAX;
  uint32_t last = tickCount();
  const uint32_t start = last;
  for (int steps = 0; steps < 50 && last - start < 2000;) {
    const uint32_t now = tickCount();
    if (now == last) continue;
    smallest = std::min(smallest, now - last);
    last = now;
    ++steps;
  }
  EXPECT_LE(smallest, 2u);
}

// Each window is read inside the other clock's window, so a pause of this process
// between two readings cannot make the test fail.
TEST(TickCount, KeepsPaceWithTheSteadyClock) {
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  const Clock::time_point outerStart = Clock::now();
  const uint32_t innerStart = tickCount();
  sleepMs(300);
  const uint32_t innerEnd = tickCount();
  const Clock::time_point outerEnd = Clock::now();
  EXPECT_LE(innerEnd - innerStart, ms(outerEnd - outerStart) + 1);

  const uint32_t outerTickStart = tickCount();
  const Clock::time_point innerSteadyStart = Clock::now();
  sleepMs(300);
  const Clock::time_point innerSteadyEnd = Clock::now();
  const uint32_t outerTickEnd = tickCount();
  EXPECT_GE(outerTickEnd - outerTickStart + 1, ms(innerSteadyEnd - innerSteadyStart));
}

TEST(SleepMs, SleepsAtLeastThatLong) {
  for (uint32_t ms : {0u, 1u, 30u, 1001u}) {
    const uint32_t start = tickCount();
    sleepMs(ms);
    const uint32_t elapsed = tickCount() - start;
    EXPECT_GE(elapsed + 1, ms) << ms;  // the tick may turn over just after we read it
    EXPECT_LT(elapsed, ms + 500) << ms;
  }
}

// ---- Paths and arguments -------------------------------------------------------------

TEST(ExecutablePath, IsThisProgramsFile) {
  const fs::path path(utf16ToUtf8(executablePath()));
  EXPECT_TRUE(path.is_absolute()) << path;
  EXPECT_EQ(path.stem(), "platform_tests");
  EXPECT_TRUE(fs::is_regular_file(path)) << path;
  EXPECT_EQ(folderOf(executablePath()), utf8ToUtf16(path.parent_path().string()));
}

TEST(SetCurrentDirectory, ChangesTheDirectoryAndReportsFailure) {
  const fs::path original = fs::current_path();
  ScratchDir dir;
  EXPECT_TRUE(setCurrentDirectory(utf8ToUtf16(dir.path())));
  EXPECT_TRUE(fs::equivalent(fs::current_path(), dir.path()));
  EXPECT_FALSE(setCurrentDirectory(utf8ToUtf16(dir.file("missing"))));
  EXPECT_FALSE(setCurrentDirectory(u""));
  EXPECT_FALSE(setCurrentDirectory(utf8ToUtf16(dir.path()) + std::u16string(1, u'\0') + u"x"));
  EXPECT_TRUE(fs::equivalent(fs::current_path(), dir.path()));
  fs::current_path(original);
}

TEST(UserTempDirectory, IsAnExistingFolderEndingWithASeparator) {
  const std::u16string dir = userTempDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_TRUE(dir.back() == u'/' || dir.back() == u'\\') << utf16ToUtf8(dir);
  EXPECT_TRUE(fs::is_directory(utf16ToUtf8(dir))) << utf16ToUtf8(dir);
}

TEST(MakeUniquePrivateDirectory, MakesANewFolderThatIsUsableAsPrivate) {
  ScratchDir dir;
  const std::u16string prefix = utf8ToUtf16(dir.file("cache-"));
  const std::u16string first = makeUniquePrivateDirectory(prefix);
  const std::u16string second = makeUniquePrivateDirectory(prefix);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  EXPECT_TRUE(first.starts_with(prefix));
  EXPECT_GT(first.size(), prefix.size());
  EXPECT_TRUE(fs::is_directory(utf16ToUtf8(first)));
  EXPECT_TRUE(isUsablePrivateDirectory(first));
  EXPECT_TRUE(makeUniquePrivateDirectory(utf8ToUtf16(dir.file("missing")) + u"/cache-").empty());
}

TEST(IsUsablePrivateDirectory, AcceptsAMissingNameOrOwnFolderAndNothingElse) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string file = dir.file("file");
  testing::writeFile(file, "not a folder");
  ASSERT_TRUE(testing::fileExists(file));
  EXPECT_TRUE(isUsablePrivateDirectory(utf8ToUtf16(dir.file("missing"))));
  EXPECT_TRUE(isUsablePrivateDirectory(utf8ToUtf16(dir.path())));
  EXPECT_TRUE(isUsablePrivateDirectory(utf8ToUtf16(dir.path()) + u"/"));
  EXPECT_FALSE(isUsablePrivateDirectory(utf8ToUtf16(file)));
  EXPECT_FALSE(isUsablePrivateDirectory(utf8ToUtf16(file) + u"/below"));
  EXPECT_FALSE(isUsablePrivateDirectory(u""));
}

TEST(MakePrivateDirectory, MakesOrAcceptsAnOwnFolderAndNothingElse) {
  ScratchDir dir;
  const std::string made = dir.file("made");
  ASSERT_TRUE(makePrivateDirectory(utf8ToUtf16(made)));
  EXPECT_TRUE(fs::is_directory(made));
  EXPECT_TRUE(isUsablePrivateDirectory(utf8ToUtf16(made)));
  EXPECT_TRUE(makePrivateDirectory(utf8ToUtf16(made)));  // already ours
  const std::string file = dir.file("file");
  testing::writeFile(file, "x");
  EXPECT_FALSE(makePrivateDirectory(utf8ToUtf16(file)));
  EXPECT_FALSE(makePrivateDirectory(utf8ToUtf16(file) + u"/below"));
  EXPECT_FALSE(makePrivateDirectory(utf8ToUtf16(dir.file("missing")) + u"/below"));
  EXPECT_FALSE(makePrivateDirectory(u""));
}

TEST(RemovePrivateDirectoryTree, RemovesFoldersAndFilesInsideAndNothingBeside) {
  ScratchDir dir;
  const fs::path tree = fs::path(dir.path()) / "tree";
  fs::create_directories(tree / "a" / "b" / "c");
  testing::writeFile((tree / "top").string(), "x");
  testing::writeFile((tree / "a" / "file").string(), "x");
  testing::writeFile((tree / "a" / "b" / "c" / "deep").string(), "x");
  testing::writeFile((fs::path(dir.path()) / "beside").string(), "keep");
  const fs::path besideTree = fs::path(dir.path()) / "tree-2";
  fs::create_directory(besideTree);

  EXPECT_FALSE(removePrivateDirectoryTree(utf8ToUtf16(dir.file("beside"))));
  EXPECT_FALSE(removePrivateDirectoryTree(utf8ToUtf16(dir.file("missing"))));
  EXPECT_FALSE(removePrivateDirectoryTree(u""));
  EXPECT_TRUE(testing::fileExists(dir.file("beside")));

  EXPECT_TRUE(removePrivateDirectoryTree(utf8ToUtf16(tree.string())));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(fs::is_directory(besideTree));
  EXPECT_EQ(testing::readFile(dir.file("beside")), "keep");
  EXPECT_TRUE(removePrivateDirectoryTree(utf8ToUtf16(besideTree.string()) + u"/"));
  EXPECT_FALSE(fs::exists(besideTree));
}

// The folders in a folder, and nothing else that is there.
TEST(SubfolderNames, ListsTheFoldersInAFolder) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("one"));
  std::filesystem::create_directory(dir.file("two"));
  testing::writeFile(dir.file("a-file"), "x");
  std::vector<std::u16string> names = subfolderNames(utf8ToUtf16(dir.path()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"one", u"two"}));
  EXPECT_TRUE(subfolderNames(utf8ToUtf16(dir.file("missing"))).empty());
}

// One holder at a time, and the claim ends with the holder's process however it ends.
TEST(FolderClaim, OneHolderAtATimeUntilItsProcessEnds) {
  ScratchDir dir;
  const std::u16string folder = utf8ToUtf16(dir.path());
  ChildProcess holder = testing::startHelper({"claim-forever", dir.path(), dir.file("ready")});
  ASSERT_TRUE(testing::waitForFile(dir.file("ready")));
  EXPECT_FALSE(FolderClaim::take(folder).valid());
  holder.kill();
  int code = 0;
  ASSERT_TRUE(holder.wait(10000, &code));

  FolderClaim claim = FolderClaim::take(folder);
  ASSERT_TRUE(claim.valid());
  EXPECT_FALSE(FolderClaim::take(folder).valid());
  EXPECT_EQ(testing::runHelper({"claim-forever", dir.path(), dir.file("ready2")}), 2);
  claim.release();
  EXPECT_FALSE(claim.valid());
  EXPECT_TRUE(FolderClaim::take(folder).valid());
  EXPECT_FALSE(FolderClaim::take(utf8ToUtf16(dir.file("missing"))).valid());
}

// Whether a folder is claimed can be asked without taking the claim or making the
// lock file; a claim of this process counts as well.
TEST(FolderClaim, IsHeldWhileAProcessHoldsIt) {
  ScratchDir dir;
  const std::u16string folder = utf8ToUtf16(dir.path());
  const std::string lockFile = dir.file(utf16ToUtf8(FolderClaim::LOCK_FILE_NAME).c_str());
  EXPECT_FALSE(FolderClaim::isHeld(folder));
  EXPECT_FALSE(testing::fileExists(lockFile)) << "asking made the lock file";

  ChildProcess holder = testing::startHelper({"claim-forever", dir.path(), dir.file("ready")});
  ASSERT_TRUE(testing::waitForFile(dir.file("ready")));
  EXPECT_TRUE(FolderClaim::isHeld(folder));
  EXPECT_FALSE(FolderClaim::take(folder).valid()) << "asking took the claim";
  holder.kill();
  ASSERT_TRUE(holder.wait(10000, nullptr));
  EXPECT_FALSE(FolderClaim::isHeld(folder)) << "the lock file stays, the claim does not";

  FolderClaim own = FolderClaim::take(folder);
  ASSERT_TRUE(own.valid());
  EXPECT_TRUE(FolderClaim::isHeld(folder));
  own.release();
  EXPECT_FALSE(FolderClaim::isHeld(folder));
  // A lock file that is no file cannot be checked, and counts as held.
  ScratchDir odd;
  std::filesystem::create_directory(std::filesystem::path(odd.path()) /
                                    std::filesystem::path(FolderClaim::LOCK_FILE_NAME));
  EXPECT_TRUE(FolderClaim::isHeld(utf8ToUtf16(odd.path())));
}

TEST(FolderClaim, IsRefusedWhenTheLockFileCannotBeMade) {
  ScratchDir dir;
  std::filesystem::create_directory(std::filesystem::path(dir.path()) /
                                    std::filesystem::path(FolderClaim::LOCK_FILE_NAME));
  EXPECT_FALSE(FolderClaim::take(utf8ToUtf16(dir.path())).valid());
}

// ---- Engine library ------------------------------------------------------------------

TEST(LoadLibrary, LoadsByFullPathAndFindsNames) {
  void* library = loadLibrary(utf8ToUtf16(tv::testing::buildPath(TEST_LIBRARY)));
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(loadLibrary(utf8ToUtf16(tv::testing::buildPath(TEST_LIBRARY))), library);
  auto answer = reinterpret_cast<int (*)()>(findSymbol(library, "tvTestLibraryAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(findSymbol(library, "cef_initialize"), nullptr);
  EXPECT_EQ(findSymbol(library, nullptr), nullptr);
}

TEST(LoadLibrary, LoadsNothingButALibraryAtAFullPath) {
  ScratchDir dir;
  EXPECT_EQ(loadLibrary(u""), nullptr);
  // Cut short at the U+0000, the path would name the test library.
  EXPECT_EQ(loadLibrary(utf8ToUtf16(tv::testing::buildPath(TEST_LIBRARY)) +
                        std::u16string(1, u'\0') + u"x"),
            nullptr);
  EXPECT_EQ(
      loadLibrary(utf8ToUtf16(dir.file("missing")) + u"/" + std::u16string(engineLibraryName())),
      nullptr);
  // The engine's own name, where a planted file would be found if the name were
  // searched for.
  EXPECT_EQ(loadLibrary(engineLibraryName()), nullptr);
  const std::string notALibrary = (fs::path(dir.path()) / fs::path(engineLibraryName())).string();
  testing::writeFile(notALibrary, "not a library");
  EXPECT_EQ(loadLibrary(utf8ToUtf16(notALibrary)), nullptr);
  // A null handle is not "every loaded object".
  EXPECT_EQ(findSymbol(nullptr, "malloc"), nullptr);
}

// ---- The thread's messages and windows -------------------------------------------

TEST(PumpThreadMessages, ReturnsWhenTheQueueIsEmpty) {
  const uint32_t start = tickCount();
  for (int i = 0; i < 1000; ++i) pumpThreadMessages();
  EXPECT_LT(tickCount() - start, 1000u);
}

}  // namespace
}  // namespace tv::platform
