// The shared frame block: the one channel between the host and its owner process.
//
// A named section of exactly BLOCK_BYTES: an 80-byte header of control and status
// fields followed by one 960 x 540 BGRA frame. Multi-byte numbers are little-endian
// and every 32-bit field is 4-byte aligned (a view starts on a page boundary).
//
// Who writes what:
//   owner: magic, ownerPid, width, height before the host starts; then requestSeq,
//          volume, muted, closeRequested, languageFlag, videoId, startSeconds.
//   host:  pixels and frameCount (under the frame mutex), playerState.
// Each field has one writer while the host runs, and every field but videoId and
// pixels is read and written as one aligned 32-bit access without a lock.
//
// The lock rule: the frame mutex guards `pixels` only. The host takes it for one
// frame copy plus the frameCount increment and waits at most FRAME_LOCK_TIMEOUT_MS
// for it, dropping the frame otherwise. An owner takes it only to copy `pixels` out.
// frameCount grows by an atomic increment after the copy and before the release, so
// an owner that sees it change knows a complete newer frame is in `pixels`.
//
// To ask for a video the owner writes videoId (NUL-terminated), startSeconds and
// languageFlag first and then changes requestSeq: the host reads videoId only in the
// pass that first sees the new requestSeq.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tv {

inline constexpr int FRAME_WIDTH = 960;
inline constexpr int FRAME_HEIGHT = 540;
inline constexpr size_t FRAME_BYTES = size_t{FRAME_WIDTH} * FRAME_HEIGHT * 4;
inline constexpr size_t BLOCK_HEADER_BYTES = 80;
inline constexpr size_t BLOCK_BYTES = BLOCK_HEADER_BYTES + FRAME_BYTES;
// "ZTV5" as it lies in memory, read as one little-endian 32-bit number.
inline constexpr uint32_t BLOCK_MAGIC = 0x3556545A;
inline constexpr uint32_t FRAME_LOCK_TIMEOUT_MS = 10;
inline constexpr size_t VIDEO_ID_BYTES = 32;

static_assert(FRAME_BYTES == 2'073'600);
static_assert(BLOCK_BYTES == 2'073'680);

enum class PlayerState : int32_t {
  Idle = 0,
  Navigating = 1,
  Loaded = 2,
  Failed = 3,
  Playing = 4,
};

struct SharedFrameBlock {
  uint8_t magic[4];              // BLOCK_MAGIC
  uint32_t ownerPid;             // the owner's process id; the host watches it
  uint32_t requestSeq;           // a change asks for a navigation
  uint32_t frameCount;           // frames copied so far; atomic increments, wraps
  int32_t width;                 // must be FRAME_WIDTH
  int32_t height;                // must be FRAME_HEIGHT
  int32_t volume;                // percent; clamped to 0..100 when used
  uint32_t muted;                // non-zero: volume 0
  int32_t playerState;           // a PlayerState code
  uint32_t closeRequested;       // non-zero: the host is to close
  uint32_t languageFlag;         // non-zero: "ro", zero: "en"
  char videoId[VIDEO_ID_BYTES];  // NUL-terminated within its 32 bytes
  uint32_t startSeconds;         // start position of the player page
  uint8_t pixels[FRAME_BYTES];   // BGRA rows, top first, 3840 bytes each
};

static_assert(offsetof(SharedFrameBlock, magic) == 0);
static_assert(offsetof(SharedFrameBlock, ownerPid) == 4);
static_assert(offsetof(SharedFrameBlock, requestSeq) == 8);
static_assert(offsetof(SharedFrameBlock, frameCount) == 12);
static_assert(offsetof(SharedFrameBlock, width) == 16);
static_assert(offsetof(SharedFrameBlock, height) == 20);
static_assert(offsetof(SharedFrameBlock, volume) == 24);
static_assert(offsetof(SharedFrameBlock, muted) == 28);
static_assert(offsetof(SharedFrameBlock, playerState) == 32);
static_assert(offsetof(SharedFrameBlock, closeRequested) == 36);
static_assert(offsetof(SharedFrameBlock, languageFlag) == 40);
static_assert(offsetof(SharedFrameBlock, videoId) == 44);
static_assert(offsetof(SharedFrameBlock, startSeconds) == 76);
static_assert(offsetof(SharedFrameBlock, pixels) == BLOCK_HEADER_BYTES);
static_assert(sizeof(SharedFrameBlock) == BLOCK_BYTES);

// Single 32-bit fields are shared with another process and read or written
// without a lock; these accessors make each access one whole aligned load or store
// that the compiler may neither split, cache nor reorder across a request.
template <typename T>
T readShared(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_acquire);
}
template <typename T>
void writeShared(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

// The header check made once at attach: magic, width and height, each compared as a
// 32-bit value. No other field is examined.
bool isBlockHeaderValid(const SharedFrameBlock& block);

}  // namespace tv
