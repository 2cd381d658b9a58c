// A WAV file of the owner's sound: 32-bit float samples (WAVE_FORMAT_IEEE_FLOAT), two
// channels, at the rate of the first sound that comes. The sizes in its header are
// written at finish(), so a file that was not finished reads as empty.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tvowner {

class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Creates (or replaces) `path`. Returns an empty string or one sentence.
  std::string open(const std::string& path);

  // Appends `frames` frames of two floats each, at `sampleRate`. The first call fixes
  // the file's rate; frames of another rate are left out and counted. Silence stands
  // in for `lostFrames` frames that never came, so that the file keeps time.
  void write(const float* samples, size_t frames, uint32_t sampleRate, uint64_t lostFrames = 0);

  // Writes the header's sizes and closes the file. Returns an empty string or one
  // sentence.
  std::string finish();

  uint64_t framesWritten() const { return frames_; }
  uint64_t framesLeftOut() const { return leftOut_; }
  uint32_t sampleRate() const { return rate_; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  uint32_t rate_ = 0;
  uint64_t frames_ = 0;
  uint64_t leftOut_ = 0;
  bool failed_ = false;
};

}  // namespace tvowner
