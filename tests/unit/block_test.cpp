/*
 * Tests the check of a shared block's header and the copying of painted frames into that block.
 * The fixture gives each test a zeroed block with a valid header, a named mutex, a wake object
 * tied to the block's frameCount and a frame filled with one byte value. Tests paint through
 * copy(), then read frameCount and pixels straight from the block to see what copyFrame did or
 * refused to do.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "block/frame_copy.h"
#include "block/shared_frame_block.h"
#include "fake_engine.h"

namespace tv {
namespace {

// Most failing rows keep one property right, so a check of that property alone would let them
// through: 5VTZ has the right characters in reverse, 1920x1080 the right ratio and 540x960 the
// right area.
TEST(BlockHeader, ChecksMagicWidthAndHeight) {
  struct Case {
    const char* magic;
    int32_t width, height;
    bool valid;
  };
  const Case cases[] = {
      {"ZTV5", 960, 540, true},    {"5VTZ", 960, 540, false}, {"ZTV4", 960, 540, false},
      {"ZTV5", 1920, 1080, false}, {"ZTV5", 540, 960, false}, {"ZTV5", 960, 0, false},
  };
  for (const Case& c : cases) {
    testing::TestBlock block;
    std::memcpy(block->magic, c.magic, 4);
    block->width = c.width;
    block->height = c.height;
    EXPECT_EQ(isBlockHeaderValid(*block), c.valid) << c.magic << " " << c.width << "x" << c.height;
  }
}

class FrameCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side from opening each other's mutex
    // and wake object.
    name = u"tv-unit-frame-" + platform::utf8ToUtf16(std::to_string(platform::currentProcessId()));
    mutex = platform::NamedMutex::openOrCreate(name, true);
    ASSERT_TRUE(mutex.valid());
    wake = platform::FrameWake::open(name + u"-block", &block->frameCount);
    ASSERT_TRUE(wake.valid());
    // The block starts as zeros, so a nonzero fill makes a copy that wrote nothing fail the
    // comparison.
    paint.assign(FRAME_BYTES, 0x5A);
  }
  bool copy(cef_paint_element_type_t type, const void* buffer, int w = 960, int h = 540) {
    return copyFrame(block.block.get(), mutex, wake, type, buffer, w, h);
  }
  std::u16string name;
  platform::NamedMutex mutex;
  platform::FrameWake wake;
  testing::TestBlock block;
  std::vector<uint8_t> paint;
};

TEST_F(FrameCopy, CopiesViewPaintsWholeAndCountsEach) {
  ASSERT_TRUE(copy(PET_VIEW, paint.data()));
  EXPECT_EQ(block->frameCount, 1u);
  EXPECT_EQ(std::memcmp(block->pixels, paint.data(), FRAME_BYTES), 0);
  // Changing just the last byte shows that the second copy runs to the very end of the frame.
  paint[FRAME_BYTES - 1] = 0x01;
  ASSERT_TRUE(copy(PET_VIEW, paint.data()));
  EXPECT_EQ(block->frameCount, 2u);
  EXPECT_EQ(block->pixels[FRAME_BYTES - 1], 0x01);
  // The mutex is free again after each copy.
  EXPECT_EQ(mutex.lock(0), platform::NamedMutex::LockResult::Acquired);
  mutex.unlock();
}

// A sleeper that the copy did not wake would sleep for the whole minute: the test's
// own time limit ends first.
TEST_F(FrameCopy, WakesWhoeverSleepsUntilTheCountMoves) {
  std::atomic<bool> sleeping{false};
  std::atomic<bool> timedOut{false};
  std::thread sleeper([&] {
    sleeping = true;
    // The loop reads the count again after each return, so a wake-up without a new frame sends the
    // thread back to sleep. The atomic read is needed because the copy changes the count from
    // another thread.
    while (std::atomic_ref<uint32_t>(block->frameCount).load() == 0) {
      if (wake.sleepWhile(0, 60'000) == platform::FrameWake::SleepResult::TimedOut) {
        timedOut = true;
        return;
      }
    }
  });
  while (!sleeping) std::this_thread::yield();
  // Give the sleeper the time to fall asleep; had it not yet, it sees the new count
  // before it sleeps, and the test passes without the wake-up having been needed.
  platform::sleepMs(100);
  ASSERT_TRUE(copy(PET_VIEW, paint.data()));
  sleeper.join();
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(block->frameCount, 1u);
}

TEST_F(FrameCopy, CountWrapsAround) {
  // The largest 32-bit count, so the next frame takes it to 0. A reader therefore has to compare
  // counts for being different, not for being larger.
  block->frameCount = 0xFFFFFFFFu;
  ASSERT_TRUE(copy(PET_VIEW, paint.data()));
  EXPECT_EQ(block->frameCount, 0u);
}

TEST_F(FrameCopy, DropsWhatIsNotTheViewFrame) {
  EXPECT_FALSE(copy(PET_POPUP, paint.data()));
  // A type that is neither view nor popup: the copy has to accept PET_VIEW alone, not merely
  // refuse PET_POPUP.
  EXPECT_FALSE(copy(static_cast<cef_paint_element_type_t>(7), paint.data()));
  EXPECT_FALSE(copy(PET_VIEW, paint.data(), 959, 540));
  EXPECT_FALSE(copy(PET_VIEW, paint.data(), 960, 541));
  EXPECT_FALSE(copy(PET_VIEW, nullptr));
  EXPECT_FALSE(copyFrame(nullptr, mutex, wake, PET_VIEW, paint.data(), 960, 540));
  EXPECT_EQ(block->frameCount, 0u);
  // Had one of the refused calls written anything, this byte would be 0x5A.
  EXPECT_EQ(block->pixels[0], 0);
}

}  // namespace
}  // namespace tv
