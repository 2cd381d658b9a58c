// The host's side of the audio block: the page's sound, as CEF's audio handler hands
// it over, goes into the block's ring, and what the event log should say about the
// stream waits for the main thread.
//
// CEF calls the audio handler on threads of its own (an audio thread for packets, its
// UI thread for the rest), while everything else in the host runs on the main thread.
// So everything here is safe from any thread, and the event log, which belongs to the
// main thread, is written only there: the main loop takes the queued lines each pass.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_block.h"
#include "audio/audio_ring.h"
#include "platform/platform.h"

namespace tv {

// Lines queued for the event log beyond this many are counted, not kept: an engine
// that reports errors without end cannot make the host's memory grow.
inline constexpr size_t AUDIO_EVENTS_KEPT = 64;

class AudioStream {
 public:
  // Starts writing `block` (the host's process id marks it as taken).
  void attach(AudioBlock* block, uint32_t hostPid);
  bool attached() const;
  // Stops writing; the block may be unmapped afterwards.
  void detach();

  void streamStarted(int sampleRate, int channels);
  // `planes` holds one array of `frames` floats per channel of the stream; `ptsMs` is
  // CEF's presentation time, milliseconds since the Unix epoch on the wall clock.
  void packet(const float* const* planes, int frames, int64_t ptsMs);
  void streamStopped();
  void streamFailed(std::string_view message);

  // The lines for the event log queued since the last call, oldest first.
  std::vector<std::string> takeEvents();

 private:
  void queue(std::string line);

  mutable std::mutex mutex_;
  AudioRingWriter writer_;
  uint32_t channels_ = 0;
  std::vector<std::string> events_;
  size_t eventsNotKept_ = 0;
};

// The process's one stream.
AudioStream& hostAudio();

// CEF's presentation time (ms since the Unix epoch) on the audio block's clock
// (platform::monotonicMicroseconds), given both clocks read at one moment.
constexpr int64_t audioClockTimeUs(int64_t ptsMs, int64_t wallNowUs, int64_t monotonicNowUs) {
  return monotonicNowUs + (ptsMs * 1000 - wallNowUs);
}

// Opens the audio block named `name` and checks it. On success `section` holds it and
// `block` points at it; otherwise the result says why, as a phrase for the event log.
struct AttachedAudio {
  platform::SharedSection section;
  AudioBlock* block = nullptr;
};
std::string attachAudioBlock(std::u16string_view name, AttachedAudio& out);

}  // namespace tv
