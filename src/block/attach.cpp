#include "block/attach.h"

#include "host/exit_codes.h"
#include "selftest/self_test.h"

namespace tv {

int attachFrameBlock(std::u16string_view mappingName, std::u16string_view mutexName, bool selfTest,
                     const char (&testVideoId)[VIDEO_ID_BYTES], AttachedBlock& out) {
  out.section = selfTest ? platform::SharedSection::create(mappingName, BLOCK_BYTES)
                         : platform::SharedSection::open(mappingName);
  if (!out.section.valid()) return MappingOpenFailed;

  // The size is checked before mapping: a view past the end of a short section
  // would map and then fault on first access.
  void* view = out.section.map(BLOCK_BYTES);
  if (view == nullptr) return ViewMapFailed;
  out.block = static_cast<SharedFrameBlock*>(view);

  if (selfTest) initTestBlock(*out.block, testVideoId);

  if (!isBlockHeaderValid(*out.block)) return BlockInvalid;

  // Owners that do not sleep on the wake-up poll frameCount, so a section without one
  // (a name too long for the Windows event) still works.
  out.frameWake = platform::FrameWake::open(mappingName, &out.block->frameCount);

  // Both are attempted before either result is looked at. In self-test mode nobody
  // else uses the mutex, so a mutex the host had to create goes when the host ends.
  out.frameMutex = platform::NamedMutex::openOrCreate(mutexName, /*removeIfCreated=*/selfTest);
  out.ownerProcess = platform::ProcessWatch::open(out.block->ownerPid);
  if (!out.frameMutex.valid() || !out.ownerProcess.valid()) return MutexOrOwnerOpenFailed;
  return Success;
}

}  // namespace tv
