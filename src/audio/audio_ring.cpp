/*
 * Passes sound through memory shared by one writer and its readers, with atomic operations in
 * place of locks. writePacket announces which frames it will overwrite, copies the samples,
 * updates the stream fields and then publishes the new total. read takes the fields and the total,
 * copies, and checks the announcement to discard what was overwritten meanwhile. A packet is
 * accepted only after attach and then startStream.
 */
#include "audio/audio_ring.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace tv {

namespace {

// Gives the same slot as a remainder because the ring size is a power of two: frame 65538 lands in
// slot 2.
constexpr uint64_t RING_MASK = AUDIO_RING_FRAMES - 1;
// How often a reader looks again at stream fields that are being changed. A change
// takes the writer well under a microsecond, so this only runs out when the writer
// died half-way through one.
constexpr int FIELD_READ_ATTEMPTS = 1000;

template <typename T>
T load(const T& field, std::memory_order order) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(order);
}

template <typename T>
void store(T& field, T value, std::memory_order order) {
  std::atomic_ref<T>(field).store(value, order);
}

}  // namespace

bool isAudioBlockHeaderValid(const AudioBlock& block) {
  uint32_t magic = 0;
  std::memcpy(&magic, block.magic, sizeof magic);
  return magic == AUDIO_BLOCK_MAGIC &&
         load(block.version, std::memory_order_acquire) == AUDIO_BLOCK_VERSION;
}

// The unsigned difference becomes signed, so frames before the newest packet get earlier times: at
// 48000 Hz with packetFrame 960, frame 480 has offset -480 and lies 10000 µs before packetTimeUs.
int64_t audioFrameTimeUs(const AudioStreamFields& fields, uint64_t frame) {
  if (fields.sampleRate == 0) return fields.packetTimeUs;
  const auto offset = static_cast<int64_t>(frame - fields.packetFrame);
  return fields.packetTimeUs + offset * 1'000'000 / static_cast<int64_t>(fields.sampleRate);
}

// ---- Writer ---------------------------------------------------------------------------

void AudioRingWriter::attach(AudioBlock* block, uint32_t hostPid) {
  block_ = block;
  streaming_ = false;
  store(block_->hostPid, hostPid, std::memory_order_release);
}

// The fence keeps the field changes from being seen before the odd number. Each call needs its
// endStreamFields, or the number stays odd and readers give up: 6 becomes 7 here and 8 there.
void AudioRingWriter::beginStreamFields() {
  const uint32_t seq = load(block_->streamSeq, std::memory_order_relaxed);
  store(block_->streamSeq, seq + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
}

void AudioRingWriter::endStreamFields() {
  const uint32_t seq = load(block_->streamSeq, std::memory_order_relaxed);
  store(block_->streamSeq, seq + 1, std::memory_order_release);
}

void AudioRingWriter::startStream(uint32_t sampleRate, uint32_t channels) {
  if (block_ == nullptr) return;
  // A new stream starts at the running total, not at 0, so frame numbers keep rising across
  // streams and a reader can compare its place with streamStartFrame.
  const uint64_t written = load(block_->framesWritten, std::memory_order_relaxed);
  beginStreamFields();
  store(block_->sampleRate, sampleRate, std::memory_order_relaxed);
  store(block_->channels, channels, std::memory_order_relaxed);
  store(block_->streamState, static_cast<uint32_t>(AudioStreamState::Playing),
        std::memory_order_relaxed);
  store(block_->streamCount, load(block_->streamCount, std::memory_order_relaxed) + 1,
        std::memory_order_relaxed);
  store(block_->streamStartFrame, written, std::memory_order_relaxed);
  store(block_->packetFrame, written, std::memory_order_relaxed);
  store(block_->packetTimeUs, int64_t{0}, std::memory_order_relaxed);
  endStreamFields();
  streaming_ = true;
}

void AudioRingWriter::endStream(AudioStreamState state) {
  if (block_ == nullptr) return;
  beginStreamFields();
  // Only the state changes: rate, channels and the packet's time stay for readers that still have
  // frames of this stream to fetch.
  store(block_->streamState, static_cast<uint32_t>(state), std::memory_order_relaxed);
  endStreamFields();
  streaming_ = false;
}

bool AudioRingWriter::writePacket(const float* const* planes, uint32_t planeCount, uint32_t frames,
                                  int64_t timeUs) {
  if (block_ == nullptr) return false;
  bool usable = streaming_ && planes != nullptr && planeCount > 0 && frames > 0 &&
                frames <= AUDIO_RING_FRAMES;
  for (uint32_t c = 0; usable && c < std::min<uint32_t>(planeCount, 2); ++c) {
    usable = planes[c] != nullptr;
  }
  if (!usable) {
    // framesWritten stays as it was, so a dropped packet leaves no gap in the frame numbers.
    store(block_->packetsDropped, load(block_->packetsDropped, std::memory_order_relaxed) + 1,
          std::memory_order_relaxed);
    return false;
  }
  const uint64_t first = load(block_->framesWritten, std::memory_order_relaxed);
  const uint64_t end = first + frames;
  // Readers learn which slots are about to change before any of them does.
  store(block_->framesClaimed, end, std::memory_order_relaxed);
  // Without this fence a reader could copy new samples, still see the old framesClaimed and accept
  // overwritten frames.
  std::atomic_thread_fence(std::memory_order_release);

  const float* left = planes[0];
  const float* right = planeCount > 1 ? planes[1] : planes[0];
  float* ring = block_->samples;
  for (uint32_t i = 0; i < frames; ++i) {
    // A packet may wrap: with first 65530, i = 5 goes to slot 65535 and i = 6 to slot 0.
    float* slot = ring + ((first + i) & RING_MASK) * AUDIO_SLOTS_PER_FRAME;
    slot[0] = left[i];
    slot[1] = right[i];
  }

  // A reader may see this packet's fields while framesWritten does not count it yet;
  // audioFrameTimeUs then works backwards from it.
  beginStreamFields();
  store(block_->packetFrame, first, std::memory_order_relaxed);
  store(block_->packetTimeUs, timeUs, std::memory_order_relaxed);
  endStreamFields();
  store(block_->packetsWritten, load(block_->packetsWritten, std::memory_order_relaxed) + 1,
        std::memory_order_relaxed);
  store(block_->framesWritten, end, std::memory_order_release);
  return true;
}

void AudioRingWriter::countStreamError() {
  if (block_ == nullptr) return;
  store(block_->streamErrors, load(block_->streamErrors, std::memory_order_relaxed) + 1,
        std::memory_order_relaxed);
}

// ---- Reader ---------------------------------------------------------------------------

std::optional<AudioStreamFields> AudioRingReader::streamFields() const {
  if (block_ == nullptr) return std::nullopt;
  for (int attempt = 0; attempt < FIELD_READ_ATTEMPTS; ++attempt) {
    const uint32_t before = load(block_->streamSeq, std::memory_order_acquire);
    if ((before & 1u) != 0) {
      std::this_thread::yield();
      continue;
    }
    AudioStreamFields f;
    f.sampleRate = load(block_->sampleRate, std::memory_order_relaxed);
    f.channels = load(block_->channels, std::memory_order_relaxed);
    f.state = static_cast<AudioStreamState>(load(block_->streamState, std::memory_order_relaxed));
    f.streamCount = load(block_->streamCount, std::memory_order_relaxed);
    f.streamStartFrame = load(block_->streamStartFrame, std::memory_order_relaxed);
    f.packetFrame = load(block_->packetFrame, std::memory_order_relaxed);
    f.packetTimeUs = load(block_->packetTimeUs, std::memory_order_relaxed);
    // Keeps the field loads ahead of the second look at streamSeq; otherwise a change during them
    // could go unnoticed.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (load(block_->streamSeq, std::memory_order_relaxed) == before) return f;
  }
  return std::nullopt;
}

AudioRead AudioRingReader::read(float* dst, size_t maxFrames) {
  AudioRead r;
  // The fields are read before framesWritten, so the total cannot be below the streamStartFrame
  // they name. A null block also ends here, with next_ untouched.
  const std::optional<AudioStreamFields> now = streamFields();
  if (!now) return r;
  r.stream = *now;
  const uint64_t written = load(block_->framesWritten, std::memory_order_acquire);
  if (now->streamCount == 0 || written == 0) return r;
  // A reader never runs ahead of the writer; should it be (a block reused by a new
  // host), it starts again from the newest frame.
  if (next_ > written) next_ = written;

  // Frames below the current stream's start belong to the stream before it. Their
  // rate is known when this reader was in that stream; otherwise they are passed over.
  uint64_t end = written;
  AudioStreamFields format = *now;
  if (next_ < now->streamStartFrame) {
    // Only the stream directly before can be finished with known fields: a reader at 900, with the
    // new stream starting at 1000, stops at 1000 and uses the old rate.
    if (current_ && current_->streamCount + 1 == now->streamCount) {
      format = *current_;
      end = now->streamStartFrame;
    } else {
      r.lost += now->streamStartFrame - next_;
      next_ = now->streamStartFrame;
    }
  }
  if (end == written) current_ = *now;
  // More than a ring behind, the oldest frames are gone: with end 100000 and next_ 10000, 24464
  // are lost and reading resumes at 34464.
  if (end - next_ > AUDIO_RING_FRAMES) {
    r.lost += end - AUDIO_RING_FRAMES - next_;
    next_ = end - AUDIO_RING_FRAMES;
  }

  size_t count = static_cast<size_t>(std::min<uint64_t>(end - next_, maxFrames));
  if (dst == nullptr) count = 0;
  // Two copies at most: up to the end of the ring, then from its start.
  const uint64_t slot = next_ & RING_MASK;
  // At slot 65530 a count of 10 splits into 6 frames and 4; without a wrap the second copy has
  // length zero.
  const size_t firstPart = static_cast<size_t>(std::min<uint64_t>(count, AUDIO_RING_FRAMES - slot));
  if (count > 0) {
    std::memcpy(dst, block_->samples + slot * AUDIO_SLOTS_PER_FRAME,
                firstPart * AUDIO_SLOTS_PER_FRAME * sizeof(float));
    std::memcpy(dst + firstPart * AUDIO_SLOTS_PER_FRAME, block_->samples,
                (count - firstPart) * AUDIO_SLOTS_PER_FRAME * sizeof(float));
  }

  // Slots the writer claimed while they were being copied may hold newer frames: those
  // at the start of the copy are given up.
  std::atomic_thread_fence(std::memory_order_acquire);
  const uint64_t claimed = load(block_->framesClaimed, std::memory_order_relaxed);
  // The test keeps the unsigned subtraction from wrapping while less than a ring has been claimed.
  const uint64_t oldestSafe = claimed > AUDIO_RING_FRAMES ? claimed - AUDIO_RING_FRAMES : 0;
  uint64_t first = next_;
  if (first < oldestSafe) {
    // With claimed at 70000 the oldest intact frame is 4464, so a copy of 1000 frames from 4000
    // loses 464 and keeps 536. The cap at count means a wholly overwritten copy returns no frames.
    const size_t torn = static_cast<size_t>(std::min<uint64_t>(count, oldestSafe - first));
    if (count > torn) {
      std::memmove(dst, dst + torn * AUDIO_SLOTS_PER_FRAME,
                   (count - torn) * AUDIO_SLOTS_PER_FRAME * sizeof(float));
    }
    r.lost += torn;
    count -= torn;
    first += torn;
  }
  next_ = first + count;
  r.frames = count;
  r.firstFrame = first;
  r.timeUs = audioFrameTimeUs(format, first);
  r.sampleRate = format.sampleRate;
  r.channels = format.channels;
  return r;
}

}  // namespace tv
