// The audio block: the page's sound, for an owner that asked for it with --audio=NAME.
//
// A named section of exactly AUDIO_BLOCK_BYTES beside the shared frame block: a
// 128-byte header followed by a ring of interleaved 32-bit float samples, two per
// sample frame, AUDIO_RING_FRAMES frames (1.37 s at 48 kHz). Multi-byte numbers are
// little-endian; every 32-bit field is 4-byte aligned and every 64-bit field 8-byte
// aligned (a view starts on a page boundary). The frame block does not change.
//
// Who writes what:
//   owner: magic and version, before the host starts; nothing afterwards.
//   host:  everything else, from the thread CEF delivers the sound on. There is one
//          writer and any number of readers, and no lock: a reader never holds up the
//          writer, and the frame mutex is not used for sound.
//
// Frames are numbered from 0 for the host's whole run; frame f lives in ring slot
// f % AUDIO_RING_FRAMES, so the ring keeps the newest AUDIO_RING_FRAMES frames. To add
// a packet of n frames to the W already written, the writer
//   1. stores framesClaimed = W + n, then a release fence,
//   2. writes the samples into their slots,
//   3. updates packetFrame and packetTimeUs under streamSeq (below),
//   4. stores framesWritten = W + n with release semantics.
// A reader loads framesWritten (acquire), copies frames below it, then (after an
// acquire fence) loads framesClaimed: any frame below framesClaimed -
// AUDIO_RING_FRAMES may have been overwritten during the copy and counts as lost.
//
// The stream fields (sampleRate .. packetTimeUs) change together under streamSeq, a
// sequence lock: the writer makes it odd, changes them, and makes it even again, with
// release semantics each time. A reader that loads the same even value before and
// after reading them has a consistent set; otherwise it reads again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tv {

// "ZTA1" as it lies in memory, read as one little-endian 32-bit number.
inline constexpr uint32_t AUDIO_BLOCK_MAGIC = 0x3141545A;
inline constexpr uint32_t AUDIO_BLOCK_VERSION = 1;
inline constexpr size_t AUDIO_HEADER_BYTES = 128;
// Every frame has two slots; a mono stream writes its sample into both.
inline constexpr uint32_t AUDIO_SLOTS_PER_FRAME = 2;
inline constexpr uint32_t AUDIO_RING_FRAMES = 65536;
inline constexpr size_t AUDIO_RING_SAMPLES = size_t{AUDIO_RING_FRAMES} * AUDIO_SLOTS_PER_FRAME;
inline constexpr size_t AUDIO_BLOCK_BYTES = AUDIO_HEADER_BYTES + AUDIO_RING_SAMPLES * sizeof(float);
// What the host asks CEF for.
inline constexpr int AUDIO_SAMPLE_RATE = 48000;
inline constexpr int AUDIO_CHANNELS = 2;

static_assert(AUDIO_BLOCK_BYTES == 524'416);
static_assert((AUDIO_RING_FRAMES & (AUDIO_RING_FRAMES - 1)) == 0);

enum class AudioStreamState : uint32_t {
  None = 0,     // no stream yet
  Playing = 1,  // a stream runs: packets come
  Stopped = 2,  // the last stream ended
  Failed = 3,   // the last stream ended with an error
};

struct AudioBlock {
  uint8_t magic[4];           // AUDIO_BLOCK_MAGIC
  uint32_t version;           // AUDIO_BLOCK_VERSION
  uint32_t hostPid;           // the host's process id once it writes the block; 0 before
  uint32_t streamSeq;         // sequence lock of the stream fields: odd while they change
  uint32_t sampleRate;        // stream field: frames per second of the current stream
  uint32_t channels;          // stream field: 1 or 2
  uint32_t streamState;       // stream field: an AudioStreamState
  uint32_t streamCount;       // stream field: streams started so far
  uint64_t streamStartFrame;  // stream field: the first frame of the current stream
  uint64_t packetFrame;       // stream field: the first frame of the newest packet
  int64_t packetTimeUs;       // stream field: its presentation time (µs, audio clock)
  uint64_t framesClaimed;     // frames written or being written
  uint64_t framesWritten;     // frames complete in the ring
  uint32_t packetsWritten;    // packets put into the ring
  uint32_t packetsDropped;    // packets that could not be put into the ring
  uint32_t streamErrors;      // errors the engine reported
  uint8_t reserved[44];       // zero
  float samples[AUDIO_RING_SAMPLES];
};

static_assert(offsetof(AudioBlock, magic) == 0);
static_assert(offsetof(AudioBlock, version) == 4);
static_assert(offsetof(AudioBlock, hostPid) == 8);
static_assert(offsetof(AudioBlock, streamSeq) == 12);
static_assert(offsetof(AudioBlock, sampleRate) == 16);
static_assert(offsetof(AudioBlock, channels) == 20);
static_assert(offsetof(AudioBlock, streamState) == 24);
static_assert(offsetof(AudioBlock, streamCount) == 28);
static_assert(offsetof(AudioBlock, streamStartFrame) == 32);
static_assert(offsetof(AudioBlock, packetFrame) == 40);
static_assert(offsetof(AudioBlock, packetTimeUs) == 48);
static_assert(offsetof(AudioBlock, framesClaimed) == 56);
static_assert(offsetof(AudioBlock, framesWritten) == 64);
static_assert(offsetof(AudioBlock, packetsWritten) == 72);
static_assert(offsetof(AudioBlock, packetsDropped) == 76);
static_assert(offsetof(AudioBlock, streamErrors) == 80);
static_assert(offsetof(AudioBlock, reserved) == 84);
static_assert(offsetof(AudioBlock, samples) == AUDIO_HEADER_BYTES);
static_assert(sizeof(AudioBlock) == AUDIO_BLOCK_BYTES);
// A 64-bit field shared between processes must be read and written whole.
static_assert(std::atomic_ref<uint64_t>::is_always_lock_free);

// One consistent reading of the stream fields.
struct AudioStreamFields {
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  AudioStreamState state = AudioStreamState::None;
  uint32_t streamCount = 0;
  uint64_t streamStartFrame = 0;
  uint64_t packetFrame = 0;
  int64_t packetTimeUs = 0;
};

// Whether the owner's part of the header is what this host writes into.
bool isAudioBlockHeaderValid(const AudioBlock& block);

// The presentation time of frame `frame` of the stream `fields` describe, from its
// newest packet's time and the sample rate.
int64_t audioFrameTimeUs(const AudioStreamFields& fields, uint64_t frame);

}  // namespace tv
