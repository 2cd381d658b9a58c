// The frame wake-up on Linux: a futex on the counter itself. The section is mapped
// shared, so the kernel keys the futex by the page and offset in the shared object,
// not by this process's address: FUTEX_WAKE without FUTEX_PRIVATE_FLAG reaches the
// sleepers of every process that maps it, wherever their views lie.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>

#include "platform/platform.h"

namespace tv::platform {

struct FrameWake::Impl {
  uint32_t* counter = nullptr;
};

FrameWake::FrameWake() = default;
FrameWake::~FrameWake() = default;
FrameWake::FrameWake(FrameWake&&) noexcept = default;
FrameWake& FrameWake::operator=(FrameWake&&) noexcept = default;

FrameWake FrameWake::open(std::u16string_view, const uint32_t* counter) {
  FrameWake result;
  if (counter == nullptr || reinterpret_cast<uintptr_t>(counter) % alignof(uint32_t) != 0) {
    return result;
  }
  result.impl_ = std::make_unique<Impl>();
  // The kernel only reads the word; its system call takes it as writable.
  result.impl_->counter = const_cast<uint32_t*>(counter);
  return result;
}

bool FrameWake::valid() const { return impl_ != nullptr; }

void FrameWake::wake() {
  if (!impl_) return;
  ::syscall(SYS_futex, impl_->counter, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

FrameWake::SleepResult FrameWake::sleepWhile(uint32_t seen, uint32_t timeoutMs) {
  if (!impl_) {
    sleepMs(timeoutMs < 1 ? timeoutMs : 1);
    return SleepResult::Woken;
  }
  // The kernel compares the word with `seen` and sleeps in one step, so a wake that
  // follows a change made after our last look is never lost. The time is relative, on
  // the monotonic clock.
  timespec timeout{static_cast<time_t>(timeoutMs / 1000),
                   static_cast<long>(timeoutMs % 1000) * 1'000'000};
  if (::syscall(SYS_futex, impl_->counter, FUTEX_WAIT, seen, &timeout, nullptr, 0) != 0 &&
      errno == ETIMEDOUT) {
    return SleepResult::TimedOut;
  }
  // Woken, the word no longer held `seen` (EAGAIN), or a signal came (EINTR).
  return SleepResult::Woken;
}

std::u16string frameWakeEventName(std::u16string_view) { return {}; }

}  // namespace tv::platform
