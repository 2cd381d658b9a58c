/*
 * Streams interleaved stereo float samples into a WAV file whose length is unknown until the end.
 * Opening writes a header for zero frames to hold its place, writing appends samples and counts
 * them, and finishing goes back to the start to put the real rate and sizes there. A failed file
 * write is remembered in between and reported only on finishing.
 */
#include "wav.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tvowner {

namespace {

constexpr uint16_t FORMAT_IEEE_FLOAT = 3;
constexpr uint16_t CHANNELS = 2;
constexpr uint16_t BYTES_PER_FRAME = CHANNELS * sizeof(float);
// "RIFF" size, "WAVE", the 18-byte "fmt " chunk, a "fact" chunk, and the "data"
// header: 58 bytes before the samples.
constexpr uint32_t HEADER_BYTES = 58;
// The sizes in a WAV header are 32-bit: the data stops short of 4 GiB.
constexpr uint64_t MAX_FRAMES = (0xFFFFFFFFull - HEADER_BYTES) / BYTES_PER_FRAME;

void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The header for `frames` frames at `rate` (little-endian, as WAV is).
void makeHeader(uint8_t (&h)[HEADER_BYTES], uint32_t rate, uint64_t frames) {
  // Fits 32 bits because write() stops at MAX_FRAMES: 536870904 frames of 8 bytes make 4294967232.
  const auto dataBytes = static_cast<uint32_t>(frames * BYTES_PER_FRAME);
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its own tag and size field, so a file without samples says 50.
  put32(h + 4, HEADER_BYTES - 8 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 18);
  put16(h + 20, FORMAT_IEEE_FLOAT);
  put16(h + 22, CHANNELS);
  put32(h + 24, rate);
  put32(h + 28, rate * BYTES_PER_FRAME);
  put16(h + 32, BYTES_PER_FRAME);
  put16(h + 34, 32);
  put16(h + 36, 0);  // no extension
  std::memcpy(h + 38, "fact", 4);
  put32(h + 42, 4);
  put32(h + 46, static_cast<uint32_t>(frames));
  std::memcpy(h + 50, "data", 4);
  put32(h + 54, dataBytes);
}

}  // namespace

WavWriter::~WavWriter() {
  // The sentence finish() returns is lost here; a caller that wants to hear of a failure calls
  // finish() itself.
  if (file_ != nullptr) finish();
}

std::string WavWriter::open(const std::string& path) {
  path_ = path;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) return "The sound file " + path + " cannot be written.";
  uint8_t header[HEADER_BYTES];
  makeHeader(header, 48000, 0);
  if (std::fwrite(header, 1, sizeof header, file_) != sizeof header) failed_ = true;
  return {};
}

void WavWriter::write(const float* samples, size_t frames, uint32_t sampleRate,
                      uint64_t lostFrames) {
  if (file_ == nullptr || failed_ || sampleRate == 0) return;
  if (rate_ == 0) rate_ = sampleRate;
  // The header holds one rate, set by the first accepted call.
  if (sampleRate != rate_) {
    leftOut_ += frames;
    return;
  }
  static const std::vector<float> silence(size_t{4096} * CHANNELS, 0.0f);
  // Silence stands in for lost frames, ahead of the samples, so later sound keeps its time: 10000
  // lost frames go out as 4096, 4096 and 1808.
  while (lostFrames > 0 && frames_ < MAX_FRAMES) {
    const size_t n =
        static_cast<size_t>(std::min<uint64_t>({lostFrames, 4096, MAX_FRAMES - frames_}));
    if (std::fwrite(silence.data(), BYTES_PER_FRAME, n, file_) != n) failed_ = true;
    frames_ += n;
    lostFrames -= n;
  }
  const size_t room = static_cast<size_t>(std::min<uint64_t>(frames, MAX_FRAMES - frames_));
  if (room > 0 && std::fwrite(samples, BYTES_PER_FRAME, room, file_) != room) failed_ = true;
  frames_ += room;
  leftOut_ += frames - room;
}

std::string WavWriter::finish() {
  if (file_ == nullptr) return {};
  uint8_t header[HEADER_BYTES];
  makeHeader(header, rate_ != 0 ? rate_ : 48000, frames_);
  if (std::fseek(file_, 0, SEEK_SET) != 0 ||
      std::fwrite(header, 1, sizeof header, file_) != sizeof header) {
    failed_ = true;
  }
  // Buffered bytes may reach the disk only now, so closing can fail too.
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  if (failed_) return "The sound file " + path_ + " could not be written completely.";
  return {};
}

}  // namespace tvowner
