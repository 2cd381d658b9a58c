// The path of a screencast frame from the pipe to on_paint: the I/O thread hands the
// encoded image over, a decoder thread turns the newest one into BGRA, and the
// painting thread takes the newest decoded frame. Older frames are dropped at either
// step; pixels are decoded straight into the buffer that on_paint receives.
//
// The decoder works to the painter's schedule: it decodes shortly before the next
// paint is due, always the newest image at that moment. Frames that arrive faster
// than they are painted are then never decoded at all, and the frame painted is as
// fresh as if every one had been.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame_decode.h"
#include "frame_pacing.h"

namespace tv::chromium {

// Microseconds on the monotonic clock: the time base of paint schedules.
int64_t monotonicMicros();

class FramePipeline {
 public:
  FramePipeline() = default;
  ~FramePipeline();
  FramePipeline(const FramePipeline&) = delete;
  FramePipeline& operator=(const FramePipeline&) = delete;

  // Starts the decoder for a view of width x height.
  void start(int width, int height);
  void stop();

  // Hands over a frame's base64 image text and the wall-clock time (seconds since the
  // epoch) Chromium captured it at; a frame not yet decoded is replaced.
  void submit(std::string&& base64, double captureTime);

  // When the next paint may happen (monotonicMicros()); the decoder starts on the
  // newest frame just before then.
  void setNextPaint(int64_t dueMicros);

  // The newest decoded frame (width x height x 4 bytes of BGRA) and its capture time,
  // or null. It stays valid and unchanged until releaseFrame().
  const uint8_t* takeFrame(double* captureTime);
  void releaseFrame();

  int width() const { return width_; }
  int height() const { return height_; }

  struct Stats {
    uint64_t submitted = 0;  // frames handed over
    uint64_t decoded = 0;    // frames decoded
    uint64_t replacedBeforeDecode = 0;
    uint64_t decodeFailures = 0;
    uint64_t decodeMicros = 0;  // time spent decoding, all frames
  };
  Stats stats() const;

 private:
  void run();

  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> buffers_[3];
  double captureTimes_[3] = {0, 0, 0};
  FrameMailbox mailbox_;
  int taken_ = FrameMailbox::NONE;
  std::atomic<int64_t> nextPaintMicros_{0};

  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::string pending_;
  double pendingCaptureTime_ = 0;
  bool hasPending_ = false;
  bool stopping_ = false;
  Stats stats_;
};

}  // namespace tv::chromium
