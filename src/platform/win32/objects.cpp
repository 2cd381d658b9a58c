#include "platform/win32/objects.h"

#include <string>

#include "platform/platform.h"

namespace tv::platform {

// A backslash separates the kernel's namespaces: after "Local\" (this session's
// objects, where a name without a prefix lands too) or "Global\" (every session's) it
// is how a name chooses one; anywhere else it names a folder of the kernel's that
// does not exist, and the object can be neither created nor opened.
std::string objectNameProblem(std::u16string_view name) {
  if (name.empty()) return "is empty";
  if (name.find(u'\0') != std::u16string_view::npos) return "holds a NUL character";
  if (name.size() > MAX_PATH) return "is longer than " + std::to_string(MAX_PATH) + " UTF-16 units";
  std::u16string_view rest = name;
  for (const std::u16string_view prefix : {u"Local\\", u"Global\\"}) {
    if (rest.starts_with(prefix)) {
      rest.remove_prefix(prefix.size());
      break;
    }
  }
  if (rest.empty()) return "is empty after its namespace";
  if (rest.find(u'\\') != std::u16string_view::npos) {
    return "holds a \"\\\" other than after \"Local\" or \"Global\"";
  }
  return {};
}

namespace {
thread_local DWORD lastCreationError = ERROR_SUCCESS;
}  // namespace

std::string creationFailureReason(std::u16string_view name) {
  return win32::creationFailureText(lastCreationError, name);
}

}  // namespace tv::platform

namespace tv::platform::win32 {

void noteCreationError(DWORD error) { lastCreationError = error; }

// Creating an object in the global namespace takes SeCreateGlobalPrivilege, which
// services, administrators and programs in session 0 have and a program that a user
// starts in their own session does not: there the system answers "access denied".
std::string creationFailureText(DWORD error, std::u16string_view name) {
  if (error != ERROR_ACCESS_DENIED) return {};
  if (name.starts_with(u"Global\\")) {
    return "Creating a \"Global\\\" object needs the SeCreateGlobalPrivilege privilege, which a "
           "program in a user's own session lacks; use a \"Local\\\" name.";
  }
  return "Access was denied: another user's object may hold the name.";
}

// wchar_t is 16 bits on Windows; the units are copied one by one, values unchanged.
std::wstring toWide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

std::u16string fromWide(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }

std::optional<std::wstring> kernelObjectName(std::u16string_view name) {
  if (!objectNameProblem(name).empty()) return std::nullopt;
  return toWide(name);
}

// Windows ends a Sleep and the timeout of a wait at a tick of the system's clock,
// every 15.6 ms unless some process asked for finer ticks: Sleep(5) lasts 15.6 or
// 31.2 ms, and the 10 ms bound on the frame mutex one or two ticks (Wine's 5.16 ms for
// Sleep(5) hides this). Of the two ways Microsoft documents around it, this takes the
// high-resolution waitable timer (CreateWaitableTimerExW with
// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, Windows 10 1803 and later) over
// timeBeginPeriod(1):
// - timeBeginPeriod raises the tick rate for the whole process for as long as it
//   lasts, which its documentation warns costs power and keeps the processor from
//   its power-saving states; and since Windows 11 the system no longer guarantees the
//   finer ticks to a process that owns windows none of which the user can see, which
//   is what the host is once CEF has made its hidden windows;
// - the timer is precise for the one wait that uses it, only while it waits, whatever
//   the process shows, and it needs nothing beyond kernel32, so tv-host.exe still
//   imports only the DLLs it did.
// Each thread gets a timer of its own the first time it waits, for the thread's life.
// Where the system has no such timer, the wait is an ordinary one, tick for tick.
namespace {

// Newer than the headers of Debian 12's mingw-w64; the value is Windows SDK's.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

HANDLE threadTimer() {
  thread_local const UniqueHandle timer(CreateWaitableTimerExW(
      nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS));
  return timer.valid() ? timer.get() : nullptr;
}

}  // namespace

DWORD waitPrecisely(HANDLE object, uint32_t timeoutMs) {
  if (timeoutMs == 0 || timeoutMs == INFINITE) {
    if (object != nullptr) return WaitForSingleObject(object, timeoutMs);
    Sleep(timeoutMs);
    return WAIT_TIMEOUT;
  }
  HANDLE timer = threadTimer();
  LARGE_INTEGER due;
  // Relative, in units of 100 ns.
  due.QuadPart = -static_cast<LONGLONG>(timeoutMs) * 10000;
  if (timer == nullptr || !SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
    if (object != nullptr) return WaitForSingleObject(object, timeoutMs);
    Sleep(timeoutMs);
    return WAIT_TIMEOUT;
  }
  if (object == nullptr) {
    WaitForSingleObject(timer, INFINITE);
    return WAIT_TIMEOUT;
  }
  // The object comes first, so that when both are signalled the object wins.
  const HANDLE handles[2] = {object, timer};
  const DWORD result = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  if (result == WAIT_OBJECT_0 + 1) return WAIT_TIMEOUT;
  if (result != WAIT_TIMEOUT) CancelWaitableTimer(timer);
  return result;
}

bool isAbsolutePath(std::u16string_view path) {
  auto separator = [](char16_t c) { return c == u'\\' || c == u'/'; };
  if (path.size() >= 3 && path[1] == u':' && separator(path[2])) {
    const char16_t drive = path[0];
    return (drive >= u'A' && drive <= u'Z') || (drive >= u'a' && drive <= u'z');
  }
  return path.size() >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2]);
}

}  // namespace tv::platform::win32
