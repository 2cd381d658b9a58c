#include "block/frame_copy.h"

#include <atomic>
#include <cstring>

namespace tv {

bool copyFrame(SharedFrameBlock* block, platform::NamedMutex& frameMutex,
               platform::FrameWake& frameWake, cef_paint_element_type_t type, const void* buffer,
               int width, int height) {
  if (block == nullptr || type != PET_VIEW || width != FRAME_WIDTH || height != FRAME_HEIGHT ||
      buffer == nullptr) {
    return false;
  }

  // A holder that died leaves the mutex abandoned; the lock then makes it consistent
  // and gives it to us. The pixels were only ever read by an owner under the lock, so
  // they are intact and the frame is copied as usual. Either way the mutex is
  // released before we return, so a dead peer never stalls the host.
  const auto locked = frameMutex.lock(FRAME_LOCK_TIMEOUT_MS);
  if (locked != platform::NamedMutex::LockResult::Acquired &&
      locked != platform::NamedMutex::LockResult::Abandoned) {
    return false;
  }
  std::memcpy(block->pixels, buffer, FRAME_BYTES);
  std::atomic_ref<uint32_t>(block->frameCount).fetch_add(1);
  frameMutex.unlock();
  // After the unlock, so that a woken owner finds the mutex free for its copy.
  frameWake.wake();
  return true;
}

}  // namespace tv
