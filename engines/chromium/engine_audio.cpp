// The audio handler group: the page's sound, for a client that takes it, from the
// engine's own sound server (pulse_server.h) through a capture thread
// (pulse_capture.h) to the client's audio handler, with CEF's threads: parameters and
// the end of a stream on the thread that runs the message loop, the rest on the
// capture thread.
#include <cstdlib>

#include "engine_impl.h"

namespace tv::chromium {

namespace {

// What CEF proposes before the client's get_audio_parameters.
constexpr cef_audio_parameters_t PROPOSED_AUDIO{CEF_CHANNEL_LAYOUT_STEREO, 48000, 1024};

}  // namespace

// ---- main thread ----

void Engine::startAudio() {
  if (client_ == nullptr || client_->get_audio_handler == nullptr) return;
  audioHandler_ = client_->get_audio_handler(client_);
  if (audioHandler_ == nullptr) return;
  std::string binary = DEFAULT_PULSEAUDIO_BINARY;
  if (const char* path = std::getenv(PULSEAUDIO_BINARY_VARIABLE);
      path != nullptr && path[0] != '\0') {
    binary = path;
  }
  std::string error;
  if (binary[0] != '/') {
    error =
        std::string("no sound server: ") + PULSEAUDIO_BINARY_VARIABLE + " is not an absolute path";
  } else if (pulse_.start(binary, pulseFolder_, &error)) {
    PulseCapture::Callbacks callbacks;
    callbacks.begin = [this](AudioFormat& format) { return beginAudioStream(format); };
    callbacks.started = [this](const AudioFormat& format) { audioStreamStarted(format); };
    callbacks.packet = [this](const float* const* planes, int frames, int64_t ptsMs) {
      audioPacket(planes, frames, ptsMs);
    };
    callbacks.stopped = [this] { audioStreamStopped(); };
    callbacks.failed = [this](const std::string& message) { audioStreamFailed(message); };
    if (capture_.start(pulse_.socketPath(), pulse_.cookieFile(), PULSE_SINK_NAME,
                       std::move(callbacks), &error)) {
      return;
    }
    pulse_.stop();
  }
  // The client hears of it once it has its browser, as CEF reports an audio stream
  // that could not be made; the page's sound then goes to the user's sound server.
  audioStartError_ = error;
}

void Engine::deliverAudioStartError() {
  if (audioStartError_.empty() || audioHandler_ == nullptr) return;
  if (audioHandler_->on_audio_stream_error != nullptr) {
    const LentString message(audioStartError_);
    audioHandler_->on_audio_stream_error(audioHandler_, browserArgument(browser_), &message.value);
  }
  audioStartError_.clear();
}

void Engine::stopAudio() {
  {
    std::lock_guard lock(audioMutex_);
    audioStopping_ = true;
  }
  audioCv_.notify_all();
  capture_.stop();
  pulse_.stop();
  if (audioHandler_ != nullptr) {
    releaseRecord(audioHandler_);
    audioHandler_ = nullptr;
  }
}

// ---- capture thread ----

bool Engine::onMainAndWait(std::function<void()> work) {
  auto done = std::make_shared<bool>(false);
  postToMain([this, work = std::move(work), done] {
    work();
    {
      std::lock_guard lock(audioMutex_);
      *done = true;
    }
    audioCv_.notify_all();
  });
  std::unique_lock lock(audioMutex_);
  audioCv_.wait(lock, [&] { return *done || audioStopping_; });
  return *done;
}

bool Engine::beginAudioStream(AudioFormat& format) {
  cef_audio_parameters_t params = PROPOSED_AUDIO;
  int accepted = 1;
  if (!onMainAndWait([&] {
        if (audioClosed_) {
          accepted = 0;
        } else if (audioHandler_->get_audio_parameters != nullptr) {
          accepted = audioHandler_->get_audio_parameters(audioHandler_, browserArgument(browser_),
                                                         &params);
        }
      })) {
    return false;
  }
  if (accepted == 0) return false;
  // The sink's monitor gives what the client asks for; layouts other than mono come
  // as stereo.
  if (params.channel_layout != CEF_CHANNEL_LAYOUT_MONO)
    params.channel_layout = CEF_CHANNEL_LAYOUT_STEREO;
  audioParams_ = params;
  format.sampleRate = params.sample_rate;
  format.channels = params.channel_layout == CEF_CHANNEL_LAYOUT_MONO ? 1 : 2;
  format.framesPerPacket = params.frames_per_buffer;
  return true;
}

// The capture thread's calls and the close of the browser take turns, so that a
// stream that runs when the browser closes ends with on_audio_stream_stopped, and
// nothing of the sound comes after it.
void Engine::audioStreamStarted(const AudioFormat& format) {
  std::lock_guard lock(audioDeliveryMutex_);
  if (audioClosed_) return;
  audioStreamRunning_ = true;
  if (audioHandler_->on_audio_stream_started != nullptr) {
    audioHandler_->on_audio_stream_started(audioHandler_, browserArgument(browser_), &audioParams_,
                                           format.channels);
  }
}

void Engine::audioPacket(const float* const* planes, int frames, int64_t ptsMs) {
  std::lock_guard lock(audioDeliveryMutex_);
  if (audioClosed_ || !audioStreamRunning_ || audioHandler_->on_audio_stream_packet == nullptr) {
    return;
  }
  audioHandler_->on_audio_stream_packet(audioHandler_, browserArgument(browser_),
                                        const_cast<const float**>(planes), frames, ptsMs);
}

void Engine::audioStreamStopped() {
  onMainAndWait([this] {
    std::lock_guard lock(audioDeliveryMutex_);
    if (audioClosed_ || !audioStreamRunning_) return;
    audioStreamRunning_ = false;
    if (audioHandler_->on_audio_stream_stopped != nullptr) {
      audioHandler_->on_audio_stream_stopped(audioHandler_, browserArgument(browser_));
    }
  });
}

void Engine::audioStreamFailed(const std::string& message) {
  std::lock_guard lock(audioDeliveryMutex_);
  if (audioClosed_) return;
  audioStreamRunning_ = false;
  if (audioHandler_->on_audio_stream_error != nullptr) {
    const LentString text(message);
    audioHandler_->on_audio_stream_error(audioHandler_, browserArgument(browser_), &text.value);
  }
}

// ---- main thread ----

void Engine::closeAudio() {
  std::lock_guard lock(audioDeliveryMutex_);
  audioClosed_ = true;
  if (!audioStreamRunning_ || audioHandler_ == nullptr) return;
  audioStreamRunning_ = false;
  if (audioHandler_->on_audio_stream_stopped != nullptr) {
    audioHandler_->on_audio_stream_stopped(audioHandler_, browserArgument(browser_));
  }
}

}  // namespace tv::chromium
