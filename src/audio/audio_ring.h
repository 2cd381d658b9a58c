// Writing and reading the ring of the audio block (audio_block.h), each as the block's
// rules say. The writer is the host's, the reader the owner's; neither takes a lock
// that the other could wait for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "audio/audio_block.h"

namespace tv {

// The one writer of a block. Not safe for two threads at once: the host calls it
// under a lock of its own (audio_stream.h).
class AudioRingWriter {
 public:
  // Starts writing `block`, which the owner has made: the host's process id marks it
  // as taken. Everything else the host writes starts from the owner's zeros.
  void attach(AudioBlock* block, uint32_t hostPid);
  bool attached() const { return block_ != nullptr; }

  // A new stream of `channels` (1 or 2) at `sampleRate`: its frames follow those
  // already written.
  void startStream(uint32_t sampleRate, uint32_t channels);
  // The current stream has ended, as `state` says (Stopped or Failed).
  void endStream(AudioStreamState state);

  // Adds one packet of `frames` frames given as `planeCount` planes of floats (CEF's
  // form: one array per channel). The first two planes are kept; one plane fills both
  // slots of a frame. `timeUs` is the packet's presentation time on the audio clock.
  // False (and the packet counted as dropped) when there is no stream, no data, or
  // more frames than the ring holds.
  bool writePacket(const float* const* planes, uint32_t planeCount, uint32_t frames,
                   int64_t timeUs);

  void countStreamError();

 private:
  void beginStreamFields();
  void endStreamFields();

  AudioBlock* block_ = nullptr;
  bool streaming_ = false;
};

// What one read returned.
struct AudioRead {
  size_t frames = 0;         // frames copied into the destination
  uint64_t firstFrame = 0;   // the number of the first of them
  int64_t timeUs = 0;        // its presentation time on the audio clock
  uint32_t sampleRate = 0;   // of the frames copied (0 when none came yet)
  uint32_t channels = 0;     // of the stream they come from (1 or 2)
  uint64_t lost = 0;         // frames passed over since the last read: overwritten unread
  AudioStreamFields stream;  // the block's stream fields at the read
};

// One reader of a block: it keeps its place and hands out each frame once, in order.
class AudioRingReader {
 public:
  explicit AudioRingReader(const AudioBlock* block = nullptr) : block_(block) {}

  // Copies the frames that came since the last read, oldest first, at most
  // `maxFrames` of them, into `dst` (two floats per frame, as in the ring). A read
  // stops at the end of a stream, so that all frames of one read share a rate.
  AudioRead read(float* dst, size_t maxFrames);

  // A consistent reading of the stream fields; empty while the writer keeps changing
  // them (try again later).
  std::optional<AudioStreamFields> streamFields() const;

  // Where the next read starts.
  uint64_t position() const { return next_; }

 private:
  const AudioBlock* block_;
  uint64_t next_ = 0;
  // The stream fields of the stream the reader is in, for the end of a stream that
  // the writer has already left.
  std::optional<AudioStreamFields> current_;
};

}  // namespace tv
