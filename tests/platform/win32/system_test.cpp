// Time, paths, arguments, the temporary folder, private folders, library loading and
// the thread's messages in Windows terms.
#include <gtest/gtest.h>
#include <windows.h>
// After <windows.h>, which they build on.
#include <aclapi.h>
#include <sddl.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#include <thread>

#include "platform/platform.h"
#include "platform/win32/objects.h"
#include "test_environment.h"
#include "test_support.h"

namespace tv::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using tv::testing::EnvironmentGuard;

std::wstring wide(const std::string& utf8) {
  const std::u16string units = utf8ToUtf16(utf8);
  return std::wstring(units.begin(), units.end());
}

// ---- Time and process --------------------------------------------------------------

TEST(TickCount, IsThePerformanceCounterInMillisecondsCutTo32Bits) {
  LARGE_INTEGER frequency, before, after;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&before);
  const uint32_t tick = tickCount();
  QueryPerformanceCounter(&after);
  auto ms = [&](const LARGE_INTEGER& t) {
    return static_cast<uint32_t>(static_cast<uint64_t>(t.QuadPart) * 1000 /
                                 static_cast<uint64_t>(frequency.QuadPart));
  };
  // Compared modulo 2^32, so the test holds across the wrap too.
  EXPECT_LE(uint32_t(tick - ms(before)), uint32_t(ms(after) - ms(before)));
}

// The wait behind sleepMs and the mutex's bound: it answers as WaitForSingleObject
// does, an object that is already signalled or becomes so ends it at once, and the
// object wins when both it and the time are due.
TEST(WaitPrecisely, AnswersAsWaitForSingleObjectDoes) {
  HANDLE set = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE unset = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(set, nullptr);
  ASSERT_NE(unset, nullptr);
  const uint32_t start = tickCount();
  EXPECT_EQ(win32::waitPrecisely(set, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_LT(tickCount() - start, 30000u) << "a signalled object waited for its time";
  EXPECT_EQ(win32::waitPrecisely(set, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(win32::waitPrecisely(unset, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(win32::waitPrecisely(unset, 20), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(win32::waitPrecisely(nullptr, 3), static_cast<DWORD>(WAIT_TIMEOUT));

  std::thread setter([&] {
    Sleep(50);
    SetEvent(unset);
  });
  EXPECT_EQ(win32::waitPrecisely(unset, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
  setter.join();

  // A mutex whose holding thread ended: abandoned, and then owned by this thread.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  ASSERT_NE(mutex, nullptr);
  std::thread([&] { WaitForSingleObject(mutex, INFINITE); }).join();
  EXPECT_EQ(win32::waitPrecisely(mutex, 1000), static_cast<DWORD>(WAIT_ABANDONED));
  EXPECT_TRUE(ReleaseMutex(mutex));
  for (HANDLE h : {set, unset, mutex}) CloseHandle(h);
}

// Waits end no sooner than asked, on every thread (each has a timer of its own).
TEST(WaitPrecisely, EndsNoSoonerThanItsTime) {
  auto measure = [](uint32_t ms) {
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&before);
    win32::waitPrecisely(nullptr, ms);
    QueryPerformanceCounter(&after);
    return (after.QuadPart - before.QuadPart) * 1000.0 / frequency.QuadPart;
  };
  for (const uint32_t ms : {1u, 2u, 5u, 10u}) {
    // The system's timer and the performance counter may disagree by a fraction of a
    // millisecond.
    EXPECT_GE(measure(ms), ms - 0.5) << ms;
    double other = 0;
    std::thread([&] { other = measure(ms); }).join();
    EXPECT_GE(other, ms - 0.5) << ms;
  }
}

TEST(CurrentProcessId, IsGetCurrentProcessId) {
  EXPECT_EQ(currentProcessId(), uint32_t(GetCurrentProcessId()));
}

// ---- Paths and arguments -------------------------------------------------------------

TEST(ExecutablePath, IsThisTestProgram) {
  const std::string path = utf16ToUtf8(executablePath());
  ASSERT_GE(path.size(), 3u);
  EXPECT_EQ(path.substr(1, 2), ":\\") << path;
  EXPECT_TRUE(path.ends_with("\\platform_tests.exe")) << path;
}

// GetModuleFileNameW cuts a path short at the buffer it is given; a path longer than
// MAX_PATH comes back whole all the same.
TEST(ExecutablePath, HasNoLimitOfMaxPath) {
  ScratchDir dir;
  fs::path deep = dir.path();
  while (deep.native().size() <= MAX_PATH + 20) deep /= std::string(40, 'd');
  fs::create_directories(deep);
  const fs::path program = deep / "platform_helper.exe";
  fs::copy_file(tv::testing::buildPath(PLATFORM_HELPER), program);
  const std::string report = dir.file("exe-path");
  // Whether the system itself starts a program from such a path, asked of it directly so
  // that a fault of ChildProcess can never pass for a system that cannot.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION probe{};
  std::wstring probeLine = L"\"" + program.wstring() + L"\" exit 0";
  if (!CreateProcessW(program.wstring().c_str(), probeLine.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &startup, &probe)) {
    // Wine 8 starts no program from such a path, not even with a "\\?\" prefix.
    GTEST_SKIP() << "this system starts no program from a path of " << program.native().size()
                 << " units";
  }
  WaitForSingleObject(probe.hProcess, 30000);
  CloseHandle(probe.hThread);
  CloseHandle(probe.hProcess);
  ChildProcess child = ChildProcess::start(program.u16string(), {u"exe-path", utf8ToUtf16(report)});
  ASSERT_TRUE(child.valid()) << "the system starts it, ChildProcess did not";
  int code = -1;
  ASSERT_TRUE(child.wait(30000, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(testing::readFile(report), program.string());
}

// The arguments arrive as UTF-16 units, each one as it was given: quotes, spaces,
// backslashes, empty arguments and a lone surrogate (which has no UTF-8 form).
TEST(CommandLineArguments, ComeBackUnitForUnit) {
  ScratchDir dir;
  const std::string report = dir.file("args");
  const std::vector<std::u16string> args = {
      u"args",
      utf8ToUtf16(report),
      u"two words",
      u"",
      u"say \"hi\"",
      u"C:\\dir\\",
      u"a\\\\\"b",
      u"\tx\t",
      u"caf\u00E9",
      u"--mapping=tv" + std::u16string(1, char16_t(0xD800)) + u"x",
      std::u16string(1, char16_t(0xDFFF))};
  ChildProcess child =
      ChildProcess::start(utf8ToUtf16(tv::testing::buildPath(PLATFORM_HELPER)), args);
  ASSERT_TRUE(child.valid());
  int code = -1;
  ASSERT_TRUE(child.wait(30000, &code));
  ASSERT_EQ(code, 0);
  std::vector<std::u16string> got;
  std::istringstream lines(testing::readFile(report));
  for (std::string line; std::getline(lines, line);) {
    std::u16string arg;
    std::istringstream units(line);
    for (std::string unit; units >> unit;) arg.push_back(char16_t(std::stoul(unit, nullptr, 16)));
    got.push_back(arg);
  }
  ASSERT_EQ(got.size(), args.size() + 1);
  EXPECT_EQ(got[0], utf8ToUtf16(tv::testing::buildPath(PLATFORM_HELPER)));
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(got[i + 1], args[i]) << i;
}

// GetTempPathW's order: TMP, then TEMP, then the user's profile folder.
TEST(UserTempDirectory, FollowsTmpThenTemp) {
  EnvironmentGuard guard({"TMP", "TEMP"});
  tv::testing::setEnvironmentVariable("TMP", "C:\\tv-tmp");
  tv::testing::setEnvironmentVariable("TEMP", "C:\\tv-temp\\");
  EXPECT_EQ(userTempDirectory(), u"C:\\tv-tmp\\");
  tv::testing::setEnvironmentVariable("TMP", std::nullopt);
  EXPECT_EQ(userTempDirectory(), u"C:\\tv-temp\\");
}

// The user and SYSTEM (which every process of this user's session relies on) may be
// granted access to a private folder; nobody else, the Everyone of the temporary
// folder above it included.
TEST(MakeUniquePrivateDirectory, IsOwnedByThisUserAndGrantsNobodyElse) {
  ScratchDir dir;
  const std::u16string made = makeUniquePrivateDirectory(utf8ToUtf16(dir.file("cache-")));
  ASSERT_FALSE(made.empty());
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(std::wstring(made.begin(), made.end()).c_str(), SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                  nullptr, &dacl, nullptr, &descriptor),
            ERROR_SUCCESS);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  BYTE userBytes[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, userBytes, sizeof userBytes, &size));
  CloseHandle(token);
  PSID user = reinterpret_cast<TOKEN_USER*>(userBytes)->User.Sid;
  BYTE systemBytes[SECURITY_MAX_SID_SIZE];
  DWORD systemSize = sizeof systemBytes;
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, systemBytes, &systemSize));

  EXPECT_TRUE(EqualSid(owner, user));
  ASSERT_NE(dacl, nullptr) << "no DACL grants everybody everything";
  bool userGranted = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
    if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    userGranted = userGranted || EqualSid(sid, user);
    LPWSTR text = nullptr;
    ConvertSidToStringSidW(sid, &text);
    EXPECT_TRUE(EqualSid(sid, user) || EqualSid(sid, systemBytes))
        << "granted to " << (text ? utf16ToUtf8(std::u16string(text, text + wcslen(text))) : "?");
    LocalFree(text);
  }
  EXPECT_TRUE(userGranted);
  LocalFree(descriptor);
}

TEST(IsUsablePrivateDirectory, RefusesALinkToOwnFolder) {
  ScratchDir dir;
  const std::string own = dir.file("own");
  ASSERT_TRUE(CreateDirectoryW(wide(own).c_str(), nullptr));
  const std::string link = dir.file("link");
  // Wine 8 reports success and leaves a link that the system itself cannot open.
  if (!CreateSymbolicLinkW(wide(link).c_str(), wide(own).c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) ||
      GetFileAttributesW(wide(link).c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "this system made no working symbolic link";
  }
  EXPECT_TRUE(isUsablePrivateDirectory(utf8ToUtf16(own)));
  EXPECT_FALSE(isUsablePrivateDirectory(utf8ToUtf16(link)));
  EXPECT_FALSE(isUsablePrivateDirectory(utf8ToUtf16(link) + u"\\"));
}

TEST(IsUsablePrivateDirectory, RefusesAFolderOfAnotherOwner) {
  ScratchDir dir;
  const std::string foreign = dir.file("foreign");
  ASSERT_TRUE(CreateDirectoryW(wide(foreign).c_str(), nullptr));
  ASSERT_TRUE(isUsablePrivateDirectory(utf8ToUtf16(foreign)));
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinUsersSid, nullptr, sid, &size));
  std::wstring path = wide(foreign);
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Wine 8 reports success and keeps the owner it derives from the Unix file.
  if (SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sid, nullptr,
                            nullptr, nullptr) != ERROR_SUCCESS ||
      GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS ||
      !EqualSid(owner, sid)) {
    LocalFree(descriptor);
    GTEST_SKIP() << "this system gave the folder no other owner";
  }
  LocalFree(descriptor);
  EXPECT_FALSE(isUsablePrivateDirectory(utf8ToUtf16(foreign)));
}

TEST(FolderOf, EitherSlashSeparates) {
  const struct {
    std::u16string_view path, folder;
  } cases[] = {
      {u"C:\\opt\\tv\\tv-host.exe", u"C:\\opt\\tv"},
      {u"C:/opt/tv/tv-host.exe", u"C:/opt/tv"},
      {u"C:\\opt/tv\\tv-host.exe", u"C:\\opt/tv"},
      {u"C:\\opt\\tv/tv-host.exe", u"C:\\opt\\tv"},
      {u"C:\\tv-host.exe", u"C:\\"},  // the root keeps its separator
      {u"\\tv-host.exe", u"\\"},
      {u"\\\\server\\share\\tv-host.exe", u"\\\\server\\share"},
      {u"tv-host.exe", u""},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(folderOf(c.path), c.folder) << utf16ToUtf8(c.path);
  EXPECT_EQ(joinPath(u"C:\\opt\\tv", u"libcef.dll"), u"C:\\opt\\tv\\libcef.dll");
  EXPECT_EQ(joinPath(u"C:\\opt\\tv\\", u"libcef.dll"), u"C:\\opt\\tv\\libcef.dll");
  EXPECT_EQ(joinPath(u"C:/opt/tv/", u"libcef.dll"), u"C:/opt/tv/libcef.dll");
  EXPECT_EQ(joinPath(u"C:\\", u"libcef.dll"), u"C:\\libcef.dll");
}

TEST(MakePrivateDirectory, MakesAFolderOfThisUserOnly) {
  ScratchDir dir;
  const std::string made = dir.file("made");
  ASSERT_TRUE(makePrivateDirectory(utf8ToUtf16(made)));
  EXPECT_TRUE(tv::testing::isFolderOfThisUserOnly(made));
}

// Read-only files and folders are the owner's to remove.
TEST(RemovePrivateDirectoryTree, RemovesReadOnlyFilesAndFolders) {
  ScratchDir dir;
  const fs::path tree = fs::path(dir.path()) / "tree";
  fs::create_directories(tree / "sub");
  testing::writeFile((tree / "sub" / "read-only").string(), "x");
  ASSERT_TRUE(
      SetFileAttributesW((tree / "sub" / "read-only").wstring().c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(SetFileAttributesW((tree / "sub").wstring().c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(removePrivateDirectoryTree(utf8ToUtf16(tree.string())));
  EXPECT_FALSE(fs::exists(tree));
}

// A file held open without shared deletion (as a sub-process of CEF or a virus
// scanner holds one for a while) does not stop the removal: it is tried again until
// the holder lets go. The holder lets go only once the first pass has run, which the
// removal of the file beside it shows; the retry period is long enough that no
// machine's load can end it first.
TEST(RemovePrivateDirectoryTree, WaitsForAFileHeldOpenByAnotherToBeLetGo) {
  ScratchDir dir;
  const fs::path tree = fs::path(dir.path()) / "tree";
  fs::create_directories(tree / "sub");
  testing::writeFile((tree / "sub" / "held").string(), "x");
  testing::writeFile((tree / "free").string(), "x");
  HANDLE held = CreateFileW((tree / "sub" / "held").wstring().c_str(), GENERIC_READ,
                            FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  bool removed = false;
  std::thread remover(
      [&] { removed = removePrivateDirectoryTree(utf8ToUtf16(tree.string()), 600000); });
  bool firstPassRan = false;
  for (const uint32_t start = tickCount(); !firstPassRan && tickCount() - start < 60000;) {
    firstPassRan = !fs::exists(tree / "free");
    if (!firstPassRan) sleepMs(5);
  }
  EXPECT_TRUE(fs::exists(tree / "sub" / "held")) << "a file held open was deleted";
  CloseHandle(held);
  remover.join();
  ASSERT_TRUE(firstPassRan);
  EXPECT_TRUE(removed);
  EXPECT_FALSE(fs::exists(tree));

  // Held for good, the removal gives up after its retry period and says so.
  fs::create_directories(tree);
  testing::writeFile((tree / "kept").string(), "x");
  held = CreateFileW((tree / "kept").wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                     OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(removePrivateDirectoryTree(utf8ToUtf16(tree.string()), 300));
  EXPECT_TRUE(fs::exists(tree / "kept"));
  CloseHandle(held);
  EXPECT_TRUE(removePrivateDirectoryTree(utf8ToUtf16(tree.string())));
}

// ---- Engine library ------------------------------------------------------------------

TEST(LoadLibrary, NeverSearches) {
  // Each would be found by LoadLibraryW's search: in the system folder, relative to
  // the working directory, or relative to a drive's working directory.
  EXPECT_NE(GetModuleHandleW(L"kernel32.dll"), nullptr);
  EXPECT_EQ(loadLibrary(u"kernel32.dll"), nullptr);
  EXPECT_EQ(loadLibrary(u"system32\\kernel32.dll"), nullptr);
  EXPECT_EQ(loadLibrary(u"C:kernel32.dll"), nullptr);
  EXPECT_EQ(loadLibrary(u"\\windows\\system32\\kernel32.dll"), nullptr);
  EXPECT_NE(loadLibrary(u"C:\\windows\\system32\\kernel32.dll"), nullptr);
}

TEST(EngineLibraryName, IsTheDll) { EXPECT_EQ(engineLibraryName(), u"libcef.dll"); }

// ---- The thread's messages and windows -------------------------------------------

int dispatched = 0;

LRESULT CALLBACK countingWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_APP) ++dispatched;
  return DefWindowProcW(window, message, w, l);
}

TEST(PumpThreadMessages, DispatchesEverythingQueuedAndEmptiesTheQueue) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = countingWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"tv-platform-test";
  ASSERT_NE(RegisterClassW(&windowClass), 0);
  HWND window = CreateWindowExW(0, L"tv-platform-test", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  dispatched = 0;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(PostMessageW(window, WM_APP, 0, 0));
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP + 1, 0, 0));
  pumpThreadMessages();
  EXPECT_EQ(dispatched, 3);
  MSG left;
  EXPECT_FALSE(PeekMessageW(&left, nullptr, 0, 0, PM_NOREMOVE));
  DestroyWindow(window);
  UnregisterClassW(L"tv-platform-test", GetModuleHandleW(nullptr));
}

TEST(ParentWindowHandle, IsTheDesktopWindow) {
  EXPECT_NE(parentWindowHandle(), 0u);
  EXPECT_EQ(parentWindowHandle(), reinterpret_cast<uintptr_t>(GetDesktopWindow()));
}

}  // namespace
}  // namespace tv::platform
