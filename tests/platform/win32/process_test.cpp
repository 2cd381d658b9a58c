// Processes in Windows terms: handles a child must not get, and the Windows view of
// a process that has ended.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "test_support.h"

namespace tv::platform {
namespace {

using testing::ScratchDir;
using testing::startHelper;

// The host starts the engine's processes and an owner starts the host: no handle
// goes down to them, not even one that is marked inheritable.
TEST(ChildProcess, InheritsNoHandle) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  const std::string helper = tv::testing::buildPath(PLATFORM_HELPER);
  const std::string value = std::to_string(reinterpret_cast<uintptr_t>(event));

  // The helper's check sees a handle that is handed down: started by CreateProcessW
  // with inheritance on, it finds the event open.
  std::wstring commandLine = L"\"" + std::wstring(helper.begin(), helper.end()) +
                             L"\" handle-open " + std::wstring(value.begin(), value.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             nullptr, &startup, &info));
  DWORD inheritedCode = 99;
  WaitForSingleObject(info.hProcess, 10000);
  GetExitCodeProcess(info.hProcess, &inheritedCode);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  ASSERT_EQ(inheritedCode, 0u) << "the check does not see an inherited handle";

  int code = -1;
  ChildProcess child = startHelper({"handle-open", value});
  ASSERT_TRUE(child.wait(10000, &code));
  EXPECT_EQ(code, 1) << "the child got handle " << value;
  CloseHandle(event);
}

// A process object lives on while any handle to it is open, so OpenProcess finds
// an ended child that this process still holds; that counts as gone all the same.
TEST(ProcessWatch, AnEndedProcessStillHeldElsewhereCannotBeWatched) {
  ChildProcess child = startHelper({"exit", "0"});
  ASSERT_TRUE(child.wait(10000, nullptr));
  HANDLE raw = OpenProcess(SYNCHRONIZE, FALSE, child.pid());
  ASSERT_NE(raw, nullptr) << "the system no longer shows the ended process";
  CloseHandle(raw);
  EXPECT_FALSE(ProcessWatch::open(child.pid()).valid());
}

// A child with a group of its own leads it: a console event sent to its process id,
// which names a group only for a group leader, reaches it and ends it.
TEST(ChildProcess, StartsInAGroupOfItsOwnWhenAsked) {
  ChildProcess own =
      ChildProcess::start(utf8ToUtf16(tv::testing::buildPath(PLATFORM_HELPER)),
                          {u"sleep", u"60000"}, {}, {}, ChildProcess::Group::OwnGroup);
  ASSERT_TRUE(own.valid());
  sleepMs(500);  // until its console handlers are in place
  if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, own.pid())) {
    own.kill();
    own.wait(10000, nullptr);
    // Wine 8 sends no console event to another process group.
    GTEST_SKIP() << "this system sent no console event to the group";
  }
  int code = 0;
  ASSERT_TRUE(own.wait(10000, &code)) << "the event did not reach the group's leader";
  EXPECT_EQ(static_cast<uint32_t>(code), 0xC000013Au);  // STATUS_CONTROL_C_EXIT
}

// An owner starts the host without the busy cursor that Windows would otherwise show
// over the owner's windows until the host shows a window, which it never does.
TEST(ChildProcess, StartsWithoutTheBusyCursor) {
  ScratchDir dir;
  EXPECT_EQ(testing::runHelper({"startup-flags", dir.file("flags")}), 0);
  const unsigned long flags = std::stoul(testing::readFile(dir.file("flags")));
  EXPECT_NE(flags & STARTF_FORCEOFFFEEDBACK, 0u) << flags;
}

// Killing a child ends what it started too, as CEF's processes started by a host
// that would not close: they share the child's job.
TEST(ChildProcess, KillEndsTheProcessesItStarted) {
  ScratchDir dir;
  ChildProcess child = startHelper({"spawn-sleeper", dir.file("pid")});
  ASSERT_TRUE(child.valid());
  ASSERT_TRUE(testing::waitForFile(dir.file("pid")));
  const uint32_t grandchild = static_cast<uint32_t>(std::stoul(testing::readFile(dir.file("pid"))));
  HANDLE raw = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, grandchild);
  ASSERT_NE(raw, nullptr);
  ASSERT_EQ(WaitForSingleObject(raw, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  child.kill();
  int code = 0;
  EXPECT_TRUE(child.wait(10000, &code));
  EXPECT_EQ(code, 128 + 9);
  const DWORD ended = WaitForSingleObject(raw, 10000);
  EXPECT_EQ(ended, static_cast<DWORD>(WAIT_OBJECT_0)) << "the child's own process lives on";
  if (ended != WAIT_OBJECT_0) TerminateProcess(raw, 1);
  CloseHandle(raw);
}

// A child and what it started outlive the object that started them, as a host
// outlives an owner that died: the job ends nothing when it is closed.
TEST(ChildProcess, OutlivesItsObject) {
  ScratchDir dir;
  uint32_t pid = 0;
  {
    ChildProcess child = startHelper({"spawn-sleeper", dir.file("pid")});
    ASSERT_TRUE(child.valid());
    pid = child.pid();
    ASSERT_TRUE(testing::waitForFile(dir.file("pid")));
  }
  const uint32_t grandchild = static_cast<uint32_t>(std::stoul(testing::readFile(dir.file("pid"))));
  for (const uint32_t id : {pid, grandchild}) {
    HANDLE raw = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id);
    ASSERT_NE(raw, nullptr) << id;
    // A job that ended its processes on closing would have done so by now.
    EXPECT_EQ(WaitForSingleObject(raw, 500), static_cast<DWORD>(WAIT_TIMEOUT)) << id;
    TerminateProcess(raw, 1);
    CloseHandle(raw);
  }
}

}  // namespace
}  // namespace tv::platform
