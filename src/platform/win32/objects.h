// What the Win32 backend's files share: owning a handle, wide strings, and how a
// program-level name becomes the name of a kernel object.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv::platform::win32 {

// A kernel handle closed when its owner goes. Both null and INVALID_HANDLE_VALUE mean
// "none", since Win32 functions report failure with one or the other.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset(HANDLE handle = nullptr) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// UTF-16 in the program's type and in the system's: the same units, so these copy.
std::wstring toWide(std::u16string_view text);
std::u16string fromWide(std::wstring_view text);

// The name of a section or mutex as the kernel is to see it, or nothing when the
// name cannot be one (objectNameProblem() says why): empty, which would make an
// unnamed object nobody else can open; holding U+0000, which would cut it short;
// longer than the MAX_PATH units that CreateFileMappingW and CreateMutexW allow; or
// holding a backslash other than the one of a "Local\" or "Global\" prefix. Any
// other text is passed on unchanged, unpaired surrogates included: the kernel
// compares names unit by unit, so no two names meet in one object.
std::optional<std::wstring> kernelObjectName(std::u16string_view name);

// The system's error from the last failed creation of a named object on this thread,
// kept by the functions that create them, and the sentence an owner reads about it.
void noteCreationError(DWORD error);
std::string creationFailureText(DWORD error, std::u16string_view name);

// Waits for `object` to be signalled, or only for the time when `object` is null, for
// at most `timeoutMs`, with a timeout that ends within about a millisecond rather
// than at the next clock tick. Returns what WaitForSingleObject returns
// (WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT, WAIT_FAILED).
DWORD waitPrecisely(HANDLE object, uint32_t timeoutMs);

// How SharedSection::map asks a section's size (the handle needs SECTION_QUERY):
// NtQuerySection unless a test put another answer in its place. Returns the query in
// use before; null puts the system's back.
using SectionSizeQuery = std::optional<uint64_t> (*)(HANDLE section);
SectionSizeQuery replaceSectionSizeQuery(SectionSizeQuery query);

// True when `path` names a place from the root of a drive or share ("C:\x", "\\s\x"),
// so that nothing relative to the working directory or a search path is involved.
bool isAbsolutePath(std::u16string_view path);

}  // namespace tv::platform::win32
