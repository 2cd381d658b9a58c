// Attaching the shared frame block at start-up: the section, its view, the header
// check, the frame mutex and the owner watch.
#pragma once

#include <string_view>

#include "block/shared_frame_block.h"
#include "platform/platform.h"

namespace tv {

struct AttachedBlock {
  platform::SharedSection section;  // held by the entry function until shutdown
  SharedFrameBlock* block = nullptr;
  platform::NamedMutex frameMutex;
  platform::FrameWake frameWake;  // may be invalid: owners then poll frameCount
  platform::ProcessWatch ownerProcess;
};

// Opens (self-test: creates and initialises) the block named `mappingName`, checks
// its header, opens the frame mutex, the frame wake-up and the owner process. Returns 0 or one of
// MappingOpenFailed, ViewMapFailed, BlockInvalid, MutexOrOwnerOpenFailed. On failure
// nothing already opened is closed here: the process is about to end.
int attachFrameBlock(std::u16string_view mappingName, std::u16string_view mutexName, bool selfTest,
                     const char (&testVideoId)[VIDEO_ID_BYTES], AttachedBlock& out);

}  // namespace tv
