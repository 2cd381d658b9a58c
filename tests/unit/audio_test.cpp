// The audio block's ring: the host's writer, an owner's reader, and what the host's
// audio stream queues for the event log.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_block.h"
#include "audio/audio_ring.h"
#include "audio/audio_stream.h"

namespace tv {
namespace {

// A zeroed block with the owner's header, as an owner makes it.
struct TestAudioBlock {
  // Zeroing comes before the header fields, which it would otherwise wipe; every counter in the
  // block therefore starts at 0.
  TestAudioBlock() : block(std::make_unique<AudioBlock>()) {
    std::memset(block.get(), 0, sizeof(AudioBlock));
    std::memcpy(block->magic, "ZTA1", 4);
    block->version = AUDIO_BLOCK_VERSION;
  }
  AudioBlock* operator->() const { return block.get(); }
  std::unique_ptr<AudioBlock> block;
};

// A frame's value on each channel, different for every frame of the test.
float leftOf(uint64_t frame) { return static_cast<float>(frame % 100000 + 1); }
// Values run from 1 to 100000, all exact in a float, then repeat: frames 0 and 100000 both give 1.
// None is 0, so an untouched slot of the zeroed block never matches, and the opposite sign on the
// right shows up swapped channels.
float rightOf(uint64_t frame) { return -leftOf(frame); }

// Writes `frames` frames numbered from `first` as one stereo packet.
bool writeFrames(AudioRingWriter& writer, uint64_t first, uint32_t frames, int64_t timeUs = 0) {
  // The writer takes one plane per channel, while a reader hands out interleaved left and right
  // pairs; expectFrames checks that other layout.
  std::vector<float> left(frames), right(frames);
  for (uint32_t i = 0; i < frames; ++i) {
    left[i] = leftOf(first + i);
    right[i] = rightOf(first + i);
  }
  const float* planes[] = {left.data(), right.data()};
  return writer.writePacket(planes, 2, frames, timeUs);
}

// Expected values derive from r.firstFrame, so the samples and the number the reader gives them
// must agree. A failed ASSERT leaves only this helper, and the calling test goes on.
void expectFrames(const std::vector<float>& dst, const AudioRead& r) {
  for (size_t i = 0; i < r.frames; ++i) {
    ASSERT_EQ(dst[i * 2], leftOf(r.firstFrame + i)) << "frame " << r.firstFrame + i;
    ASSERT_EQ(dst[i * 2 + 1], rightOf(r.firstFrame + i)) << "frame " << r.firstFrame + i;
  }
}

TEST(AudioBlockHeader, ChecksMagicAndVersion) {
  struct Case {
    const char* magic;
    uint32_t version;
    bool valid;
  };
  // The magic has to match byte for byte, so the reversed letters fail, and a version on either
  // side of 1 fails too.
  const Case cases[] = {
      {"ZTA1", 1, true},  {"ZTA2", 1, false}, {"1ATZ", 1, false},
      {"ZTV5", 1, false}, {"ZTA1", 0, false}, {"ZTA1", 2, false},
  };
  for (const Case& c : cases) {
    TestAudioBlock block;
    std::memcpy(block->magic, c.magic, 4);
    block->version = c.version;
    EXPECT_EQ(isAudioBlockHeaderValid(*block.block), c.valid) << c.magic << " v" << c.version;
  }
}

TEST(AudioRing, PacketsArriveInOrderWithTheirTimeAndRate) {
  TestAudioBlock block;
  AudioRingWriter writer;
  writer.attach(block.block.get(), 4321);
  EXPECT_EQ(block->hostPid, 4321u);
  AudioRingReader reader(block.block.get());
  std::vector<float> dst(4096 * 2);

  AudioRead r = reader.read(dst.data(), 4096);
  EXPECT_EQ(r.frames, 0u) << "nothing before the first stream";
  EXPECT_EQ(r.stream.state, AudioStreamState::None);

  writer.startStream(48000, 2);
  ASSERT_TRUE(writeFrames(writer, 0, 480, 1'000'000));
  ASSERT_TRUE(writeFrames(writer, 480, 480, 1'010'000));
  // One read joins both packets. The newest is stamped 1,010,000 at frame 480, and 480 frames at
  // 48000 Hz last 10,000 us, which puts frame 0 at 1,000,000.
  r = reader.read(dst.data(), 4096);
  ASSERT_EQ(r.frames, 960u);
  EXPECT_EQ(r.firstFrame, 0u);
  EXPECT_EQ(r.sampleRate, 48000u);
  EXPECT_EQ(r.channels, 2u);
  EXPECT_EQ(r.lost, 0u);
  // The first frame's time follows from the newest packet's: 480 frames before it.
  EXPECT_EQ(r.timeUs, 1'000'000);
  EXPECT_EQ(r.stream.state, AudioStreamState::Playing);
  EXPECT_EQ(r.stream.streamCount, 1u);
  expectFrames(dst, r);

  // A read hands out each frame once; a small buffer gets the oldest first.
  ASSERT_TRUE(writeFrames(writer, 960, 1000, 1'020'000));
  r = reader.read(dst.data(), 300);
  EXPECT_EQ(r.frames, 300u);
  EXPECT_EQ(r.firstFrame, 960u);
  EXPECT_EQ(r.timeUs, 1'020'000);
  expectFrames(dst, r);
  r = reader.read(dst.data(), 4096);
  EXPECT_EQ(r.frames, 700u);
  EXPECT_EQ(r.firstFrame, 1260u);
  // This read begins 300 frames into the packet stamped 1,020,000, and 300 frames at 48000 Hz are
  // 6250 us, so 1,026,250 is expected.
  EXPECT_EQ(r.timeUs, 1'020'000 + 300 * 1'000'000 / 48000);
  expectFrames(dst, r);
  EXPECT_EQ(reader.read(dst.data(), 4096).frames, 0u);
  EXPECT_EQ(block->packetsWritten, 3u);
  EXPECT_EQ(block->framesWritten, 1960u);
  // With no write under way the claimed and the written counts agree, here 480 + 480 + 1000.
  EXPECT_EQ(block->framesClaimed, 1960u);
}

TEST(AudioRing, MonoFillsBothSlotsAndFurtherChannelsAreLeftOut) {
  TestAudioBlock block;
  AudioRingWriter writer;
  writer.attach(block.block.get(), 1);
  writer.startStream(44100, 1);
  const float mono[] = {0.25f, -0.5f};
  const float* one[] = {mono};
  ASSERT_TRUE(writer.writePacket(one, 1, 2, 0));
  const float a[] = {1, 2}, b[] = {3, 4}, c[] = {5, 6};
  const float* three[] = {a, b, c};
  // The packet brings three channels to a stream started with one. Its first two planes fill the
  // slots and c is dropped, while the reader still reports the stream's own count of 1.
  ASSERT_TRUE(writer.writePacket(three, 3, 2, 0));
  AudioRingReader reader(block.block.get());
  std::vector<float> dst(8);
  const AudioRead r = reader.read(dst.data(), 4);
  ASSERT_EQ(r.frames, 4u);
  EXPECT_EQ(r.channels, 1u);
  EXPECT_EQ(r.sampleRate, 44100u);
  // The mono samples appear twice each, then a and b interleave as 1, 3 and 2, 4.
  EXPECT_EQ(dst, (std::vector<float>{0.25f, 0.25f, -0.5f, -0.5f, 1, 3, 2, 4}));
}

TEST(AudioRing, PacketsThatCannotBeWrittenAreCountedAsDropped) {
  TestAudioBlock block;
  AudioRingWriter writer;
  writer.attach(block.block.get(), 1);
  const float left[4] = {};
  const float* planes[] = {left, left};
  const float* missing[] = {left, nullptr};
  EXPECT_FALSE(writer.writePacket(planes, 2, 4, 0)) << "before any stream";
  writer.startStream(48000, 2);
  EXPECT_FALSE(writer.writePacket(nullptr, 2, 4, 0)) << "no data";
  EXPECT_FALSE(writer.writePacket(missing, 2, 4, 0)) << "a channel without data";
  EXPECT_FALSE(writer.writePacket(planes, 0, 4, 0)) << "no channel";
  EXPECT_FALSE(writer.writePacket(planes, 2, 0, 0)) << "no frame";
  std::vector<float> tooLong(AUDIO_RING_FRAMES + 1);
  const float* longPlanes[] = {tooLong.data(), tooLong.data()};
  EXPECT_FALSE(writer.writePacket(longPlanes, 2, AUDIO_RING_FRAMES + 1, 0)) << "longer than ring";
  writer.endStream(AudioStreamState::Stopped);
  EXPECT_FALSE(writer.writePacket(planes, 2, 4, 0)) << "after the stream";
  // One for each refused call above: one before the stream, five during it and one after it.
  EXPECT_EQ(block->packetsDropped, 7u);
  EXPECT_EQ(block->packetsWritten, 0u);
  EXPECT_EQ(block->framesWritten, 0u);
  // A refusal must not move the claim either, because a reader gives up old frames on the strength
  // of framesClaimed alone.
  EXPECT_EQ(block->framesClaimed, 0u);
}

TEST(AudioRing, AReaderTooSlowForTheRingLosesTheOldestAndSaysHowMany) {
  TestAudioBlock block;
  AudioRingWriter writer;
  writer.attach(block.block.get(), 1);
  writer.startStream(48000, 2);
  const uint64_t total = AUDIO_RING_FRAMES + 5000;
  for (uint64_t f = 0; f < total; f += 1000) {
    // The last packet is cut to what remains, so exactly `total` frames are written whether or not
    // 1000 divides it.
    ASSERT_TRUE(writeFrames(writer, f, static_cast<uint32_t>(std::min<uint64_t>(1000, total - f))));
  }
  // Made after all the writing, the reader still counts from frame 0, so the 5000 frames already
  // overwritten are reported as lost and not silently skipped.
  AudioRingReader reader(block.block.get());
  std::vector<float> dst(size_t{AUDIO_RING_FRAMES} * 2);
  const AudioRead r = reader.read(dst.data(), AUDIO_RING_FRAMES);
  EXPECT_EQ(r.lost, 5000u);
  EXPECT_EQ(r.firstFrame, 5000u);
  EXPECT_EQ(r.frames, size_t{AUDIO_RING_FRAMES});
  expectFrames(dst, r);
}

TEST(AudioRing, FramesTheWriterClaimedDuringTheCopyAreGivenUp) {
  TestAudioBlock block;
  AudioRingWriter writer;
  writer.attach(block.block.get(), 1);
  writer.startStream(48000, 2);
  // Each packet is a full 4096 frames, so the counts below hold only while that divides
  // AUDIO_RING_FRAMES; a remainder would push the writing past one ring's length.
  for (uint64_t f = 0; f < AUDIO_RING_FRAMES; f += 4096) ASSERT_TRUE(writeFrames(writer, f, 4096));
  // A writer that has claimed the next 1000 frames is overwriting the slots of the
  // oldest 1000 while the reader copies them.
  block->framesClaimed = AUDIO_RING_FRAMES + 1000;
  AudioRingReader reader(block.block.get());
  std::vector<float> dst(size_t{AUDIO_RING_FRAMES} * 2);
  const AudioRead r = reader.read(dst.data(), AUDIO_RING_FRAMES);
  EXPECT_EQ(r.lost, 1000u);
  EXPECT_EQ(r.firstFrame, 1000u);
  EXPECT_EQ(r.frames, size_t{AUDIO_RING_FRAMES} - 1000);
  expectFrames(dst, r);
  // The position moves past the given-up frames as well as the delivered ones, 1000 +
  // (AUDIO_RING_FRAMES - 1000), so a later read does not count them again.
  EXPECT_EQ(reader.position(), uint64_t{AUDIO_RING_FRAMES});
}

TEST(AudioRing, AReaderFinishesAStreamWithItsOwnRateBeforeTheNext) {
  TestAudioBlock block;
  AudioRingWriter writer;
  writer.attach(block.block.get(), 1);
  AudioRingReader reader(block.block.get());
  std::vector<float> dst(8192);
  writer.startStream(44100, 2);
  ASSERT_TRUE(writeFrames(writer, 0, 100, 5'000'000));
  // This short read matters: it puts the reader inside the first stream, so that it knows the
  // 44100 Hz rate after the block's fields have moved on to the second.
  EXPECT_EQ(reader.read(dst.data(), 10).frames, 10u);
  ASSERT_TRUE(writeFrames(writer, 100, 100, 5'000'000 + 100 * 1'000'000 / 44100));
  writer.endStream(AudioStreamState::Stopped);
  writer.startStream(48000, 1);
  ASSERT_TRUE(writeFrames(writer, 200, 50, 9'000'000));

  AudioRead r = reader.read(dst.data(), 4096);
  EXPECT_EQ(r.firstFrame, 10u);
  EXPECT_EQ(r.frames, 190u) << "the read stops at the end of the first stream";
  EXPECT_EQ(r.sampleRate, 44100u);
  // Ten frames at 44100 Hz are 226 us after integer division, so the time is 5,000,226 even though
  // the newest packet by now belongs to another stream.
  EXPECT_EQ(r.timeUs, 5'000'000 + 10 * 1'000'000 / 44100);
  // The stream fields describe the block's latest stream, already the second, while sampleRate
  // describes the frames handed out.
  EXPECT_EQ(r.stream.streamCount, 2u);
  expectFrames(dst, r);
  r = reader.read(dst.data(), 4096);
  EXPECT_EQ(r.firstFrame, 200u);
  EXPECT_EQ(r.frames, 50u);
  EXPECT_EQ(r.sampleRate, 48000u);
  EXPECT_EQ(r.channels, 1u);
  EXPECT_EQ(r.timeUs, 9'000'000);
  EXPECT_EQ(r.lost, 0u);

  // A reader that never was in a stream cannot tell its rate: its frames are passed over.
  writer.endStream(AudioStreamState::Stopped);
  AudioRingReader late(block.block.get());
  r = late.read(dst.data(), 4096);
  // Frames 0 to 199 belong to the first stream, whose rate has left the block. The 50 frames of
  // the second remain readable although that stream has stopped.
  EXPECT_EQ(r.lost, 200u);
  EXPECT_EQ(r.firstFrame, 200u);
  EXPECT_EQ(r.frames, 50u);
  EXPECT_EQ(r.stream.state, AudioStreamState::Stopped);
}

TEST(AudioRing, StreamFieldsHalfChangedAreNotReadAsASet) {
  TestAudioBlock block;
  AudioRingWriter writer;
  writer.attach(block.block.get(), 1);
  writer.startStream(48000, 2);
  AudioRingReader reader(block.block.get());
  ASSERT_TRUE(reader.streamFields().has_value());
  // A writer that died between the two halves of a change leaves the lock odd.
  block->streamSeq += 1;
  EXPECT_FALSE(reader.streamFields().has_value());
  std::vector<float> dst(16);
  // The read has to come back empty here; waiting for the lock to turn even would never end once
  // its writer is gone.
  EXPECT_EQ(reader.read(dst.data(), 8).frames, 0u);
}

// One writer and one reader on two threads, the reader with a small buffer: every
// frame it keeps is the frame its number says, and the frames kept plus those lost
// are every frame written, in order and without a gap.
TEST(AudioRing, AReaderBesideTheWriterKeepsOnlyWholeFramesAndCountsTheRest) {
  TestAudioBlock block;
  AudioRingWriter writer;
  writer.attach(block.block.get(), 1);
  writer.startStream(48000, 2);
  constexpr uint64_t TOTAL = 2'000'000;
  std::atomic<bool> done{false};
  std::thread writing([&] {
    // TOTAL is a multiple of 500, and the reading loop ends only at position TOTAL, so it relies
    // on every one of these packets being accepted.
    for (uint64_t f = 0; f < TOTAL; f += 500) writeFrames(writer, f, 500);
    done = true;
  });
  AudioRingReader reader(block.block.get());
  std::vector<float> dst(3000 * 2);
  uint64_t kept = 0, lost = 0, expected = 0;
  for (;;) {
    // Loaded before the read, so a true value means that the read after it began once the last
    // packet was written.
    const bool finished = done.load();
    const AudioRead r = reader.read(dst.data(), 3000);
    lost += r.lost;
    if (r.frames > 0) {
      // Lost frames lie before the delivered ones: with 3000 expected and 500 lost, the read must
      // start at frame 3500.
      ASSERT_EQ(r.firstFrame, expected + r.lost);
      expectFrames(dst, r);
      kept += r.frames;
      expected = r.firstFrame + r.frames;
    } else {
      // A read may lose frames and deliver none; they still have to move the expected number on,
      // or the next check would be off by them.
      expected += r.lost;
    }
    if (finished && reader.position() == TOTAL) break;
  }
  writing.join();
  EXPECT_EQ(kept + lost, TOTAL);
  // Without this the sum above would also hold for a reader that lost everything.
  EXPECT_GT(kept, 0u);
}

// The packet's time is in milliseconds, both clock readings and the result are in microseconds.
TEST(AudioClock, PresentationTimesMoveFromTheWallClockToTheMonotonicOne) {
  // A packet due 20 ms from now on the wall clock is due 20 ms from now on the other.
  EXPECT_EQ(audioClockTimeUs(1'700'000'000'020, 1'700'000'000'000'000, 5'000'000), 5'020'000);
  // A packet already 500 ms late stays late: 5,000,000 - 500,000 gives 4,500,000, so the
  // difference has to be signed.
  EXPECT_EQ(audioClockTimeUs(1'700'000'000'000, 1'700'000'000'500'000, 5'000'000), 4'500'000);
}

TEST(AudioStreamEvents, StreamsAreLoggedThroughTheQueueAndOnlyWhenAttached) {
  AudioStream stream;
  stream.streamStarted(48000, 2);
  stream.streamFailed("ignored");
  EXPECT_TRUE(stream.takeEvents().empty()) << "a host without a block says nothing of sound";

  TestAudioBlock block;
  stream.attach(block.block.get(), 7);
  stream.streamStarted(48000, 2);
  stream.streamStopped();
  stream.streamStarted(22050, 1);
  stream.streamFailed("device \"lost\"\nagain");
  stream.streamStarted(0, 2);
  // The refused start is logged as well. A line break in the error text becomes a question mark,
  // which keeps each event on one line, while quotes pass through.
  const std::vector<std::string> expected = {
      "audio stream started: 48000 Hz, 2 channels", "audio stream stopped",
      "audio stream started: 22050 Hz, 1 channel",  "audio stream error: device \"lost\"?again",
      "audio stream refused: 0 Hz, 2 channels",
  };
  EXPECT_EQ(stream.takeEvents(), expected);
  EXPECT_TRUE(stream.takeEvents().empty());
  // The device failure and the refused start each count as an error.
  EXPECT_EQ(block->streamErrors, 2u);
  EXPECT_EQ(block->streamCount, 2u) << "a stream that was refused did not start";
  EXPECT_EQ(block->streamState, static_cast<uint32_t>(AudioStreamState::Failed));

  // Stops are queued even with no stream playing. The three beyond AUDIO_EVENTS_KEPT are only
  // counted, and that count comes out as one extra closing line.
  for (size_t i = 0; i < AUDIO_EVENTS_KEPT + 3; ++i) stream.streamStopped();
  const std::vector<std::string> flood = stream.takeEvents();
  ASSERT_EQ(flood.size(), AUDIO_EVENTS_KEPT + 1);
  EXPECT_EQ(flood.back(), "audio events not logged: 3");
  stream.detach();
  EXPECT_FALSE(stream.attached());
}

}  // namespace
}  // namespace tv
