// Time, paths, arguments, the engine library and the thread's messages on Windows.
#include <windows.h>
// After <windows.h>, which they build on.
#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/objects.h"

namespace tv::platform {

using win32::fromWide;
using win32::toWide;
using win32::UniqueHandle;

// ---- Time and process ------------------------------------------------------------

// GetTickCount's contract (milliseconds, 32 bits, wrapping) on the performance
// counter: GetTickCount itself moves in steps of 15.6 ms, so a 10 s limit measured
// with it could end a step early.
uint32_t tickCount() {
  static const uint64_t frequency = [] {
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);
    return static_cast<uint64_t>(value.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const uint64_t counts = static_cast<uint64_t>(now.QuadPart);
  // In two parts, so that the multiplication cannot overflow however long the
  // system has been up.
  const uint64_t ms = counts / frequency * 1000 + counts % frequency * 1000 / frequency;
  return static_cast<uint32_t>(ms);
}

int64_t monotonicMicroseconds() {
  static const int64_t frequency = [] {
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);
    return static_cast<int64_t>(value.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const int64_t counts = static_cast<int64_t>(now.QuadPart);
  return counts / frequency * 1'000'000 + counts % frequency * 1'000'000 / frequency;
}

int64_t wallClockMicroseconds() {
  // FILETIME counts 100 ns steps since 1601-01-01; the Unix epoch is 11,644,473,600 s
  // later.
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  const int64_t ticks = (static_cast<int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return ticks / 10 - 11'644'473'600'000'000;
}

// Precise to about a millisecond (see waitPrecisely): the host's main loop sleeps 5 ms
// per pass and owners look for frames every millisecond.
void sleepMs(uint32_t ms) { win32::waitPrecisely(nullptr, ms); }

uint32_t currentProcessId() { return GetCurrentProcessId(); }

// ---- Paths and arguments ---------------------------------------------------------

std::u16string executablePath() {
  // Paths may be longer than MAX_PATH; a result that fills the buffer was cut short.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return fromWide(std::wstring_view(buffer.data(), n));
    if (buffer.size() >= 32768) return {};  // the longest path Windows has
    buffer.resize(buffer.size() * 2);
  }
}

std::u16string modulePathOf(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module)) {
    return {};
  }
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return fromWide(std::wstring_view(buffer.data(), n));
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

namespace {

bool isSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

}  // namespace

// Either separator ends the folder. The root of a drive ("C:\") and of the current
// drive ("\") keep their separator, since without it they would name something else.
std::u16string folderOf(std::u16string_view path) {
  size_t separator = path.size();
  while (separator > 0 && !isSeparator(path[separator - 1])) --separator;
  if (separator == 0) return {};
  --separator;
  if (separator == 0) return std::u16string(path.substr(0, 1));
  if (separator == 2 && path[1] == u':') return std::u16string(path.substr(0, 3));
  return std::u16string(path.substr(0, separator));
}

std::u16string joinPath(std::u16string_view folder, std::u16string_view name) {
  std::u16string path(folder);
  if (path.empty() || !isSeparator(path.back())) path.push_back(u'\\');
  path += name;
  return path;
}

bool setCurrentDirectory(std::u16string_view dir) {
  if (dir.empty() || dir.find(u'\0') != std::u16string_view::npos) return false;
  return SetCurrentDirectoryW(toWide(dir).c_str()) != 0;
}

bool isFile(std::u16string_view path) {
  if (path.empty() || path.find(u'\0') != std::u16string_view::npos) return false;
  const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Windows hands a program one command line, not argv: it is split here the way the
// C runtime and CEF split it, in UTF-16 throughout, so every unit arrives unchanged.
std::vector<std::u16string> commandLineArguments(int, char**) {
  std::vector<std::u16string> args;
  int count = 0;
  LPWSTR* split = CommandLineToArgvW(GetCommandLineW(), &count);
  if (split == nullptr) return args;
  for (int i = 0; i < count; ++i) args.push_back(fromWide(split[i]));
  LocalFree(split);
  return args;
}

std::vector<std::string> commandLineArgumentsUtf8(int argc, char** argv) {
  std::vector<std::string> args;
  for (const std::u16string& arg : commandLineArguments(argc, argv)) {
    args.push_back(utf16ToUtf8(arg));
  }
  return args;
}

// A console is a character device whose console mode can be read; a file or a pipe
// is not.
bool standardErrorIsTerminal() {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return error != nullptr && error != INVALID_HANDLE_VALUE &&
         GetFileType(error) == FILE_TYPE_CHAR && GetConsoleMode(error, &mode) != 0;
}

std::u16string userTempDirectory() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    // Nothing known: the caller's name then stands relative to the working
    // directory, which is the executable's own folder.
    if (n == 0) return {};
    if (n < buffer.size()) return fromWide(std::wstring_view(buffer.data(), n));
    buffer.resize(n + 1);
  }
}

namespace {

// The security identifiers of this process's user and of the default owner that
// the system gives the objects this process creates (the same SID for most users;
// the Administrators group for an elevated administrator, under some policies).
struct TokenIdentity {
  std::vector<BYTE> user;
  std::vector<BYTE> owner;
  PSID userSid() {
    return user.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  }
  PSID ownerSid() {
    return owner.empty() ? nullptr : reinterpret_cast<TOKEN_OWNER*>(owner.data())->Owner;
  }
};

std::vector<BYTE> tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
  DWORD bytes = 0;
  GetTokenInformation(token, kind, nullptr, 0, &bytes);
  std::vector<BYTE> data(bytes);
  if (bytes == 0 || !GetTokenInformation(token, kind, data.data(), bytes, &bytes)) data.clear();
  return data;
}

TokenIdentity tokenIdentity() {
  TokenIdentity identity;
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return identity;
  UniqueHandle token(raw);
  identity.user = tokenInformation(token.get(), TokenUser);
  identity.owner = tokenInformation(token.get(), TokenOwner);
  return identity;
}

// Strips separators at the end, but not the one of a drive's root ("C:\").
std::wstring withoutTrailingSeparators(std::u16string_view path) {
  std::wstring native = toWide(path);
  while (native.size() > 1 && (native.back() == L'\\' || native.back() == L'/') &&
         !(native.size() == 3 && native[1] == L':')) {
    native.pop_back();
  }
  return native;
}

}  // namespace

namespace {

// Opens `path` itself, a link or junction as the link and not what it points to, for
// looking at it (and, with `extraAccess`, more). Names with U+0000 are refused: the
// system would see them cut short.
UniqueHandle openWithoutFollowing(std::u16string_view path, DWORD extraAccess, DWORD share) {
  if (path.empty() || path.find(u'\0') != std::u16string_view::npos) return UniqueHandle();
  const std::wstring native = withoutTrailingSeparators(path);
  return UniqueHandle(CreateFileW(
      native.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES | extraAccess, share, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A folder counts as this user's own when it is a real folder, not a symbolic link or
// junction (a reparse point, which could send the engine's profile elsewhere), and its
// owner is this user. It is examined through one open handle, so nothing can be
// swapped in between the checks.
bool isOwnRealFolder(HANDLE folder) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(folder, &info)) return false;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return false;
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  TokenIdentity identity = tokenIdentity();
  const bool ours =
      owner != nullptr && ((identity.userSid() && EqualSid(owner, identity.userSid())) ||
                           (identity.ownerSid() && EqualSid(owner, identity.ownerSid())));
  LocalFree(descriptor);
  return ours;
}

}  // namespace

bool isUsablePrivateDirectory(std::u16string_view path) {
  UniqueHandle folder = openWithoutFollowing(path, 0, SHARE_ALL);
  if (!folder.valid()) return !path.empty() && GetLastError() == ERROR_FILE_NOT_FOUND;
  return isOwnRealFolder(folder.get());
}

namespace {

// A security descriptor that makes this user the owner and gives nobody else any
// access, and that inherits nothing from the folder above: the counterpart of mode
// 0700. Null when the user cannot be told.
PSECURITY_DESCRIPTOR privateFolderDescriptor() {
  TokenIdentity identity = tokenIdentity();
  LPWSTR sid = nullptr;
  if (identity.userSid() == nullptr || !ConvertSidToStringSidW(identity.userSid(), &sid)) {
    return nullptr;
  }
  const std::wstring sddl = std::wstring(L"O:") + sid + L"D:P(A;OICI;FA;;;" + sid + L")";
  LocalFree(sid);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return nullptr;
  }
  return descriptor;
}

}  // namespace

bool makePrivateDirectory(std::u16string_view path) {
  if (path.empty() || path.find(u'\0') != std::u16string_view::npos) return false;
  PSECURITY_DESCRIPTOR descriptor = privateFolderDescriptor();
  if (descriptor == nullptr) return false;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const bool made = CreateDirectoryW(withoutTrailingSeparators(path).c_str(), &attributes) != 0;
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  if (made) return true;
  if (error != ERROR_ALREADY_EXISTS) return false;
  UniqueHandle folder = openWithoutFollowing(path, 0, SHARE_ALL);
  return folder.valid() && isOwnRealFolder(folder.get());
}

namespace {

// Removes what `entry` names: a link or junction as itself, a real folder with
// everything in it. Each object is opened once, looked at through that handle, listed
// through it when it is a folder, and deleted through it, so what is deleted is what
// was looked at. A handle is opened with delete access and without sharing deletion,
// so nobody can rename or replace the object while it is open.
bool removeEntry(const std::wstring& entry);

constexpr DWORD REMOVE_ACCESS = DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES |
                                FILE_WRITE_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

bool removeFolderContents(HANDLE folder, const std::wstring& path) {
  // The names first: removing entries while reading the folder may skip some.
  std::vector<std::wstring> names;
  alignas(8) unsigned char buffer[16384];
  for (;;) {
    if (!GetFileInformationByHandleEx(folder, FileFullDirectoryInfo, buffer, sizeof buffer)) {
      if (GetLastError() != ERROR_NO_MORE_FILES) return false;
      break;
    }
    for (size_t offset = 0;;) {
      const auto* found = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer + offset);
      const std::wstring_view name(found->FileName, found->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names.emplace_back(name);
      if (found->NextEntryOffset == 0) break;
      offset += found->NextEntryOffset;
    }
  }
  bool removedAll = true;
  for (const std::wstring& name : names) {
    removedAll = removeEntry(path + L"\\" + name) && removedAll;
  }
  return removedAll;
}

bool deleteThroughHandle(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info) {
  // A read-only file is not deleted; its owner may take the attribute away.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    // Zero times leave the times as they are.
    FILE_BASIC_INFO basic{};
    const DWORD others = info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY;
    basic.FileAttributes = others != 0 ? others : FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
  }
  // The object goes when its last handle closes, which is ours.
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

// Empties `handle`'s folder (when it is a real one) and deletes it.
bool removeOpened(HANDLE handle, const std::wstring& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  const bool realFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                          (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  const bool emptied = !realFolder || removeFolderContents(handle, path);
  return deleteThroughHandle(handle, info) && emptied;
}

bool removeEntry(const std::wstring& entry) {
  UniqueHandle handle(CreateFileW(
      entry.c_str(), REMOVE_ACCESS, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) return GetLastError() == ERROR_FILE_NOT_FOUND;
  return removeOpened(handle.get(), entry);
}

}  // namespace

std::vector<std::u16string> subfolderNames(std::u16string_view dir) {
  std::vector<std::u16string> names;
  if (dir.empty() || dir.find(u'\0') != std::u16string_view::npos) return names;
  const std::wstring pattern = toWide(joinPath(dir, u"*"));
  WIN32_FIND_DATAW found{};
  HANDLE search =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      names.emplace_back(name.begin(), name.end());
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

bool removePrivateDirectoryTree(std::u16string_view path, uint32_t retryMs) {
  const uint32_t start = tickCount();
  for (bool first = true;; first = false) {
    UniqueHandle folder =
        openWithoutFollowing(path, REMOVE_ACCESS, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!folder.valid()) {
      // Gone since the pass before (its deletion completed when the last handle to
      // something in it closed): removed. Missing from the start is not.
      const DWORD error = GetLastError();
      if (!first && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) return true;
      // A folder whose deletion is pending refuses new handles until it goes.
      if (first || error != ERROR_ACCESS_DENIED) return false;
    } else {
      if (!isOwnRealFolder(folder.get())) return false;
      if (removeOpened(folder.get(), withoutTrailingSeparators(path))) return true;
    }
    // What could go went; what is held open is tried again, briefly, while another
    // process lets go of it.
    if (tickCount() - start >= retryMs) return false;
    sleepMs(100);
  }
}

std::u16string makeUniquePrivateDirectory(std::u16string_view prefix) {
  if (prefix.find(u'\0') != std::u16string_view::npos) return {};
  PSECURITY_DESCRIPTOR descriptor = privateFolderDescriptor();
  if (descriptor == nullptr) return {};
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  static constexpr wchar_t kLetters[] =
      L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::u16string made;
  // A random suffix, as mkdtemp makes one; CreateDirectoryW fails rather than open a
  // folder that exists, so a name somebody else took is simply tried again.
  for (int attempt = 0; attempt < 100 && made.empty(); ++attempt) {
    unsigned char random[6];
    if (BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
      break;
    std::wstring path = toWide(prefix);
    for (unsigned char byte : random)
      path += kLetters[byte % (sizeof kLetters / sizeof kLetters[0] - 1)];
    if (CreateDirectoryW(path.c_str(), &attributes)) {
      made = fromWide(path);
    } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  LocalFree(descriptor);
  return made;
}

// ---- Folder claims ---------------------------------------------------------------

// The lock file opened with no sharing at all: nobody else can open it while the
// handle lives, and the system closes the handle when the process ends, however it
// ends. The handle is not inherited, so no program this process starts keeps it.
struct FolderClaim::Impl {
  UniqueHandle file;
};

FolderClaim::FolderClaim() = default;
FolderClaim::~FolderClaim() = default;
FolderClaim::FolderClaim(FolderClaim&&) noexcept = default;
FolderClaim& FolderClaim::operator=(FolderClaim&&) noexcept = default;

FolderClaim FolderClaim::take(std::u16string_view dir) {
  FolderClaim claim;
  if (dir.empty() || dir.find(u'\0') != std::u16string_view::npos) return claim;
  const std::wstring lockPath = toWide(joinPath(dir, LOCK_FILE_NAME));
  // A link planted under the lock file's name is opened as the link, and refused.
  UniqueHandle file(CreateFileW(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
  if (!file.valid()) return claim;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return claim;
  }
  claim.impl_ = std::make_unique<Impl>();
  claim.impl_->file = std::move(file);
  return claim;
}

bool FolderClaim::isHeld(std::u16string_view dir) {
  if (dir.empty() || dir.find(u'\0') != std::u16string_view::npos) return true;
  const std::wstring lockPath = toWide(joinPath(dir, LOCK_FILE_NAME));
  // A claim keeps the file open without sharing, so any other open fails with a
  // sharing violation while it lasts.
  UniqueHandle file(CreateFileW(lockPath.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  return !GetFileInformationByHandle(file.get(), &info) ||
         (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0;
}

bool FolderClaim::valid() const { return impl_ != nullptr; }

void FolderClaim::release() { impl_.reset(); }

// ---- Engine library --------------------------------------------------------------

void* loadLibrary(std::u16string_view path) {
  // LoadLibraryW searches for anything that is not a full path; that is never what a
  // caller of this function asked for.
  if (!win32::isAbsolutePath(path) || path.find(u'\0') != std::u16string_view::npos) {
    return nullptr;
  }
  // A library that cannot load must fail quietly: the host never shows anything.
  DWORD previous = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
  HMODULE library = LoadLibraryW(toWide(path).c_str());
  SetThreadErrorMode(previous, nullptr);
  return library;
}

void* findSymbol(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::u16string_view engineLibraryName() { return u"libcef.dll"; }

// ---- The thread's messages and windows -------------------------------------------

void pumpThreadMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

uintptr_t parentWindowHandle() { return reinterpret_cast<uintptr_t>(GetDesktopWindow()); }

}  // namespace tv::platform
