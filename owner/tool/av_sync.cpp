#include "av_sync.h"

#include <algorithm>

namespace tvowner {

namespace {

// Each measure moves the picture's delay by an eighth of its difference: a frame's
// delay changes by a few milliseconds at a time, and one late piece of sound does not
// shake the picture.
constexpr int64_t SMOOTHING = 8;

}  // namespace

bool AvSync::soundQueued(int64_t stampUs, int64_t nowUs, int64_t queuedUs, int64_t outputUs) {
  const bool drop = queuedUs > MAX_SOUND_QUEUE_US;
  if (drop) queuedUs = 0;
  lastLagUs_ = nowUs + queuedUs + outputUs - stampUs;
  if (!measured_) {
    smoothedLagUs_ = lastLagUs_;
    measured_ = true;
  } else {
    smoothedLagUs_ += (lastLagUs_ - smoothedLagUs_) / SMOOTHING;
  }
  return drop;
}

int64_t AvSync::pictureDelayUs() const {
  if (!measured_) return 0;
  return std::clamp<int64_t>(smoothedLagUs_, 0, MAX_PICTURE_DELAY_US);
}

}  // namespace tvowner
