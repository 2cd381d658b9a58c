// Processes in POSIX terms: ends by a signal, and descriptors a child must not get.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/platform.h"
#include "shm_paths.h"
#include "test_support.h"

namespace tv::platform {
namespace {

using testing::readFile;
using testing::ScratchDir;
using testing::startHelper;

// A file without the execute permission is named as such; a link to a program is a
// program.
TEST(ProgramProblem, NamesAFileThatIsNotExecutable) {
  ScratchDir dir;
  testing::writeFile(dir.file("plain"), "#!/bin/sh\n");
  EXPECT_EQ(programProblem(utf8ToUtf16(dir.file("plain"))),
            "is not executable (no execute permission)");
  ASSERT_EQ(symlink(PLATFORM_HELPER, dir.file("link").c_str()), 0);
  EXPECT_EQ(programProblem(utf8ToUtf16(dir.file("link"))), "");
  EXPECT_EQ(programProblem(u"/dev/null"), "is not a regular file");
}

TEST(ChildProcess, ReportsTheSignalThatEndedIt) {
  for (int signal : {15, 6}) {
    ChildProcess child = startHelper({"signal", std::to_string(signal)});
    ASSERT_TRUE(child.valid());
    int code = -1;
    ASSERT_TRUE(child.wait(10000, &code));
    EXPECT_EQ(code, 128 + signal);
    code = -1;
    EXPECT_TRUE(child.wait(0, &code));
    EXPECT_EQ(code, 128 + signal);
  }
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

}  // namespace
}  // namespace tv::platform
