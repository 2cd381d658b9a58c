// The time stamp that the benchmark page draws into its own pixels, read back from
// a BGRA frame, with the page's count of its animation frames. The page's comment
// describes the layout: 48 blocks of 20 x 20 pixels in two rows of 24 from (8, 8),
// white for 1 and black for 0, 44 bits of milliseconds since the epoch and a 4-bit
// check; a third row holds the count.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

// Reads `count` blocks from block `first` on (row by row) into `bits`; false when one of
// them is neither black nor white.
inline bool readBlocks(const uint8_t* bgra, size_t stride, int first, int count, int* bits) {
  constexpr int BLOCK = 20, X0 = 8, Y0 = 8, PER_ROW = 24;
  for (int i = 0; i < count; ++i) {
    const int block = first + i;
    const int cx = X0 + (block % PER_ROW) * BLOCK + BLOCK / 2;
    const int cy = Y0 + (block / PER_ROW) * BLOCK + BLOCK / 2;
    int sum = 0;
    for (int dy = -2; dy <= 2; dy += 2) {
      for (int dx = -2; dx <= 2; dx += 2) {
        const uint8_t* p =
            bgra + static_cast<size_t>(cy + dy) * stride + static_cast<size_t>(cx + dx) * 4;
        sum += (p[0] + p[1] + p[2]) / 3;
      }
    }
    const int mean = sum / 9;
    if (mean > 96 && mean < 160) return false;  // neither black nor white: no stamp here
    bits[i] = mean >= 128 ? 1 : 0;
  }
  return true;
}

// The page's count of animation frames drawn (modulo 2^20), from the third row, or -1.
inline int64_t decodeFrameCount(const uint8_t* bgra, size_t stride) {
  int bits[24];
  if (!readBlocks(bgra, stride, 48, 24, bits)) return -1;
  int64_t value = 0;
  for (int i = 0; i < 20; ++i) value = (value << 1) | bits[i];
  int check = 0;
  for (int i = 20; i < 24; ++i) check = (check << 1) | bits[i];
  int sum = 0;
  for (int k = 0; k < 5; ++k) sum += static_cast<int>((value >> (4 * k)) & 15);
  return (sum & 15) == check ? value : -1;
}

// Returns the stamp in milliseconds, or -1 when the frame holds no readable stamp.
inline int64_t decodeStamp(const uint8_t* bgra, size_t stride) {
  int bits[48];
  if (!readBlocks(bgra, stride, 0, 48, bits)) return -1;
  uint64_t value = 0;
  for (int i = 0; i < 44; ++i) value = (value << 1) | static_cast<uint64_t>(bits[i]);
  int check = 0;
  for (int i = 44; i < 48; ++i) check = (check << 1) | bits[i];
  uint64_t v = value;
  int sum = 0;
  for (int k = 0; k < 11; ++k) {
    sum += static_cast<int>(v & 15);
    v >>= 4;
  }
  if ((sum & 15) != check) return -1;
  return static_cast<int64_t>(value);
}

}  // namespace bench
