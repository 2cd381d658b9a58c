// Keeping the picture in step with the sound that tv-owner view plays. The host stamps
// its sound with when it is to be heard, on the owner's clock (tv_owner_clock_us), and
// the viewer shows a frame when it arrives; the sound, though, still has its way
// through the viewer's own output before it is heard. So the viewer measures, for
// every piece of sound it queues, how much later than its stamp it will be heard, and
// holds each frame back by that much. Sound and picture then meet within the few
// milliseconds by which that measure varies.
#pragma once

#include <cstdint>

namespace tvowner {

// A frame is held back at most this long; a sound that lags more is played all the
// same, but the picture does not wait for it.
constexpr int64_t MAX_PICTURE_DELAY_US = 500'000;
// The viewer's own queue of sound is kept below this: beyond it (after a stall of the
// viewer, say) the queue is dropped, so that the sound does not fall ever further
// behind.
constexpr int64_t MAX_SOUND_QUEUE_US = 200'000;

class AvSync {
 public:
  // Sound whose first frame is to be heard at `stampUs` is queued at `nowUs`, behind
  // `queuedUs` of sound still waiting in the output, which then takes `outputUs` until
  // it is heard. Returns whether the waiting sound should be dropped first (the queue
  // has grown beyond MAX_SOUND_QUEUE_US); the measure then counts it as dropped.
  bool soundQueued(int64_t stampUs, int64_t nowUs, int64_t queuedUs, int64_t outputUs);

  // How long after its arrival a frame is to be shown: 0 until sound has come.
  int64_t pictureDelayUs() const;

  // How far the last sound queued will be heard from its picture, as the viewer
  // shows them: the difference between its own lag and the delay of the picture.
  int64_t lastMismatchUs() const { return lastLagUs_ - pictureDelayUs(); }

 private:
  bool measured_ = false;
  int64_t smoothedLagUs_ = 0;
  int64_t lastLagUs_ = 0;
};

}  // namespace tvowner
