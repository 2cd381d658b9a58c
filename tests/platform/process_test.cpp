// Watching another process for its end, and starting processes of our own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>

#include "platform/platform.h"
#include "test_support.h"

namespace tv::platform {
namespace {

using testing::ScratchDir;
using testing::startHelper;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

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
  // Reaped, the process is gone: nothing of that id can be opened.
  EXPECT_FALSE(ProcessWatch::open(child.pid()).valid());
}

TEST(ProcessWatch, AnEndedButUnreapedProcessCountsAsEnded) {
  ChildProcess child = startHelper({"exit", "0"});
  ProcessWatch watch = ProcessWatch::open(child.pid());
  ASSERT_TRUE(watch.valid());
  const uint32_t start = tickCount();
  while (!watch.hasEnded() && tickCount() - start < 10000) sleepMs(1);
  EXPECT_TRUE(watch.hasEnded());
  child.wait(10000, nullptr);
}

TEST(ChildProcess, ReportsTheExitCodeOrTheSignal) {
  struct Case {
    std::vector<std::string> args;
    int expected;
  };
  for (const Case& c : {Case{{"exit", "0"}, 0}, Case{{"exit", "1"}, 1}, Case{{"exit", "23"}, 23},
                        Case{{"exit", "255"}, 255}, Case{{"signal", "15"}, 128 + 15},
                        Case{{"signal", "6"}, 128 + 6}}) {
    ChildProcess child = startHelper(c.args);
    ASSERT_TRUE(child.valid());
    int code = -1;
    ASSERT_TRUE(child.wait(10000, &code));
    EXPECT_EQ(code, c.expected) << c.args[0] << " " << c.args[1];
    // Asking again gives the same answer.
    code = -1;
    EXPECT_TRUE(child.wait(0, &code));
    EXPECT_EQ(code, c.expected);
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

// A child that shares our process group receives what is sent to the group (a
// terminal's Ctrl-C); one with a group of its own leads that group and does not.
// Nothing is sent here: the test runner and its other tests share our group.
TEST(ChildProcess, StartsInOurGroupOrInAGroupOfItsOwn) {
  ChildProcess shared = startHelper({"sleep", "60000"});
  ChildProcess own = ChildProcess::start(utf8ToUtf16(PLATFORM_HELPER), {u"sleep", u"60000"}, {}, {},
                                         ChildProcess::Group::OwnGroup);
  ASSERT_TRUE(shared.valid());
  ASSERT_TRUE(own.valid());
  EXPECT_EQ(getpgid(static_cast<pid_t>(shared.pid())), getpgrp());
  EXPECT_EQ(getpgid(static_cast<pid_t>(own.pid())), static_cast<pid_t>(own.pid()));
  EXPECT_NE(getpgid(static_cast<pid_t>(own.pid())), getpgrp());
  for (ChildProcess* child : {&shared, &own}) {
    child->kill();
    EXPECT_TRUE(child->wait(10000, nullptr));
  }
}

TEST(ChildProcess, PassesArgumentsWorkingDirectoryAndEnvironment) {
  ScratchDir dir;
  const std::string report = dir.file("report");
  ChildProcess child =
      startHelper({"report", report, "two words", "caf\xC3\xA9", "", "--mapping=x"},
                  utf8ToUtf16(dir.path()), {"TV_TEST_VALUE=from the test", "TV_UNUSED=1"});
  ASSERT_TRUE(child.valid());
  int code = -1;
  ASSERT_TRUE(child.wait(10000, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(readFile(report),
            dir.path() + "\nfrom the test\ntwo words\ncaf\xC3\xA9\n\n--mapping=x\n");
}

TEST(ChildProcess, AnOverrideReplacesAnInheritedVariable) {
  ScratchDir dir;
  setenv("TV_TEST_VALUE", "inherited", 1);
  ChildProcess inherited = startHelper({"report", dir.file("a")});
  ChildProcess replaced = startHelper({"report", dir.file("b")}, {}, {"TV_TEST_VALUE=replaced"});
  unsetenv("TV_TEST_VALUE");
  ASSERT_TRUE(inherited.wait(10000, nullptr));
  ASSERT_TRUE(replaced.wait(10000, nullptr));
  EXPECT_NE(readFile(dir.file("a")).find("\ninherited\n"), std::string::npos);
  EXPECT_NE(readFile(dir.file("b")).find("\nreplaced\n"), std::string::npos);
}

// The host starts the engine's processes and an owner starts the host: neither
// should hand its sections, mutexes or process descriptors down.
TEST(ChildProcess, InheritsNoDescriptorOfThePlatformLayer) {
  ScratchDir dir;
  const std::u16string sectionName = testing::uniqueName("inherit-section");
  const std::u16string mutexName = testing::uniqueName("inherit-mutex");
  SharedSection section = SharedSection::create(sectionName, 4096);
  NamedMutex mutex = NamedMutex::openOrCreate(mutexName, true);
  ProcessWatch watch = ProcessWatch::open(currentProcessId());
  ASSERT_TRUE(section.valid() && mutex.valid() && watch.valid());
  ChildProcess child = startHelper({"fds", dir.file("fds")});
  ASSERT_TRUE(child.wait(10000, nullptr));
  const std::string fds = readFile(dir.file("fds"));
  EXPECT_NE(fds.find("/proc/"), std::string::npos) << fds;  // the listing itself
  EXPECT_EQ(fds.find(testing::shmPath(sectionName)), std::string::npos) << fds;
  EXPECT_EQ(fds.find(testing::shmPath(mutexName)), std::string::npos) << fds;
  EXPECT_EQ(fds.find("pidfd"), std::string::npos) << fds;
}

TEST(ChildProcess, AProgramThatCannotStartGivesNoProcess) {
  ScratchDir dir;
  testing::writeFile(dir.file("not-a-program"), "plain text");
  for (const std::string& program :
       {std::string("/nonexistent/tv-host"), std::string("platform_helper"), std::string(""),
        dir.file("not-a-program"), dir.path()}) {
    ChildProcess child = ChildProcess::start(utf8ToUtf16(program), {});
    EXPECT_FALSE(child.valid()) << program;
    EXPECT_EQ(child.pid(), 0u);
    EXPECT_FALSE(child.wait(0, nullptr));
  }
  EXPECT_FALSE(startHelper({"exit", "0"}, utf8ToUtf16(dir.file("missing-folder"))).valid());
}

}  // namespace
}  // namespace tv::platform
