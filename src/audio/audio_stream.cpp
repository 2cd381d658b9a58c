/*
 * Puts one mutex around the ring writer so that calls from different threads take turns, and turns
 * stream events into text lines that wait until takeEvents collects them. Stream calls write
 * nothing and queue nothing while no block is attached. attachAudioBlock opens and checks a named
 * section without touching the stream.
 */
#include "audio/audio_stream.h"

#include <utility>

namespace tv {

namespace {

// Event log lines are 8-bit text on one line: an engine's message is kept to its
// printable ASCII and cut to a length that keeps the line readable.
std::string printable(std::string_view text) {
  constexpr size_t MAX_MESSAGE = 200;
  std::string out;
  for (const char c : text) {
    if (out.size() == MAX_MESSAGE) break;
    // Works on bytes, so a character of two UTF-8 bytes becomes two question marks.
    out += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return out;
}

}  // namespace

void AudioStream::attach(AudioBlock* block, uint32_t hostPid) {
  std::lock_guard lock(mutex_);
  writer_.attach(block, hostPid);
}

bool AudioStream::attached() const {
  std::lock_guard lock(mutex_);
  return writer_.attached();
}

void AudioStream::detach() {
  std::lock_guard lock(mutex_);
  // The fresh writer holds no block. The lock makes this wait for a packet being written, so that
  // write is over before detach returns.
  writer_ = AudioRingWriter{};
  channels_ = 0;
}

void AudioStream::streamStarted(int sampleRate, int channels) {
  std::lock_guard lock(mutex_);
  if (!writer_.attached()) return;
  if (sampleRate <= 0 || channels <= 0) {
    // Nothing could be read from such a stream: it is taken as one that failed.
    writer_.countStreamError();
    writer_.endStream(AudioStreamState::Failed);
    channels_ = 0;
    queue("audio stream refused: " + std::to_string(sampleRate) + " Hz, " +
          std::to_string(channels) + " channels");
    return;
  }
  channels_ = static_cast<uint32_t>(channels);
  // channels_ keeps the real plane count for packet, while the block is told at most 2: a stream
  // of 6 channels is announced as 2.
  writer_.startStream(static_cast<uint32_t>(sampleRate), channels_ > 1 ? 2 : 1);
  queue("audio stream started: " + std::to_string(sampleRate) + " Hz, " + std::to_string(channels) +
        (channels == 1 ? " channel" : " channels"));
}

void AudioStream::packet(const float* const* planes, int frames, int64_t ptsMs) {
  // With ptsMs 1000, a wall clock of 1020000 µs and a monotonic clock of 500000 µs, the packet is
  // 20000 µs old and gets 480000.
  const int64_t timeUs =
      audioClockTimeUs(ptsMs, platform::wallClockMicroseconds(), platform::monotonicMicroseconds());
  std::lock_guard lock(mutex_);
  if (!writer_.attached()) return;
  // A negative count becomes 0, which writePacket refuses and counts as dropped.
  writer_.writePacket(planes, channels_, frames > 0 ? static_cast<uint32_t>(frames) : 0, timeUs);
}

void AudioStream::streamStopped() {
  std::lock_guard lock(mutex_);
  if (!writer_.attached()) return;
  writer_.endStream(AudioStreamState::Stopped);
  channels_ = 0;
  queue("audio stream stopped");
}

void AudioStream::streamFailed(std::string_view message) {
  std::lock_guard lock(mutex_);
  if (!writer_.attached()) return;
  writer_.countStreamError();
  writer_.endStream(AudioStreamState::Failed);
  channels_ = 0;
  queue("audio stream error: " + printable(message));
}

std::vector<std::string> AudioStream::takeEvents() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.swap(events_);
  // After 70 queued lines, 64 come out, followed by one that reports the other 6.
  if (eventsNotKept_ != 0) {
    out.push_back("audio events not logged: " + std::to_string(eventsNotKept_));
    eventsNotKept_ = 0;
  }
  return out;
}

// Callers hold mutex_ already; locking it again here would deadlock.
void AudioStream::queue(std::string line) {
  if (events_.size() >= AUDIO_EVENTS_KEPT) {
    ++eventsNotKept_;
    return;
  }
  events_.push_back(std::move(line));
}

AudioStream& hostAudio() {
  static AudioStream stream;
  return stream;
}

// An empty result means success. out.block is set only once the checks have passed; a section that
// opened but fails a later one is closed.
std::string attachAudioBlock(std::u16string_view name, AttachedAudio& out) {
  const std::string problem = platform::objectNameProblem(name);
  if (!problem.empty()) return "the name " + problem;
  out.section = platform::SharedSection::open(name);
  if (!out.section.valid()) return "no section of that name can be opened";
  void* view = out.section.map(AUDIO_BLOCK_BYTES);
  if (view == nullptr) {
    out.section.close();
    return "the section is shorter than " + std::to_string(AUDIO_BLOCK_BYTES) + " bytes";
  }
  auto* block = static_cast<AudioBlock*>(view);
  if (!isAudioBlockHeaderValid(*block)) {
    out.section.close();
    return "the section has not the audio block's magic and version";
  }
  out.block = block;
  return {};
}

}  // namespace tv
