// Watching another process for its end, and starting processes of our own: what
// every system does alike. posix/ and win32/ hold what each does in its own terms.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "platform/platform.h"
#include "test_environment.h"
#include "test_support.h"

namespace tv::platform {
namespace {

using testing::readFile;
using testing::ScratchDir;
using testing::startHelper;

TEST(ProcessWatch, CannotWatchWhatIsNotAProcess) {
  for (uint32_t pid : {0u, uint32_t(INT_MAX), uint32_t(INT_MAX) + 1, 0xFFFFFFFFu}) {
    ProcessWatch watch = ProcessWatch::open(pid);
    EXPECT_FALSE(watch.valid()) << pid;
    EXPECT_FALSE(watch.hasEnded()) << pid;
  }
}

TEST(ProcessWatch, OurOwnProcessHasNotEnded) {
  ProcessWatch watch = ProcessWatch::open(currentProcessId());
  ASSERT_TRUE(watch.valid());
  EXPECT_FALSE(watch.hasEnded());
}

TEST(ProcessWatch, SeesAProcessEndAndCannotOpenOneThatIsGone) {
  ChildProcess child = startHelper({"sleep", "300"});
  ASSERT_TRUE(child.valid());
  ProcessWatch watch = ProcessWatch::open(child.pid());
  ASSERT_TRUE(watch.valid());
  EXPECT_FALSE(watch.hasEnded());
  int code = -1;
  ASSERT_TRUE(child.wait(10000, &code));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(watch.hasEnded());
  // Ended, the process is gone: nothing of that id can be opened, although this
  // process still holds what it started it with.
  EXPECT_FALSE(ProcessWatch::open(child.pid()).valid());
}

TEST(ProcessWatch, AnEndedButUnreapedProcessCountsAsEnded) {
  // The child must still run when the watch is opened (an ended one cannot be opened),
  // so it sleeps until it is killed, which does not reap it.
  ChildProcess child = startHelper({"sleep", "300"});
  ASSERT_TRUE(child.valid());
  ProcessWatch watch = ProcessWatch::open(child.pid());
  ASSERT_TRUE(watch.valid());
  EXPECT_FALSE(watch.hasEnded());
  child.kill();
  const uint32_t start = tickCount();
  while (!watch.hasEnded() && tickCount() - start < 10000) sleepMs(1);
  EXPECT_TRUE(watch.hasEnded());
  // Not reaped yet, its id still names it (a zombie on POSIX, a process object kept
  // by our handle on Windows); it is gone all the same and cannot be watched anew.
  EXPECT_FALSE(ProcessWatch::open(child.pid()).valid());
  child.wait(10000, nullptr);
}

// Whether a process has ended, asked once, for the sweep of what ended owners left:
// ended means gone or not yet reaped, and a running process never counts as ended.
TEST(ProcessHasEnded, OnlyForProcessesThatAreGoneOrEnded) {
  EXPECT_FALSE(processHasEnded(currentProcessId()));
  EXPECT_TRUE(processHasEnded(0));

  ChildProcess running = startHelper({"sleep", "300000"});
  ASSERT_TRUE(running.valid());
  EXPECT_FALSE(processHasEnded(running.pid()));
  running.kill();
  ASSERT_TRUE(running.wait(10000, nullptr));
  EXPECT_TRUE(processHasEnded(running.pid())) << "reaped";

  ChildProcess unreaped = startHelper({"exit", "0"});
  ASSERT_TRUE(unreaped.valid());
  const uint32_t start = tickCount();
  while (!processHasEnded(unreaped.pid()) && tickCount() - start < 10000) sleepMs(1);
  EXPECT_TRUE(processHasEnded(unreaped.pid())) << "ended, not yet reaped";
  unreaped.wait(10000, nullptr);
}

// Why a file cannot be started, before anything tries.
TEST(ProgramProblem, SaysWhyAFileCannotBeStarted) {
  ScratchDir dir;
  EXPECT_EQ(programProblem(utf8ToUtf16(tv::testing::buildPath(PLATFORM_HELPER))), "");
  EXPECT_EQ(programProblem(utf8ToUtf16(dir.file("missing"))), "does not exist");
  EXPECT_EQ(programProblem(utf8ToUtf16(dir.file("missing") + "/below")), "does not exist");
  EXPECT_EQ(programProblem(utf8ToUtf16(dir.path())), "is a folder");
}

TEST(ChildProcess, ReportsTheExitCode) {
  for (int expected : {0, 1, 23, 28, 255}) {
    ChildProcess child = startHelper({"exit", std::to_string(expected)});
    ASSERT_TRUE(child.valid());
    int code = -1;
    ASSERT_TRUE(child.wait(10000, &code));
    EXPECT_EQ(code, expected);
    // Asking again gives the same answer.
    code = -1;
    EXPECT_TRUE(child.wait(0, &code));
    EXPECT_EQ(code, expected);
  }
}

TEST(ChildProcess, WaitIsBoundedAndKillEndsIt) {
  ChildProcess child = startHelper({"sleep", "60000"});
  ASSERT_TRUE(child.valid());
  EXPECT_GT(child.pid(), 0u);
  uint32_t start = tickCount();
  EXPECT_FALSE(child.wait(0, nullptr));
  EXPECT_FALSE(child.wait(50, nullptr));
  EXPECT_GE(tickCount() - start, 50u);
  child.kill();
  int code = -1;
  start = tickCount();
  ASSERT_TRUE(child.wait(10000, &code));
  EXPECT_EQ(code, 128 + 9);
  EXPECT_LT(tickCount() - start, 5000u);
  child.kill();  // after its end: nothing happens
}

// A child that ends in time gives its code; one that does not is killed and reaped.
TEST(ChildProcess, WaitOrKillLeavesNoChildBehind) {
  ChildProcess quick = startHelper({"exit", "7"});
  int code = -1;
  ASSERT_TRUE(quick.waitOrKill(10000, &code));
  EXPECT_EQ(code, 7);

  ChildProcess slow = startHelper({"sleep", "60000"});
  ASSERT_TRUE(slow.valid());
  const uint32_t pid = slow.pid();
  code = -1;
  EXPECT_FALSE(slow.waitOrKill(50, &code));
  EXPECT_FALSE(ProcessWatch::open(pid).valid()) << "the child still runs";
  code = -1;
  EXPECT_TRUE(slow.wait(0, &code));
  EXPECT_EQ(code, 128 + 9);
}

TEST(ChildProcess, PassesArgumentsWorkingDirectoryAndEnvironment) {
  ScratchDir dir;
  const std::string report = dir.file("report");
  ChildProcess child =
      startHelper({"report", report, "two words", "caf\xC3\xA9", "", "--mapping=x", "a\\\"b\\"},
                  utf8ToUtf16(dir.path()), {"TV_TEST_VALUE=from the test", "TV_UNUSED=1"});
  ASSERT_TRUE(child.valid());
  int code = -1;
  ASSERT_TRUE(child.wait(10000, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(readFile(report),
            dir.path() + "\nfrom the test\ntwo words\ncaf\xC3\xA9\n\n--mapping=x\na\\\"b\\\n");
}

TEST(ChildProcess, AnOverrideReplacesAnInheritedVariable) {
  ScratchDir dir;
  tv::testing::setEnvironmentVariable("TV_TEST_VALUE", "inherited");
  ChildProcess inherited = startHelper({"report", dir.file("a")});
  ChildProcess replaced = startHelper({"report", dir.file("b")}, {}, {"TV_TEST_VALUE=replaced"});
  // Of two overrides of one name, the later wins.
  ChildProcess twice = startHelper({"report", dir.file("c")}, {},
                                   {"TV_TEST_VALUE=first", "TV_UNUSED=1", "TV_TEST_VALUE=second"});
  tv::testing::setEnvironmentVariable("TV_TEST_VALUE", std::nullopt);
  ASSERT_TRUE(inherited.wait(10000, nullptr));
  ASSERT_TRUE(replaced.wait(10000, nullptr));
  ASSERT_TRUE(twice.wait(10000, nullptr));
  EXPECT_NE(readFile(dir.file("a")).find("\ninherited\n"), std::string::npos);
  EXPECT_NE(readFile(dir.file("b")).find("\nreplaced\n"), std::string::npos);
  EXPECT_NE(readFile(dir.file("c")).find("\nsecond\n"), std::string::npos);
}

TEST(ChildProcess, AProgramThatCannotStartGivesNoProcess) {
  ScratchDir dir;
  testing::writeFile(dir.file("not-a-program"), "plain text");
  const std::string helperName =
      std::filesystem::path(tv::testing::buildPath(PLATFORM_HELPER)).filename().string();
  for (const std::string& program :
       {std::string("/nonexistent/tv-host"), dir.file("no-such-program"), helperName,
        std::string(""), dir.file("not-a-program"), dir.path()}) {
    ChildProcess child = ChildProcess::start(utf8ToUtf16(program), {});
    EXPECT_FALSE(child.valid()) << program;
    EXPECT_EQ(child.pid(), 0u);
    EXPECT_FALSE(child.wait(0, nullptr));
  }
  EXPECT_FALSE(startHelper({"exit", "0"}, utf8ToUtf16(dir.file("missing-folder"))).valid());
}

}  // namespace
}  // namespace tv::platform
