#include "frame_pipeline.h"

#include <chrono>

namespace tv::chromium {

FramePipeline::~FramePipeline() { stop(); }

void FramePipeline::start(int width, int height) {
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

void FramePipeline::submit(std::string&& base64) {
  {
    std::lock_guard lock(mutex_);
    pending_.swap(base64);
    if (hasPending_) ++stats_.replacedBeforeDecode;
    hasPending_ = true;
    ++stats_.submitted;
  }
  wake_.notify_one();
}

const uint8_t* FramePipeline::takeFrame() {
  if (taken_ != FrameMailbox::NONE) return buffers_[taken_].data();
  taken_ = mailbox_.take();
  return taken_ == FrameMailbox::NONE ? nullptr : buffers_[taken_].data();
}

void FramePipeline::releaseFrame() {
  if (taken_ == FrameMailbox::NONE) return;
  taken_ = FrameMailbox::NONE;
  mailbox_.release();
}

uint64_t FramePipeline::decodeFailures() const {
  std::lock_guard lock(mutex_);
  return stats_.decodeFailures;
}

FramePipeline::Stats FramePipeline::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

void FramePipeline::run() {
  ImageDecoder decoder;
  std::string encoded;
  std::vector<uint8_t> bytes;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || hasPending_; });
      if (stopping_) return;
      encoded.swap(pending_);
      hasPending_ = false;
    }
    const auto started = std::chrono::steady_clock::now();
    const int target = mailbox_.acquireForWriting();
    const bool ok = target != FrameMailbox::NONE && decodeBase64(encoded, bytes) &&
                    decoder.decode(bytes.data(), bytes.size(), width_, height_,
                                   buffers_[target].data());
    if (ok) mailbox_.publish(target);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
    std::lock_guard lock(mutex_);
    stats_.decodeMicros += uint64_t(micros);
    if (ok) {
      ++stats_.decoded;
    } else {
      ++stats_.decodeFailures;
    }
  }
}

}  // namespace tv::chromium
