#include "pulse_capture.h"

#include <pulse/pulseaudio.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace tv::chromium {

namespace {

constexpr auto CONNECT_TIMEOUT = std::chrono::seconds(5);
// The monitor is read in fragments of this length, so that a packet is handed on
// within this long of being complete.
constexpr int FRAGMENT_MS = 10;
// How far the start of the stream may creep later as frames are read: one part in
// this many (100 ppm), more than a sink's clock drifts from the wall clock.
constexpr int64_t CREEP_DIVISOR = 10'000;

int64_t wallClockMicros() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return int64_t(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

}  // namespace

bool isUsableAudioFormat(const AudioFormat& format, std::string* why) {
  std::string problem;
  if (format.sampleRate < 8000 || format.sampleRate > 192000) {
    problem = "a sample rate of " + std::to_string(format.sampleRate) + " Hz";
  } else if (format.channels < 1 || format.channels > 8) {
    problem = std::to_string(format.channels) + " channels";
  } else if (format.framesPerPacket < 1 || format.framesPerPacket > format.sampleRate) {
    problem = std::to_string(format.framesPerPacket) + " frames a packet";
  }
  if (why != nullptr) *why = problem;
  return problem.empty();
}

struct PulseCapture::Impl {
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  std::thread thread;
  std::atomic<bool> quit{false};
  Callbacks callbacks;
  std::string monitor;

  std::set<uint32_t> inputs;  // Chromium's streams into the sink
  bool refused = false;       // the client refused the stream while these play
  bool running = false;       // started was delivered, stopped or failed not yet
  bool serverGone = false;
  AudioFormat format;
  std::vector<float> pending;  // interleaved frames not yet handed on
  uint64_t framesTaken = 0;    // frames read from the stream so far
  uint64_t framesHanded = 0;   // frames handed on so far
  int64_t startUs = 0;         // when the stream's first frame was played (wall clock)
  bool timed = false;          // startUs has been estimated
  std::vector<std::vector<float>> planes;
  std::vector<const float*> planePointers;

  ~Impl() { release(); }

  void release() {
    if (stream != nullptr) {
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      stream = nullptr;
    }
    if (context != nullptr) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_set_subscribe_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
    }
    if (loop != nullptr) {
      pa_mainloop_free(loop);
      loop = nullptr;
    }
  }

  // ---- The streams Chromium plays into the sink -------------------------------------

  void update() {
    if (inputs.empty()) {
      refused = false;
      if (stream != nullptr) endStream(true);
      return;
    }
    if (stream == nullptr && !refused && !serverGone) beginStream();
  }

  void beginStream() {
    AudioFormat wanted;
    if (!callbacks.begin(wanted)) {
      refused = true;
      return;
    }
    std::string why;
    if (!isUsableAudioFormat(wanted, &why)) {
      refused = true;
      callbacks.failed("the sound cannot be read with " + why);
      return;
    }
    format = wanted;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(format.sampleRate),
                              static_cast<uint8_t>(format.channels)};
    stream = pa_stream_new(context, "tv-host capture", &spec, nullptr);
    if (stream == nullptr) {
      refused = true;
      callbacks.failed("the sound server refused a capture stream");
      return;
    }
    pa_stream_set_state_callback(stream, &Impl::onStreamState, this);
    pa_stream_set_read_callback(stream, &Impl::onRead, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(FRAGMENT_MS * 1000, &spec));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream, monitor.c_str(), &attr, flags) < 0) {
      dropStream();
      refused = true;
      callbacks.failed("the sound server refused to record its sink");
    }
  }

  void dropStream() {
    if (stream == nullptr) return;
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
    pending.clear();
  }

  // `stopped`: the stream ended because Chromium stopped playing (else it failed).
  void endStream(bool stopped) {
    dropStream();
    if (!running) return;
    running = false;
    if (stopped) callbacks.stopped();
  }

  static void onStreamState(pa_stream* s, void* self) {
    auto* impl = static_cast<Impl*>(self);
    switch (pa_stream_get_state(s)) {
      case PA_STREAM_READY:
        impl->running = true;
        impl->pending.clear();
        impl->framesTaken = 0;
        impl->framesHanded = 0;
        impl->timed = false;
        impl->callbacks.started(impl->format);
        break;
      case PA_STREAM_FAILED:
        impl->endStream(false);
        impl->refused = true;
        impl->callbacks.failed("the capture of the sound failed");
        break;
      default:
        break;
    }
  }

  // ---- Packets ----------------------------------------------------------------------

  static void onRead(pa_stream* s, size_t, void* self) {
    auto* impl = static_cast<Impl*>(self);
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
      if (data != nullptr) impl->append(static_cast<const float*>(data), bytes);
      pa_stream_drop(s);
    }
    impl->handOn();
  }

  // When a frame was played into the sink. The sink plays its frames at an even pace,
  // and a frame can be read only once it has been played: so the frames read up to now
  // were played by now, and the earliest start that this allows over all reads is when
  // the stream's first frame was played. A read that comes late (this thread waited on
  // a busy machine) only gives a later bound, which is passed over. The bound may creep
  // later by 100 ppm, so that a sink clock a little slower than the wall clock is
  // followed too.
  void append(const float* samples, size_t bytes) {
    const size_t frames = bytes / (sizeof(float) * size_t(format.channels));
    pending.insert(pending.end(), samples, samples + frames * size_t(format.channels));
    framesTaken += frames;
    const int64_t start = wallClockMicros() - int64_t(framesTaken) * 1'000'000 / format.sampleRate;
    if (!timed || start < startUs) {
      startUs = start;
      timed = true;
    } else {
      startUs += int64_t(frames) * 1'000'000 / format.sampleRate / CREEP_DIVISOR;
    }
  }

  void handOn() {
    const size_t channels = size_t(format.channels);
    const size_t perPacket = size_t(format.framesPerPacket);
    planes.resize(channels);
    planePointers.resize(channels);
    size_t offset = 0;
    while (running && pending.size() - offset >= perPacket * channels) {
      for (size_t c = 0; c < channels; ++c) {
        planes[c].resize(perPacket);
        for (size_t i = 0; i < perPacket; ++i) planes[c][i] = pending[offset + i * channels + c];
        planePointers[c] = planes[c].data();
      }
      const int64_t playedUs = startUs + int64_t(framesHanded) * 1'000'000 / format.sampleRate;
      callbacks.packet(planePointers.data(), format.framesPerPacket, playedUs / 1000);
      offset += perPacket * channels;
      framesHanded += perPacket;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(offset));
  }

  // ---- The server ---------------------------------------------------------------------

  static void onContextState(pa_context* c, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const pa_context_state_t state = pa_context_get_state(c);
    if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && !impl->quit &&
        impl->thread.joinable() && !impl->serverGone) {
      impl->serverGone = true;
      impl->endStream(false);
      impl->callbacks.failed("the sound server ended");
    }
  }

  static void onSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (eol != 0) {
      impl->update();
      return;
    }
    if (info != nullptr) impl->inputs.insert(info->index);
  }

  static void onEvent(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    switch (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
      case PA_SUBSCRIPTION_EVENT_NEW:
        impl->inputs.insert(index);
        break;
      case PA_SUBSCRIPTION_EVENT_REMOVE:
        impl->inputs.erase(index);
        break;
      default:
        return;
    }
    impl->update();
  }

  void run() {
    while (!quit) {
      if (pa_mainloop_iterate(loop, 1, nullptr) < 0) break;
    }
  }
};

PulseCapture::PulseCapture() = default;

PulseCapture::~PulseCapture() { stop(); }

bool PulseCapture::start(const std::string& socketPath, const std::string& cookieFile,
                         const std::string& sinkName, Callbacks callbacks, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    impl_.reset();
    return false;
  };
  impl_ = std::make_unique<Impl>();
  Impl& impl = *impl_;
  impl.callbacks = std::move(callbacks);
  impl.monitor = sinkName + ".monitor";
  impl.loop = pa_mainloop_new();
  if (impl.loop == nullptr) return fail("cannot make a sound server main loop");
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "tv-host");
  impl.context =
      pa_context_new_with_proplist(pa_mainloop_get_api(impl.loop), "tv-host", properties);
  pa_proplist_free(properties);
  if (impl.context == nullptr) return fail("cannot make a sound server context");
  // The server's own cookie, so that libpulse does not make one in the user's home.
  pa_context_load_cookie_from_file(impl.context, cookieFile.c_str());
  const std::string server = "unix:" + socketPath;
  if (pa_context_connect(impl.context, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return fail("cannot connect to the sound server: " +
                std::string(pa_strerror(pa_context_errno(impl.context))));
  }
  const auto deadline = std::chrono::steady_clock::now() + CONNECT_TIMEOUT;
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(impl.context);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) {
      return fail("cannot connect to the sound server: " +
                  std::string(pa_strerror(pa_context_errno(impl.context))));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return fail("the sound server did not answer within 5 s");
    }
    if (pa_mainloop_prepare(impl.loop, 100'000) < 0 || pa_mainloop_poll(impl.loop) < 0 ||
        pa_mainloop_dispatch(impl.loop) < 0) {
      return fail("the sound server's main loop failed");
    }
  }
  pa_context_set_state_callback(impl.context, &Impl::onContextState, &impl);
  pa_context_set_subscribe_callback(impl.context, &Impl::onEvent, &impl);
  pa_operation* subscribed =
      pa_context_subscribe(impl.context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr);
  if (subscribed != nullptr) pa_operation_unref(subscribed);
  pa_operation* listed =
      pa_context_get_sink_input_info_list(impl.context, &Impl::onSinkInput, &impl);
  if (listed != nullptr) pa_operation_unref(listed);
  impl.thread = std::thread([&impl] { impl.run(); });
  return true;
}

void PulseCapture::stop() {
  if (!impl_) return;
  impl_->quit = true;
  if (impl_->loop != nullptr) pa_mainloop_wakeup(impl_->loop);
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_.reset();
}

}  // namespace tv::chromium
