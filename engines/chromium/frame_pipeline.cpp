/*
 * Runs a decoder thread between the thread that submits encoded frames and the one that paints.
 * submit leaves the newest text in pending_; run waits until shortly before the paint time from
 * setNextPaint, decodes into a free mailbox buffer and publishes it; takeFrame lends it out until
 * releaseFrame. mutex_ guards the pending frame, the stop flag and the statistics, while the
 * mailbox has its own lock for buffer ownership.
 */
#include "frame_pipeline.h"

#include <algorithm>
#include <chrono>

namespace tv::chromium {

namespace {

// How long before a paint is due the decoder starts, on top of the time a decode
// has been taking: room for the painting thread's own pace.
constexpr int64_t DECODE_MARGIN_US = 1000;

}  // namespace

int64_t monotonicMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

FramePipeline::~FramePipeline() { stop(); }

void FramePipeline::start(int width, int height) {
  // A running decoder uses the size and buffers without a lock, so a second start must not change
  // them.
  if (thread_.joinable()) return;
  width_ = width;
  height_ = height;
  for (auto& buffer : buffers_) buffer.assign(size_t(width) * size_t(height) * 4, 0);
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

void FramePipeline::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void FramePipeline::submit(std::string&& base64, double captureTime) {
  {
    std::lock_guard lock(mutex_);
    pending_.swap(base64);
    pendingCaptureTime_ = captureTime;
    if (hasPending_) ++stats_.replacedBeforeDecode;
    hasPending_ = true;
    ++stats_.submitted;
  }
  wake_.notify_one();
}

void FramePipeline::setNextPaint(int64_t dueMicros) {
  nextPaintMicros_ = dueMicros;
  wake_.notify_one();
}

const uint8_t* FramePipeline::takeFrame(double* captureTime) {
  // A frame still held is returned again, so repeated calls without a release give the same
  // pixels.
  if (taken_ == FrameMailbox::NONE) taken_ = mailbox_.take();
  if (taken_ == FrameMailbox::NONE) return nullptr;
  if (captureTime != nullptr) *captureTime = captureTimes_[taken_];
  return buffers_[taken_].data();
}

void FramePipeline::releaseFrame() {
  if (taken_ == FrameMailbox::NONE) return;
  taken_ = FrameMailbox::NONE;
  mailbox_.release();
}

FramePipeline::Stats FramePipeline::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

void FramePipeline::run() {
  ImageDecoder decoder;
  std::string encoded;
  std::vector<uint8_t> bytes;
  double captureTime = 0;
  // Each decode weighs one eighth: 5000 followed by a decode of 13000 gives 6000.
  int64_t decodeEstimateUs = 5000;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        wake_.wait(lock, [this] { return stopping_ || hasPending_; });
        if (stopping_) return;
        // With a paint due at 100000 and an estimate of 5000, decoding starts at 94000. Before any
        // schedule is set the due time is 0, so it starts at once.
        const int64_t startAt = nextPaintMicros_.load() - decodeEstimateUs - DECODE_MARGIN_US;
        const int64_t now = monotonicMicros();
        if (now >= startAt) break;
        // Woken early by a newer frame or a new schedule, the wait starts over.
        wake_.wait_for(lock, std::chrono::microseconds(startAt - now));
      }
      encoded.swap(pending_);
      captureTime = pendingCaptureTime_;
      hasPending_ = false;
    }
    const int64_t started = monotonicMicros();
    const int target = mailbox_.acquireForWriting();
    const bool ok =
        target != FrameMailbox::NONE && decodeBase64(encoded, bytes) &&
        decoder.decode(bytes.data(), bytes.size(), width_, height_, buffers_[target].data());
    if (ok) {
      // Set before publish, because the painting thread may take the buffer right after it.
      captureTimes_[target] = captureTime;
      mailbox_.publish(target);
    }
    const int64_t took = monotonicMicros() - started;
    // A slowly moving estimate: one slow decode does not shift the schedule much.
    decodeEstimateUs = (decodeEstimateUs * 7 + took) / 8;
    std::lock_guard lock(mutex_);
    stats_.decodeMicros += uint64_t(took);
    if (ok) {
      ++stats_.decoded;
    } else {
      ++stats_.decodeFailures;
    }
  }
}

}  // namespace tv::chromium
