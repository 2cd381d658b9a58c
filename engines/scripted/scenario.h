// The scenario of the scripted engine: what its exports return and which callbacks fire
// at which pass. The format is described in README.md beside this file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace scripted {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

enum class EventKind {
  Paint,
  LoadEnd,
  LoadError,
  Console,
  Popup,
  JsDialog,
  BeforeUnloadDialog,
  FileDialog,
  BeforeClose,
  ViewRect,
  BlockSet,
  AudioStart,
  AudioPackets,
  AudioStop,
  AudioError,
};

enum class FillKind { Colour, Pass, Null };

struct Event {
  EventKind kind = EventKind::Paint;
  // Paint.
  int paintType = 0;
  int width = 960;
  int height = 540;
  FillKind fill = FillKind::Pass;
  uint32_t colour = 0;
  std::vector<Rect> dirty;  // empty: one rectangle over the whole paint
  // Load end and load error.
  bool mainFrame = true;
  int number = 0;  // HTTP status or error code
  std::u16string text;
  std::u16string url;
  // Console message.
  bool nullText = false;
  int level = 0;
  std::u16string source;
  int line = 0;
  // Dialogs: CEF's JavaScript dialog type or file dialog mode in `number`, the message
  // or title in `text`, a prompt's default text in `url`, and whether a before-unload
  // dialog is for a reload.
  bool reload = false;
  // Block field write.
  std::string field;
  long long value = 0;
  bool textValue = false;
  // Audio streams: 0 takes what the handler asked for (rate, layout) or proposed
  // (frames per packet). The error's message is `text`; a packet without data has
  // `fill` Null.
  int audioRate = 0;
  int audioChannels = 0;
  int audioFrames = 0;
  int packetCount = 1;
  std::optional<int> packetFrames;  // empty: the stream's frames per packet
  std::optional<long long> ptsMs;   // the first packet's; empty: the wall clock's now
};

// The value the scripted engine gives channel `channel` of the stream's frame `frame`
// (frames counted over all packets of the run): exact in a float, different for every
// frame of 4096 in a row, and of opposite sign on the second channel.
inline float scriptedSample(uint64_t frame, unsigned channel) {
  const float value = static_cast<float>(frame % 4096 + 1) / 8192.0f;
  return channel == 0 ? value : -value;
}

// Passes at which an event fires: first..last (last 0 = without end), every `step`.
struct PassSet {
  uint64_t first = 1;
  uint64_t last = 1;
  uint64_t step = 1;
  bool contains(uint64_t pass) const {
    return pass >= first && (last == 0 || pass <= last) && (pass - first) % step == 0;
  }
};

struct TimedEvent {
  PassSet passes;
  Event event;
};

// An event fired `after` passes after a call the host makes, for every such call or only
// for the `nth` one (1-based).
struct Reaction {
  std::string call;  // "load_url" or "execute_java_script"
  uint64_t nth = 0;
  uint64_t after = 1;
  Event event;
};

struct Scenario {
  int executeProcess = -1;
  std::u16string processType = u"renderer";
  int initialize = 1;
  int createBrowser = 1;
  std::optional<uint64_t> createdPass = 1;  // empty: never
  std::optional<uint64_t> closeAfter = 1;   // empty: the browser never closes when asked
  std::string observeBlock;                 // section name, empty: none
  std::vector<TimedEvent> timed;
  std::vector<Reaction> reactions;
  std::vector<std::string> errors;  // "line N: what", for the journal
};

// Parses scenario text; problems are collected in `errors` and the line is skipped.
Scenario parseScenario(const std::string& text);

}  // namespace scripted
