// Sound for the owner in the built host: the scripted engine plays audio streams into
// the host's audio handler, and the test process, as the owner, reads them from the
// audio block it made.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "audio/audio_block.h"
#include "audio/audio_ring.h"
#include "harness.h"
#include "scenario.h"

namespace platform = tv::platform;

namespace it {
namespace {

constexpr uint32_t kWaitMs = 20000;

// An audio block as an owner makes it: `bytes` long, zero-filled, with the given magic
// and version.
class OwnerAudio {
 public:
  explicit OwnerAudio(size_t bytes = tv::AUDIO_BLOCK_BYTES, const char* magic = "ZTA1",
                      uint32_t version = tv::AUDIO_BLOCK_VERSION)
      : name(uniqueName("audio")), bytes_(bytes) {
    section_ = platform::SharedSection::create(u16(name), bytes);
    if (!section_.valid()) throw std::runtime_error("cannot make the audio section");
    view_ = static_cast<uint8_t*>(section_.map(bytes));
    if (view_ == nullptr) throw std::runtime_error("cannot map the audio section");
    std::memcpy(view_, magic, 4);
    std::memcpy(view_ + 4, &version, 4);
  }
  ~OwnerAudio() {
    section_.close();
    platform::removeSection(u16(name));
  }

  tv::AudioBlock* block() const {
    return bytes_ >= tv::AUDIO_BLOCK_BYTES ? reinterpret_cast<tv::AudioBlock*>(view_) : nullptr;
  }
  std::vector<uint8_t> bytes() const { return {view_, view_ + bytes_}; }
  std::u16string arg() const { return u16("--audio=" + name); }

  const std::string name;

 private:
  size_t bytes_;
  platform::SharedSection section_;
  uint8_t* view_ = nullptr;
};

std::vector<std::string> audioLines(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  for (const std::string& line : log) {
    if (line.find("audio") != std::string::npos) out.push_back(line);
  }
  return out;
}

// The scenario of a short stream: it starts, sends `packets` packets and stops, and the
// owner then closes the host.
std::string streamScenario(const Owner& owner, int packets) {
  return "observe_block \"" + owner.mappingName + "\"\n" +
         "at 5 audio_start\n"
         "at 6 audio_packets " +
         std::to_string(packets) +
         "\n"
         "at 8 audio_stop\n"
         "at 12 block_set closeRequested 1\n";
}

TEST(Audio, TheStreamReachesTheOwnersBlockWithItsRateSamplesAndTimes) {
  Owner owner;
  owner.create();
  OwnerAudio audio;
  HostRun host;
  const int packets = 10;
  host.setScenario(streamScenario(owner, packets));
  std::vector<std::u16string> args = owner.args();
  args.push_back(audio.arg());
  host.start(args);
  ASSERT_EQ(host.waitExit(kWaitMs), 0);
  const Journal j = host.journal();
  expectCleanEnd(j);

  // The client offers the audio handler, which asks for stereo at 48 kHz and keeps
  // CEF's packet length.
  const auto client = linesOf(j, "client");
  ASSERT_EQ(client.size(), 1u);
  EXPECT_NE(client[0]->get("set").find("get_audio_handler"), std::string::npos);
  const auto asked = linesOf(j, "get_audio_parameters.done");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]->num("result"), 1);
  EXPECT_EQ(asked[0]->num("channel_layout"), CEF_CHANNEL_LAYOUT_STEREO);
  EXPECT_EQ(asked[0]->num("sample_rate"), 48000);
  EXPECT_EQ(asked[0]->num("frames_per_buffer"), 1024);
  // The operations CEF calls on its audio thread were called there.
  for (const char* event : {"on_audio_stream_started", "on_audio_stream_packet"}) {
    for (const JournalLine* l : linesOf(j, event)) EXPECT_EQ(l->get("thread"), "audio") << event;
  }
  const auto sent = linesOf(j, "on_audio_stream_packet");
  ASSERT_EQ(sent.size(), static_cast<size_t>(packets));

  tv::AudioBlock* block = audio.block();
  EXPECT_EQ(block->hostPid, host.pid());
  EXPECT_EQ(block->packetsWritten, static_cast<uint32_t>(packets));
  EXPECT_EQ(block->packetsDropped, 0u);
  EXPECT_EQ(block->streamErrors, 0u);
  EXPECT_EQ(block->framesWritten, static_cast<uint64_t>(packets) * 1024);

  tv::AudioRingReader reader(block);
  std::vector<float> samples(size_t{tv::AUDIO_RING_FRAMES} * 2);
  const tv::AudioRead r = reader.read(samples.data(), tv::AUDIO_RING_FRAMES);
  ASSERT_EQ(r.frames, static_cast<size_t>(packets) * 1024);
  EXPECT_EQ(r.lost, 0u);
  EXPECT_EQ(r.sampleRate, 48000u);
  EXPECT_EQ(r.channels, 2u);
  EXPECT_EQ(r.stream.state, tv::AudioStreamState::Stopped);
  EXPECT_EQ(r.stream.streamCount, 1u);
  for (size_t i = 0; i < r.frames; ++i) {
    ASSERT_EQ(samples[i * 2], scripted::scriptedSample(i, 0)) << "frame " << i;
    ASSERT_EQ(samples[i * 2 + 1], scripted::scriptedSample(i, 1)) << "frame " << i;
  }
  // The newest packet's stamp, milliseconds on the wall clock, is on the monotonic
  // clock in the block: the same instant, told by the offset between the two clocks.
  const int64_t ptsMs = sent.back()->num("pts");
  const int64_t offsetUs = platform::wallClockMicroseconds() - platform::monotonicMicroseconds();
  EXPECT_EQ(block->packetFrame, static_cast<uint64_t>(packets - 1) * 1024);
  EXPECT_NEAR(static_cast<double>(block->packetTimeUs),
              static_cast<double>(ptsMs * 1000 - offsetUs), 5000.0);

  const std::vector<std::string> expected = {
      "audio block attached", "audio stream started: 48000 Hz, 2 channels", "audio stream stopped"};
  EXPECT_EQ(audioLines(host.logTexts()), expected);
}

TEST(Audio, ErrorsAndUnusablePacketsAreCountedAndTheHostGoesOn) {
  Owner owner;
  owner.create();
  OwnerAudio audio;
  HostRun host;
  host.setScenario("observe_block \"" + owner.mappingName +
                   "\"\n"
                   "at 4 audio_start channels 1 rate 16000 frames 160\n"
                   "at 5 audio_packets 2\n"
                   "at 6 audio_packets 1 null\n"
                   "at 7 audio_packets 1 frames 0\n"
                   "at 8 audio_packets 1 frames -1\n"
                   "at 9 audio_error \"the device went away\"\n"
                   "at 10 audio_start\n"
                   "at 11 audio_packets 1\n"
                   "at 12 paint view 960 540 fill 0xff102030\n"
                   "at 14 block_set closeRequested 1\n");
  std::vector<std::u16string> args = owner.args();
  args.push_back(audio.arg());
  host.start(args);
  ASSERT_EQ(host.waitExit(kWaitMs), 0);
  expectCleanEnd(host.journal());
  EXPECT_EQ(owner.frameCount(), 1u) << "frames go on whatever the sound does";

  tv::AudioBlock* block = audio.block();
  EXPECT_EQ(block->packetsWritten, 3u);
  EXPECT_EQ(block->packetsDropped, 3u);
  EXPECT_EQ(block->streamErrors, 1u);
  EXPECT_EQ(block->streamCount, 2u);
  EXPECT_EQ(block->framesWritten, 2u * 160 + 1024);
  // The first stream was mono: each frame's sample fills both slots of the ring.
  EXPECT_EQ(block->samples[0], scripted::scriptedSample(0, 0));
  EXPECT_EQ(block->samples[1], scripted::scriptedSample(0, 0));
  EXPECT_EQ(block->samples[319 * 2 + 1], scripted::scriptedSample(319, 0));
  // A reader that comes only now cannot tell the first stream's rate any more: its
  // frames count as lost, and the second stream is read whole.
  tv::AudioRingReader reader(block);
  std::vector<float> samples(4096 * 2);
  const tv::AudioRead r = reader.read(samples.data(), 4096);
  EXPECT_EQ(r.lost, 320u);
  EXPECT_EQ(r.firstFrame, 320u);
  EXPECT_EQ(r.frames, 1024u);
  EXPECT_EQ(r.sampleRate, 48000u);
  EXPECT_EQ(r.channels, 2u);
  EXPECT_EQ(samples[0], scripted::scriptedSample(320, 0));
  EXPECT_EQ(samples[1], scripted::scriptedSample(320, 1));
  EXPECT_EQ(r.stream.state, tv::AudioStreamState::Playing);

  const std::vector<std::string> expected = {
      "audio block attached", "audio stream started: 16000 Hz, 1 channel",
      "audio stream error: the device went away", "audio stream started: 48000 Hz, 2 channels"};
  EXPECT_EQ(audioLines(host.logTexts()), expected);
}

struct UnusableCase {
  const char* what;
  size_t bytes;  // 0: no section at all
  const char* magic;
  uint32_t version;
  const char* reason;
};

TEST(Audio, ABlockTheHostCannotUseIsOneLineAndTheSoundStaysWithTheEngine) {
  const UnusableCase cases[] = {
      {"no section of that name", 0, "", 0, "no section of that name can be opened"},
      {"a section a byte short", tv::AUDIO_BLOCK_BYTES - 4096, "ZTA1", 1,
       "the section is shorter than 524416 bytes"},
      {"the frame block's magic", tv::AUDIO_BLOCK_BYTES, "ZTV5", 1,
       "the section has not the audio block's magic and version"},
      {"a later version", tv::AUDIO_BLOCK_BYTES, "ZTA1", 2,
       "the section has not the audio block's magic and version"},
  };
  for (const UnusableCase& c : cases) {
    SCOPED_TRACE(c.what);
    Owner owner;
    owner.create();
    std::optional<OwnerAudio> audio;
    std::string name = uniqueName("no-audio");
    if (c.bytes != 0) {
      audio.emplace(c.bytes, c.magic, c.version);
      name = audio->name;
    }
    const std::vector<uint8_t> before = audio ? audio->bytes() : std::vector<uint8_t>{};
    HostRun host;
    host.setScenario("observe_block \"" + owner.mappingName +
                     "\"\n"
                     "at 4 audio_start\n"
                     "at 5 audio_packets 3\n"
                     "at 6 paint view 960 540 fill 0xff102030\n"
                     "at 8 block_set closeRequested 1\n");
    std::vector<std::u16string> args = owner.args();
    args.push_back(u16("--audio=" + name));
    host.start(args);
    ASSERT_EQ(host.waitExit(kWaitMs), 0);
    const Journal j = host.journal();
    expectCleanEnd(j);
    EXPECT_EQ(linesOf(j, "client")[0]->get("set").find("get_audio_handler"), std::string::npos);
    ASSERT_EQ(countOf(j, "skipped"), 2u);
    for (const JournalLine* l : linesOf(j, "skipped")) EXPECT_EQ(l->get("reason"), "no-handler");
    EXPECT_EQ(owner.frameCount(), 1u);
    EXPECT_EQ(audioLines(host.logTexts()),
              std::vector<std::string>{std::string("audio block not used: ") + c.reason});
    if (audio) {
      EXPECT_EQ(audio->bytes(), before) << "the host wrote into a block it did not use";
    }
  }
}

// Two runs of one scenario, one with an audio block that the host is not told of: the
// block stays as the owner made it, and the log and the client are those of a host that
// never heard of sound.
TEST(Audio, WithoutTheOptionTheBlockIsUntouchedAndNothingElseChanges) {
  Owner owner;
  owner.create();
  OwnerAudio audio;
  const std::vector<uint8_t> before = audio.bytes();
  HostRun host;
  host.setScenario(streamScenario(owner, 4) + "at 3 paint view 960 540 fill 0xff405060\n");
  host.start(owner.args());
  ASSERT_EQ(host.waitExit(kWaitMs), 0);
  const Journal j = host.journal();
  expectCleanEnd(j);
  EXPECT_EQ(audio.bytes(), before);
  // The client offers every handler it always did, and no audio handler.
  EXPECT_EQ(linesOf(j, "client")[0]->get("set"),
            "get_dialog_handler,get_display_handler,get_jsdialog_handler,get_life_span_handler,"
            "get_load_handler,get_render_handler");
  EXPECT_EQ(countOf(j, "handler"), 6u);
  for (const auto* line : linesOf(j, "handler")) EXPECT_NE(line->get("kind"), "audio");
  EXPECT_EQ(countOf(j, "get_audio_parameters"), 0u);
  const std::vector<std::string> expected = {"initializing", "browser created",
                                             "navigate requested", "browser closed",
                                             "shutdown complete"};
  EXPECT_EQ(host.logTexts(), expected);
}

}  // namespace
}  // namespace it
