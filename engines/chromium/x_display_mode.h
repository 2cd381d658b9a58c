// The refresh rate of the engine's X server. Chromium's X11 compositor draws one
// frame per refresh of the screen's output, as RandR describes it (dot clock divided
// by the mode's total width and height), so the page renders at windowless_frame_rate
// when the output's mode refreshes at that rate. Xvfb's own mode has a dot clock of 0,
// which Chromium takes as 60 Hz.
//
// Chromium reads the rate when it starts and again only when RandR tells it that an
// output changed. Setting a mode alone sends no such notice to a running Chromium;
// making the output primary and then not primary again does, and changes nothing
// else (the screen, its windows and their sizes stay as they are).
#pragma once

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <string>

namespace tv::chromium {

// The mode of `width` x `height` that refreshes exactly `rate` times a second: blanking
// of a fixed size, and a dot clock of rate x htotal x vtotal.
xcb_randr_mode_info_t refreshModeInfo(int width, int height, int rate);

// The refresh rate that `mode` describes (0 when its totals are 0, as Xvfb's own).
double refreshRateOf(const xcb_randr_mode_info_t& mode);

class XDisplayMode {
 public:
  // Finds the screen's output and its CRTC on `connection`, which must stay open
  // for as long as the modes it made are in use: the server frees a mode with the
  // connection that made it. False with `error` when the server lacks RandR 1.3 or
  // has no output with a CRTC.
  bool attach(xcb_connection_t* connection, xcb_window_t root, std::string* error);

  // Gives the output a mode of the screen's size that refreshes `rate` times a
  // second. With `announce`, running clients hear of it (see above). False when the
  // server refused.
  bool setRate(int rate, bool announce);

  // The rate last set (0: none yet).
  int rate() const { return rate_; }

 private:
  xcb_randr_mode_t modeFor(int rate);

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
  xcb_randr_output_t output_ = XCB_NONE;
  xcb_randr_crtc_t crtc_ = XCB_NONE;
  int width_ = 0;
  int height_ = 0;
  int rate_ = 0;
};

}  // namespace tv::chromium
