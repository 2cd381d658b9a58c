// The frame copy: every painted view frame goes whole into the block's pixels under
// the frame mutex, frameCount grows by one while the mutex is still held, and owners
// that sleep until it moves are woken once the mutex is free.
#pragma once

#include "block/shared_frame_block.h"
#include "engine/cef_capi.h"
#include "platform/platform.h"

namespace tv {

// Copies one paint into `block` and wakes the sleepers of its frameCount through
// `frameWake`. Drops it (leaving pixels and frameCount as they were, and waking
// nobody) unless it is a PET_VIEW paint of exactly 960 x 540 with a buffer, or when
// the mutex is not ours within FRAME_LOCK_TIMEOUT_MS. Returns true when copied.
bool copyFrame(SharedFrameBlock* block, platform::NamedMutex& frameMutex,
               platform::FrameWake& frameWake, cef_paint_element_type_t type, const void* buffer,
               int width, int height);

}  // namespace tv
