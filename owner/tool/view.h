// tv-owner view in two halves: what the viewer decides (frame watching, keys to
// actions, the status text, how it ends) in view.cpp, and a window that draws what it
// is told and reports what the person does, one small file per window system.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "font.h"

namespace tvowner {

constexpr int TEXT_SCALE = 2;
// The status bar of one line; it grows by STATUS_LINE_STEP for each further line.
constexpr int STATUS_BAR_HEIGHT = GLYPH_HEIGHT * TEXT_SCALE + 10;
constexpr int STATUS_LINE_STEP = GLYPH_HEIGHT * TEXT_SCALE + 4;
// Distance from one centred line of text to the next.
constexpr int CENTER_LINE_HEIGHT = GLYPH_HEIGHT * TEXT_SCALE + 8;

// The keys the viewer acts on, whatever the window system calls them.
enum class ViewKey { Escape, Q, C, M, Plus, Minus, L, N, P, I, V, S, Enter, Backspace, Other };

struct ViewColor {
  uint8_t r, g, b;
};
constexpr ViewColor VIEW_LIGHT{230, 230, 230};
constexpr ViewColor VIEW_ALARM{255, 128, 112};
// The status bar's background.
constexpr ViewColor VIEW_BAR{32, 32, 36};
// How much of the frame a message over it hides (of 255).
constexpr uint8_t VIEW_DIM_ALPHA = 200;

struct ViewRect {
  int x = 0, y = 0, w = 0, h = 0;
};

// What the window shows, all of it decided by the viewer.
struct ViewScene {
  struct Line {
    std::string text;
    ViewColor color;
  };
  bool haveFrame = false;
  // Darkens the frame's place (VIEW_DIM_ALPHA) under the centred lines.
  bool dim = false;
  std::vector<Line> centered;
  std::string status;
  ViewColor statusColor = VIEW_LIGHT;
};

// A line of text at its place, (x, y) its top-left corner.
struct ViewText {
  std::string text;
  int x = 0, y = 0;
  ViewColor color;
};

// Where things go in a window of `width` x `height` pixels: the status bar at the
// bottom, as many lines high as its text needs at this width (no text is ever cut
// off), the frame as large as the space above it allows with its aspect kept and
// centred in that space, and every line of text wrapped to the window's width.
struct ViewLayout {
  ViewRect area;                // above the status bar
  ViewRect video;               // the frame inside `area`
  ViewRect bar;                 // the status bar
  std::vector<ViewText> texts;  // the centred lines, then the status lines
};
ViewLayout viewLayout(int width, int height, const ViewScene& scene);

// `text` as lines of at most `columns` characters, broken at spaces; a word longer
// than a line is broken where the line ends.
std::vector<std::string> wrapColumns(const std::string& text, size_t columns);

// What the window reports, on the viewer's own thread.
class ViewEvents {
 public:
  virtual ~ViewEvents() = default;
  // The person closed the window, or the process was asked to end.
  virtual void onQuit() = 0;
  virtual void onKey(ViewKey key, bool ctrl) = 0;
  // Text typed while text input is on, in UTF-8.
  virtual void onText(const std::string& text) = 0;
  // The window must be drawn again (resized, uncovered).
  virtual void onExposed() = 0;
  // The wake-up that wake() asked for.
  virtual void onWake() = 0;
};

// A window of one window system. Every call but wake() comes from the viewer's thread.
class ViewWindow {
 public:
  virtual ~ViewWindow() = default;
  // Reports events until one came and the queue is empty, or `timeoutMs` passed.
  virtual void waitEvents(uint32_t timeoutMs, ViewEvents& events) = 0;
  // Whether wake() works; when it does not, the viewer looks for frames often.
  virtual bool wakeable() const = 0;
  // Makes waitEvents report onWake soon; callable from any thread.
  virtual void wake() = 0;
  virtual void setTitle(const std::string& title) = 0;
  // Text on the clipboard (UTF-8), empty when there is none.
  virtual std::string clipboardText() = 0;
  // Whether typed text is reported through onText.
  virtual void setTextInput(bool on) = 0;
  // Where the next frame's pixels go: rows of B, G, R, A bytes `*pitch` bytes apart,
  // TV_OWNER_FRAME_WIDTH x TV_OWNER_FRAME_HEIGHT. Null when there is no place now.
  virtual uint8_t* beginFrame(int* pitch) = 0;
  virtual void endFrame() = 0;
  // Draws the scene with the last frame given.
  virtual void draw(const ViewScene& scene) = 0;
  // Shows the window, hidden until then so that it appears once it is ready.
  virtual void show() = 0;
  // How the window draws, for tv-owner's first line.
  virtual std::string describe() const = 0;
};

// Opens this build's window at `scale` (hidden). Null with `*problem` set (one
// sentence) when none can be opened.
std::unique_ptr<ViewWindow> openViewWindow(double scale, std::string* problem);

}  // namespace tvowner
