// For the tests of tv-owner view, on Linux: an X server of the test's own with
// screenshots, key presses and a clipboard.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace ownertest {

// An Xvfb of the test's own (the server names its display itself, so parallel tests
// never meet), and one client connection to it.
class Desktop {
 public:
  ~Desktop();
  bool start(std::string* problem);
  const std::string& display() const { return display_; }
  ::Display* connection() const { return connection_; }

  // The top-level window whose title starts with `prefix`, or 0 after `ms`.
  Window findWindow(const std::string& prefix, uint32_t ms);
  std::string title(Window window);
  // The window's pixels in (x, y, width, height) as bytes B, G, R, A (A = 255).
  std::vector<uint8_t> capture(Window window, int x, int y, int width, int height);
  // The window's size.
  bool size(Window window, int* width, int* height);
  // Gives the window the keyboard, then presses and releases `keysym`, with Control
  // or Shift held when asked.
  void press(Window window, KeySym keysym, bool control = false, bool shift = false);
  // Types text of letters, digits, "_" and "-".
  void type(Window window, const std::string& text);
  // Asks the window to close, as a window manager's close button does.
  void askToClose(Window window);
  // Owns the clipboard with `text` until the Desktop ends.
  void setClipboard(const std::string& text);
  // Saves `bgra` (width x height) as a PNG.
  static bool writePng(const std::string& path, const std::vector<uint8_t>& bgra, int width,
                       int height);

 private:
  pid_t server_ = -1;
  std::string display_;
  ::Display* connection_ = nullptr;
  std::thread clipboardThread_;
  std::atomic<bool> clipboardStop_{false};
};

}  // namespace ownertest
