// The path of a screencast frame from the pipe to on_paint: the I/O thread hands the
// encoded image over, a decoder thread turns the newest one into BGRA, and the
// painting thread takes the newest decoded frame. Older frames are dropped at either
// step; pixels are decoded straight into the buffer that on_paint receives.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame_decode.h"
#include "frame_pacing.h"

namespace tv::chromium {

class FramePipeline {
 public:
  FramePipeline() = default;
  ~FramePipeline();
  FramePipeline(const FramePipeline&) = delete;
  FramePipeline& operator=(const FramePipeline&) = delete;

  // Starts the decoder for a view of width x height.
  void start(int width, int height);
  void stop();

  // Hands over a frame's base64 image text; a frame not yet decoded is replaced.
  void submit(std::string&& base64);

  // The newest decoded frame (width x height x 4 bytes of BGRA), or null. It stays
  // valid and unchanged until releaseFrame().
  const uint8_t* takeFrame();
  void releaseFrame();

  int width() const { return width_; }
  int height() const { return height_; }
  uint64_t decodeFailures() const;

  struct Stats {
    uint64_t submitted = 0;       // frames handed over
    uint64_t decoded = 0;         // frames decoded
    uint64_t replacedBeforeDecode = 0;
    uint64_t decodeFailures = 0;
    uint64_t decodeMicros = 0;    // time spent decoding, all frames
  };
  Stats stats() const;

 private:
  void run();

  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> buffers_[3];
  FrameMailbox mailbox_;
  int taken_ = FrameMailbox::NONE;

  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::string pending_;
  bool hasPending_ = false;
  bool stopping_ = false;
  Stats stats_;
};

}  // namespace tv::chromium
