// The frame wake-up on Windows: a named auto-reset event beside the section, since a
// wait on an address (WaitOnAddress) does not reach other processes. The host sets it
// after each new frame; it stays set until one sleeper takes it, so a frame that comes
// between a sleeper's last look at the counter and its wait is never missed. With
// several sleepers on one section, one of them takes each wake-up.
#include <windows.h>

#include <atomic>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/win32/objects.h"

namespace tv::platform {

using win32::UniqueHandle;

struct FrameWake::Impl {
  UniqueHandle event;
  const uint32_t* counter = nullptr;
};

FrameWake::FrameWake() = default;
FrameWake::~FrameWake() = default;
FrameWake::FrameWake(FrameWake&&) noexcept = default;
FrameWake& FrameWake::operator=(FrameWake&&) noexcept = default;

std::u16string frameWakeEventName(std::u16string_view sectionName) {
  std::u16string name(sectionName);
  name += FRAME_WAKE_EVENT_SUFFIX;
  // Too long a name (more than MAX_PATH units) cannot name a kernel object: that
  // section has no wake-up.
  if (!objectNameProblem(sectionName).empty() || !objectNameProblem(name).empty()) return {};
  return name;
}

FrameWake FrameWake::open(std::u16string_view sectionName, const uint32_t* counter) {
  FrameWake result;
  const std::u16string name = frameWakeEventName(sectionName);
  if (name.empty() || counter == nullptr) return result;
  // Created by whichever side comes first, host or owner; auto-reset, not set. The name
  // of an object of another kind fails with ERROR_INVALID_HANDLE.
  UniqueHandle event(CreateEventW(nullptr, FALSE, FALSE, win32::toWide(name).c_str()));
  if (!event.valid()) return result;
  result.impl_ = std::make_unique<Impl>();
  result.impl_->event = std::move(event);
  result.impl_->counter = counter;
  return result;
}

bool FrameWake::valid() const { return impl_ != nullptr; }

void FrameWake::wake() {
  if (impl_) SetEvent(impl_->event.get());
}

FrameWake::SleepResult FrameWake::sleepWhile(uint32_t seen, uint32_t timeoutMs) {
  if (!impl_) {
    sleepMs(timeoutMs < 1 ? timeoutMs : 1);
    return SleepResult::Woken;
  }
  const uint32_t now = std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(impl_->counter))
                           .load(std::memory_order_acquire);
  if (now != seen) return SleepResult::Woken;
  return WaitForSingleObject(impl_->event.get(), timeoutMs) == WAIT_TIMEOUT ? SleepResult::TimedOut
                                                                            : SleepResult::Woken;
}

}  // namespace tv::platform
