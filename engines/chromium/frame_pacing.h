// How frames reach on_paint: at most `windowless_frame_rate` a second, and always the
// newest one.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

namespace tv::chromium {

// CEF's rules for windowless_frame_rate: 0 means its default of 30, and it never
// paints more than 60 times a second.
inline constexpr int DEFAULT_FRAME_RATE = 30;
inline constexpr int MAX_FRAME_RATE = 60;

inline int effectiveFrameRate(int requested) {
  if (requested <= 0) return DEFAULT_FRAME_RATE;
  return std::min(requested, MAX_FRAME_RATE);
}

// Decides when the next paint may be delivered. Deliveries follow a grid of one
// interval per frame. A delivery that comes late moves the grid, but the next one may
// then follow after half an interval already, so that a source at exactly the frame
// rate, whose frames arrive a little early or late, loses none of them. A second
// still holds at most one delivery more than the rate, and the average never
// exceeds it.
class FramePacer {
 public:
  explicit FramePacer(int framesPerSecond) { setRate(framesPerSecond); }

  void setRate(int framesPerSecond) {
    intervalUs_ = 1'000'000 / effectiveFrameRate(framesPerSecond);
    toleranceUs_ = intervalUs_ / 2;
  }

  int64_t intervalUs() const { return intervalUs_; }

  bool due(int64_t nowUs) const { return !started_ || nowUs >= nextDueUs_; }

  // When the next delivery may happen (0 before the first).
  int64_t nextDueUs() const { return started_ ? nextDueUs_ : 0; }

  void delivered(int64_t nowUs) {
    if (!started_) {
      started_ = true;
      nextDueUs_ = nowUs + intervalUs_;
      return;
    }
    nextDueUs_ = std::max(nextDueUs_ + intervalUs_, nowUs + intervalUs_ - toleranceUs_);
  }

 private:
  int64_t intervalUs_ = 0;
  int64_t toleranceUs_ = 0;
  int64_t nextDueUs_ = 0;
  bool started_ = false;
};

// Three frame buffers shared by one producer (the frame source) and one consumer (the
// thread that paints): the producer always has a buffer to write, the consumer holds
// at most one, and a frame published before the consumer took the previous one
// replaces it. Only indices move under the lock; pixels are never copied here.
class FrameMailbox {
 public:
  static constexpr int NONE = -1;

  // The producer's buffer for the next frame: one that is neither waiting nor held
  // by the consumer.
  int acquireForWriting() {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < 3; ++i) {
      if (i != ready_ && i != reading_) return i;
    }
    return NONE;  // unreachable with three buffers
  }

  // Makes buffer `index` the newest frame. A frame still waiting is dropped.
  void publish(int index) {
    std::lock_guard lock(mutex_);
    if (ready_ != NONE) ++dropped_;
    ready_ = index;
    ++published_;
  }

  // The newest frame for the consumer, or NONE. The consumer owns it until release().
  int take() {
    std::lock_guard lock(mutex_);
    if (ready_ == NONE || reading_ != NONE) return NONE;
    reading_ = ready_;
    ready_ = NONE;
    return reading_;
  }

  void release() {
    std::lock_guard lock(mutex_);
    reading_ = NONE;
  }

  bool hasFrame() const {
    std::lock_guard lock(mutex_);
    return ready_ != NONE;
  }

  // The frame waiting to be taken, or NONE. Only the producer can make one wait, so
  // for the producer a NONE stays NONE until it publishes.
  int waiting() const {
    std::lock_guard lock(mutex_);
    return ready_;
  }

  uint64_t published() const {
    std::lock_guard lock(mutex_);
    return published_;
  }

  uint64_t dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
  }

 private:
  mutable std::mutex mutex_;
  int ready_ = NONE;
  int reading_ = NONE;
  uint64_t published_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace tv::chromium
