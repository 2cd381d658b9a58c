// Named sections as Windows file mappings backed by the paging file. A section lives
// as long as any handle to it: the name goes with the last one, also when a process
// ends without closing anything, so nothing here has to remove names.
#include <windows.h>

#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/win32/objects.h"

namespace tv::platform {

using win32::UniqueHandle;

namespace {

// NtQuerySection is the one call that tells a section's size. It is part of ntdll,
// every process has that loaded, and it is looked up once.
struct SectionBasicInformation {
  void* baseAddress;
  ULONG attributes;
  LARGE_INTEGER maximumSize;
};
using NtQuerySectionFn = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
constexpr int SECTION_BASIC_INFORMATION_CLASS = 0;

std::optional<uint64_t> systemSectionSize(HANDLE handle) {
  static const auto query = reinterpret_cast<NtQuerySectionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySection")));
  if (query == nullptr) return std::nullopt;
  SectionBasicInformation info{};
  if (query(handle, SECTION_BASIC_INFORMATION_CLASS, &info, sizeof info, nullptr) < 0) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(info.maximumSize.QuadPart);
}

win32::SectionSizeQuery sectionSize = systemSectionSize;

uint64_t wholePages(uint64_t bytes) {
  static const uint64_t page = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<uint64_t>(info.dwPageSize);
  }();
  return (bytes + page - 1) / page * page;
}

}  // namespace

struct SharedSection::Impl {
  UniqueHandle section;
  bool created = false;
  void* view = nullptr;

  ~Impl() { unmap(); }

  void unmap() {
    if (view != nullptr) UnmapViewOfFile(view);
    view = nullptr;
  }
};

SharedSection::SharedSection() = default;
SharedSection::~SharedSection() = default;
SharedSection::SharedSection(SharedSection&&) noexcept = default;
SharedSection& SharedSection::operator=(SharedSection&&) noexcept = default;

SharedSection SharedSection::open(std::u16string_view name) {
  SharedSection section;
  win32::noteCreationError(ERROR_SUCCESS);
  const std::optional<std::wstring> kernelName = win32::kernelObjectName(name);
  if (!kernelName) return section;
  // FILE_MAP_ALL_ACCESS holds SECTION_QUERY, which map() needs for the size check.
  UniqueHandle handle(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, kernelName->c_str()));
  if (!handle.valid()) return section;
  section.impl_ = std::make_unique<Impl>();
  section.impl_->section = std::move(handle);
  return section;
}

SharedSection SharedSection::create(std::u16string_view name, size_t bytes) {
  SharedSection section;
  win32::noteCreationError(ERROR_SUCCESS);
  const std::optional<std::wstring> kernelName = win32::kernelObjectName(name);
  if (!kernelName || bytes == 0) return section;
  const uint64_t size = bytes;
  // No security attributes: the section gets the default access of this user's
  // processes. An existing section of that name is opened and keeps its size; the
  // name of another kind of object fails with ERROR_INVALID_HANDLE.
  UniqueHandle handle(CreateFileMappingW(
      INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
      static_cast<DWORD>(size & 0xFFFFFFFFu), kernelName->c_str()));
  const DWORD error = GetLastError();
  const bool existed = error == ERROR_ALREADY_EXISTS;
  if (!handle.valid()) {
    win32::noteCreationError(error);
    return section;
  }
  section.impl_ = std::make_unique<Impl>();
  section.impl_->section = std::move(handle);
  section.impl_->created = !existed;
  return section;
}

bool SharedSection::valid() const { return impl_ != nullptr; }

bool SharedSection::createdHere() const { return impl_ && impl_->created; }

// The size is asked first, so that a short section fails here and never at the first
// access of a view. Windows documents the size that NtQuerySection reports as the one
// given at creation, and Wine reports it rounded up to whole pages; the system maps and
// backs whole pages either way. Both are compared in whole pages, so the answer is the
// same whichever way the system reports, and the whole section is mapped, so that a
// view never asks for more than the section has.
void* SharedSection::map(size_t bytes) {
  if (!impl_ || bytes == 0) return nullptr;
  if (impl_->view != nullptr) return impl_->view;
  const std::optional<uint64_t> size = sectionSize(impl_->section.get());
  if (!size || wholePages(*size) < wholePages(bytes)) return nullptr;
  impl_->view = MapViewOfFile(impl_->section.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0);
  return impl_->view;
}

void SharedSection::unmap() {
  if (impl_) impl_->unmap();
}

void SharedSection::close() { impl_.reset(); }

win32::SectionSizeQuery win32::replaceSectionSizeQuery(SectionSizeQuery query) {
  const SectionSizeQuery previous = sectionSize;
  sectionSize = query != nullptr ? query : systemSectionSize;
  return previous;
}

// Windows removes a section's name with its last handle and offers no way to remove
// it sooner: this only tells whether a section of that name is still there.
bool removeSection(std::u16string_view name) {
  const std::optional<std::wstring> kernelName = win32::kernelObjectName(name);
  if (!kernelName) return false;
  UniqueHandle handle(OpenFileMappingW(FILE_MAP_READ, FALSE, kernelName->c_str()));
  return handle.valid();
}

// A named object of Windows goes with its last handle: nothing is left to find.
std::vector<LingeringObject> lingeringObjects(size_t) { return {}; }

void markObjectsInUse(std::vector<LingeringObject>& objects) {
  for (LingeringObject& object : objects) object.inUse = true;
}

}  // namespace tv::platform
