// Reading what Chromium plays into the engine's sound server (pulse_server.h), on a
// thread of the engine's own, as CEF's audio capture runs on an audio thread of its
// own. A stream begins when Chromium starts playing into the sink and ends when it
// stops; while it runs, the sink's monitor is read and handed on in packets of a fixed
// number of frames, planar floats as CEF gives them, each stamped with when it is
// heard (milliseconds since the Unix epoch, as CEF stamps its packets).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tv::chromium {

struct AudioFormat {
  int sampleRate = 48000;
  int channels = 2;
  int framesPerPacket = 1024;
};

// Whether a stream can be read in `format`; when not, `why` says what is wrong.
bool isUsableAudioFormat(const AudioFormat& format, std::string* why);

class PulseCapture {
 public:
  // Called on the capture thread, in this order for each stream: begin (may refuse
  // the stream, or change its format), started, packet..., then stopped or failed.
  // failed also comes alone when the server goes away.
  struct Callbacks {
    std::function<bool(AudioFormat&)> begin;
    std::function<void(const AudioFormat&)> started;
    std::function<void(const float* const* planes, int frames, int64_t ptsMs)> packet;
    std::function<void()> stopped;
    std::function<void(const std::string& message)> failed;
  };

  PulseCapture();
  ~PulseCapture();
  PulseCapture(const PulseCapture&) = delete;
  PulseCapture& operator=(const PulseCapture&) = delete;

  // Connects to the server at `socketPath` with the cookie in `cookieFile` (waiting at
  // most 5 s) and starts the thread that watches `sinkName` and reads its monitor.
  // False, with `error` saying why, when it could not connect.
  bool start(const std::string& socketPath, const std::string& cookieFile,
             const std::string& sinkName, Callbacks callbacks, std::string* error);

  // Ends the thread; no callback comes after this returns. A stream that runs just
  // ends, without stopped. Safe to call twice.
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tv::chromium
