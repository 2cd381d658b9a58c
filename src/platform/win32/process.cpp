// Other processes on Windows: watching one for its end, and starting one of our own.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/objects.h"

namespace tv::platform {

using win32::toWide;
using win32::UniqueHandle;

namespace {

// What a killed process reports as its exit code: 128 + 9, as a shell reports a
// process that SIGKILL ended, so that callers tell a killed process alike on every
// system.
constexpr UINT KILLED_EXIT_CODE = 128 + 9;

bool hasSignalled(HANDLE handle) { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }

}  // namespace

// ---- Requests to end -------------------------------------------------------------

// A GUI-subsystem program without a console or a window gets no console control events
// and no WM_CLOSE or WM_QUERYENDSESSION: Windows ends it with TerminateProcess, and its
// named objects go with their last handles.
void catchEndRequests() {}

std::string_view endRequest() { return {}; }

// ---- ProcessWatch ------------------------------------------------------------------

struct ProcessWatch::Impl {
  UniqueHandle process;
};

ProcessWatch::ProcessWatch() = default;
ProcessWatch::~ProcessWatch() = default;
ProcessWatch::ProcessWatch(ProcessWatch&&) noexcept = default;
ProcessWatch& ProcessWatch::operator=(ProcessWatch&&) noexcept = default;

ProcessWatch ProcessWatch::open(uint32_t pid) {
  ProcessWatch watch;
  if (pid == 0) return watch;
  UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  // A process object outlives its process while anybody holds a handle to it (its
  // parent, typically), so OpenProcess can succeed for a process that has already
  // ended. Such a process is as gone as one that no longer exists.
  if (!process.valid() || hasSignalled(process.get())) return watch;
  watch.impl_ = std::make_unique<Impl>();
  watch.impl_->process = std::move(process);
  return watch;
}

bool ProcessWatch::valid() const { return impl_ != nullptr; }

bool ProcessWatch::hasEnded() const { return impl_ && hasSignalled(impl_->process.get()); }

void ProcessWatch::close() { impl_.reset(); }

std::string programProblem(std::u16string_view path) {
  if (path.empty() || path.find(u'\0') != std::u16string_view::npos) return "is not a file name";
  const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? "does not exist"
                                                                          : "cannot be looked at";
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "is a folder";
  return {};
}

bool processHasEnded(uint32_t pid) {
  if (pid == 0) return true;
  UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  // ERROR_INVALID_PARAMETER is Windows' answer for a process id that names nothing;
  // a process of another user (access denied) may well run.
  if (!process.valid()) return GetLastError() == ERROR_INVALID_PARAMETER;
  return hasSignalled(process.get());
}

// ---- ChildProcess ------------------------------------------------------------------

// The child runs in a job object of its own, and so does every process it starts
// that does not leave the job: CEF's renderer, GPU and utility processes. Ending the
// job ends them all, where ending the child alone would leave them running. The job
// does not end anything when its last handle closes, so a child outlives this
// process when this process ends first (a host then closes in order when it sees its
// owner gone).
struct ChildProcess::Impl {
  UniqueHandle process;
  UniqueHandle job;
  uint32_t pid = 0;
};

ChildProcess::ChildProcess() = default;
ChildProcess::~ChildProcess() = default;
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

namespace {

// Quotes one argument so that CommandLineToArgvW and the C runtime give it back
// unchanged: backslashes are literal except before a quote, where each is doubled.
void appendArgument(std::wstring& commandLine, const std::wstring& arg) {
  commandLine += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    commandLine += arg;
    return;
  }
  commandLine += L'"';
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    commandLine.append(backslashes, L'\\');
    backslashes = 0;
    commandLine += c;
  }
  // Before the closing quote every backslash is doubled.
  commandLine.append(backslashes * 2, L'\\');
  commandLine += L'"';
}

std::wstring nameOf(const std::wstring& entry) {
  // Entries such as "=C:=C:\dir" keep the working folder of each drive; their name
  // starts with the "=".
  const size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals);
}

bool sameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// This process's environment with `overrides` ("NAME=value", UTF-8) added or put in
// place of the entries of the same name (names are compared without regard to
// case, as Windows does), as one block sorted by name, the order Windows keeps.
std::wstring mergedEnvironment(const std::vector<std::string>& overrides) {
  std::vector<std::wstring> entries;
  if (LPWCH block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(block);
  }
  for (const std::string& override : overrides) {
    const std::wstring entry = toWide(utf8ToUtf16(override));
    const std::wstring name = nameOf(entry);
    std::erase_if(entries, [&](const std::wstring& e) { return sameName(nameOf(e), name); });
    entries.push_back(entry);
  }
  std::stable_sort(
      entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        const std::wstring an = nameOf(a), bn = nameOf(b);
        return CompareStringOrdinal(an.data(), static_cast<int>(an.size()), bn.data(),
                                    static_cast<int>(bn.size()), TRUE) == CSTR_LESS_THAN;
      });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

}  // namespace

ChildProcess ChildProcess::start(std::u16string_view program,
                                 const std::vector<std::u16string>& args,
                                 std::u16string_view workDir, const std::vector<std::string>& env,
                                 Group group) {
  ChildProcess child;
  // A full path: CreateProcessW would otherwise look in the working directory.
  if (!win32::isAbsolutePath(program) || program.find(u'\0') != std::u16string_view::npos) {
    return child;
  }
  const std::wstring path = toWide(program);
  // Argument 0 is the program, quoted as a whole: CommandLineToArgvW reads it without
  // any backslash rule.
  std::wstring commandLine = L"\"" + path + L"\"";
  for (const std::u16string& arg : args) appendArgument(commandLine, toWide(arg));
  const std::wstring dir = toWide(workDir);
  const std::wstring environment = env.empty() ? std::wstring() : mergedEnvironment(env);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Without this, Windows shows the busy cursor over the starting program's windows
  // for up to seven seconds, or until it shows a window, which the host never does:
  // the owner's own window would show a busy cursor at every start.
  startup.dwFlags = STARTF_FORCEOFFFEEDBACK;
  PROCESS_INFORMATION info{};
  // No handle is inherited: the sections, mutexes and process handles of the
  // platform layer stay in this process.
  // A group of its own: the console's Ctrl-C, meant for this process, does not reach
  // the child.
  // Suspended until it is in its job, so that nothing it starts escapes the job.
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                      (group == Group::OwnGroup ? CREATE_NEW_PROCESS_GROUP : 0);
  if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags,
                      environment.empty() ? nullptr : const_cast<wchar_t*>(environment.data()),
                      dir.empty() ? nullptr : dir.c_str(), &startup, &info)) {
    return child;
  }
  child.impl_ = std::make_unique<Impl>();
  child.impl_->process.reset(info.hProcess);
  child.impl_->pid = info.dwProcessId;
  // A job that cannot be made or joined leaves the child on its own: kill() then ends
  // the child alone, as before jobs.
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (job.valid() && AssignProcessToJobObject(job.get(), info.hProcess)) {
    child.impl_->job = std::move(job);
  }
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  return child;
}

bool ChildProcess::valid() const { return impl_ != nullptr; }

uint32_t ChildProcess::pid() const { return impl_ ? impl_->pid : 0; }

bool ChildProcess::wait(uint32_t timeoutMs, int* exitCode) {
  if (!impl_ || WaitForSingleObject(impl_->process.get(), timeoutMs) != WAIT_OBJECT_0) {
    return false;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(impl_->process.get(), &code)) return false;
  if (exitCode != nullptr) *exitCode = static_cast<int>(code);
  return true;
}

// The job first, which ends the child and what it started; the child itself too, in
// case it is in no job of ours.
void ChildProcess::kill() {
  if (!impl_) return;
  if (impl_->job.valid()) TerminateJobObject(impl_->job.get(), KILLED_EXIT_CODE);
  if (!hasSignalled(impl_->process.get())) {
    TerminateProcess(impl_->process.get(), KILLED_EXIT_CODE);
  }
}

}  // namespace tv::platform
