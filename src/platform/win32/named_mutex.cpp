// The named inter-process mutex on Windows: a kernel mutex object. Windows itself
// reports a holder that ended without releasing it (WAIT_ABANDONED) and hands the
// mutex to the waiter, and removes the name with the object's last handle.
#include <windows.h>

#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/win32/objects.h"

namespace tv::platform {

using win32::UniqueHandle;

struct NamedMutex::Impl {
  UniqueHandle mutex;
  bool created = false;
};

NamedMutex::NamedMutex() = default;
NamedMutex::~NamedMutex() = default;
NamedMutex::NamedMutex(NamedMutex&&) noexcept = default;
NamedMutex& NamedMutex::operator=(NamedMutex&&) noexcept = default;

// `removeIfCreated` asks for nothing more here: the name already goes with the last
// handle, also when a process ends without closing it.
NamedMutex NamedMutex::openOrCreate(std::u16string_view name, bool) {
  NamedMutex result;
  win32::noteCreationError(ERROR_SUCCESS);
  const std::optional<std::wstring> kernelName = win32::kernelObjectName(name);
  if (!kernelName) return result;
  // Not initially owned, no security attributes. The name of an object of another
  // kind (the section's, say) fails with ERROR_INVALID_HANDLE.
  UniqueHandle handle(CreateMutexW(nullptr, FALSE, kernelName->c_str()));
  const DWORD error = GetLastError();
  const bool existed = error == ERROR_ALREADY_EXISTS;
  if (!handle.valid()) {
    win32::noteCreationError(error);
    return result;
  }
  result.impl_ = std::make_unique<Impl>();
  result.impl_->mutex = std::move(handle);
  result.impl_->created = !existed;
  return result;
}

bool NamedMutex::valid() const { return impl_ != nullptr; }

bool NamedMutex::createdHere() const { return impl_ && impl_->created; }

// The abandoned case: a holder that ended without releasing the mutex leaves it to
// the next waiter, with WAIT_ABANDONED instead of WAIT_OBJECT_0. The waiter owns an
// ordinary mutex from then on; what the dead holder was guarding may be half
// written, and the caller decides what to do about it.
NamedMutex::LockResult NamedMutex::lock(uint32_t timeoutMs) {
  if (!impl_) return LockResult::Failed;
  // The host's bound is 10 ms per frame: an ordinary wait would last a clock tick.
  switch (win32::waitPrecisely(impl_->mutex.get(), timeoutMs)) {
    case WAIT_OBJECT_0:
      return LockResult::Acquired;
    case WAIT_ABANDONED:
      return LockResult::Abandoned;
    case WAIT_TIMEOUT:
      return LockResult::TimedOut;
    default:
      return LockResult::Failed;
  }
}

void NamedMutex::unlock() {
  if (impl_) ReleaseMutex(impl_->mutex.get());
}

void NamedMutex::close() { impl_.reset(); }

// As for sections, Windows offers no removal of a name: this tells whether a mutex of
// that name is still there.
bool removeMutex(std::u16string_view name) {
  const std::optional<std::wstring> kernelName = win32::kernelObjectName(name);
  if (!kernelName) return false;
  UniqueHandle handle(OpenMutexW(SYNCHRONIZE, FALSE, kernelName->c_str()));
  return handle.valid();
}

}  // namespace tv::platform
