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
};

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
