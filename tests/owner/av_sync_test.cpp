// tv-owner view's measure of how long the picture waits for the sound.
#include <gtest/gtest.h>

#include <cstdint>

#include "av_sync.h"

namespace tvowner {
namespace {

TEST(AvSync, ThePictureWaitsAsLongAsTheSoundTakesToBeHeard) {
  AvSync sync;
  EXPECT_EQ(sync.pictureDelayUs(), 0) << "no sound, no wait";
  // Sound comes 30 ms after its stamp, in 21 ms pieces, into an output that holds 40 to
  // 60 ms and plays 11 ms after that: it is heard 81 to 101 ms after its stamp.
  int64_t stamp = 1'000'000;
  for (int i = 0; i < 200; ++i, stamp += 21'000) {
    const int64_t queued = 40'000 + (i % 3) * 10'000;
    EXPECT_FALSE(sync.soundQueued(stamp, stamp + 30'000, queued, 11'000));
    if (i >= 20) {
      // The picture shown that much later meets each piece within 40 ms.
      EXPECT_LE(std::abs(sync.lastMismatchUs()), 40'000) << "piece " << i;
      EXPECT_NEAR(double(sync.pictureDelayUs()), 91'000.0, 12'000.0) << "piece " << i;
    }
  }
}

TEST(AvSync, OneLatePieceMovesThePictureAnEighth) {
  AvSync sync;
  sync.soundQueued(0, 50'000, 0, 0);
  EXPECT_EQ(sync.pictureDelayUs(), 50'000);
  sync.soundQueued(0, 130'000, 0, 0);
  EXPECT_EQ(sync.pictureDelayUs(), 60'000);
  EXPECT_EQ(sync.lastMismatchUs(), 70'000);
}

TEST(AvSync, TheWaitIsBoundedAndAQueueTooLongIsDropped) {
  AvSync sync;
  sync.soundQueued(0, 2'000'000, 0, 0);
  EXPECT_EQ(sync.pictureDelayUs(), MAX_PICTURE_DELAY_US);
  AvSync early;
  early.soundQueued(100'000, 0, 0, 0);
  EXPECT_EQ(early.pictureDelayUs(), 0) << "sound ahead of its stamp never makes the picture early";
  AvSync stalled;
  EXPECT_TRUE(stalled.soundQueued(0, 10'000, MAX_SOUND_QUEUE_US + 1, 5'000));
  // The queue is dropped, so the sound is heard after the output's own latency only.
  EXPECT_EQ(stalled.pictureDelayUs(), 15'000);
}

}  // namespace
}  // namespace tvowner
