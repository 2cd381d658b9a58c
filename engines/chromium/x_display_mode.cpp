/*
 * Makes an X screen refresh at a chosen rate by building a RandR mode whose dot clock works out to
 * that rate and putting it on the screen's CRTC. attach() must succeed first: it records the
 * connection, output, CRTC and size that the later steps use. setRate() then has modeFor() find or
 * create the mode, switches the CRTC to it and, if asked, toggles the primary output. Each query
 * waits for its reply, so these calls block on the server.
 */
#include "x_display_mode.h"

#include <cstdlib>

namespace tv::chromium {

namespace {

// Blanking around the visible area. Only the totals matter to a client that derives
// the refresh rate; these keep every total and the dot clock well inside their fields
// for any screen this engine makes.
constexpr int H_FRONT_PORCH = 10;
constexpr int H_SYNC = 10;
// The whole horizontal blanking, front porch and sync included: 60 of the 80 remain after the
// sync.
constexpr int H_BLANK = 80;
constexpr int V_FRONT_PORCH = 5;
constexpr int V_SYNC = 5;
constexpr int V_BLANK = 45;

// Frees an XCB reply at the end of its scope, since XCB leaves that to the caller. Copying is off
// because two owners would free the same reply twice.
template <typename Reply>
struct Owned {
  Reply* reply = nullptr;
  explicit Owned(Reply* r) : reply(r) {}
  ~Owned() { std::free(reply); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Reply* operator->() const { return reply; }
  Reply* get() const { return reply; }
  explicit operator bool() const { return reply != nullptr; }
};

// Waits for the server's verdict on a request sent in its checked form; no error means success.
bool succeeded(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* error = xcb_request_check(c, cookie);
  std::free(error);
  return error == nullptr;
}

}  // namespace

// For 1920x1080 at 50 the totals are 2000 and 1125, so the dot clock is 50 x 2000 x 1125 =
// 112,500,000. The id and name length stay 0 here; modeFor() fills in the length.
xcb_randr_mode_info_t refreshModeInfo(int width, int height, int rate) {
  xcb_randr_mode_info_t mode{};
  mode.width = uint16_t(width);
  mode.height = uint16_t(height);
  mode.hsync_start = uint16_t(width + H_FRONT_PORCH);
  mode.hsync_end = uint16_t(width + H_FRONT_PORCH + H_SYNC);
  mode.htotal = uint16_t(width + H_BLANK);
  mode.vsync_start = uint16_t(height + V_FRONT_PORCH);
  mode.vsync_end = uint16_t(height + V_FRONT_PORCH + V_SYNC);
  mode.vtotal = uint16_t(height + V_BLANK);
  mode.dot_clock = uint32_t(rate) * uint32_t(mode.htotal) * uint32_t(mode.vtotal);
  mode.mode_flags = XCB_RANDR_MODE_FLAG_HSYNC_POSITIVE | XCB_RANDR_MODE_FLAG_VSYNC_POSITIVE;
  return mode;
}

double refreshRateOf(const xcb_randr_mode_info_t& mode) {
  if (mode.htotal == 0 || mode.vtotal == 0) return 0;
  return double(mode.dot_clock) / (double(mode.htotal) * double(mode.vtotal));
}

// Settles on the first output that has a CRTC of non-zero size. The members are written only once
// one is found, so a failed call leaves them as they were.
bool XDisplayMode::attach(xcb_connection_t* connection, xcb_window_t root, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  xcb_connection_t* c = connection;
  Owned version(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 3), nullptr));
  // The reply holds the version the server settled on, which may be lower than the one asked for.
  if (!version || version->major_version < 1 ||
      (version->major_version == 1 && version->minor_version < 3)) {
    return fail("the X server lacks RandR 1.3");
  }
  Owned resources(xcb_randr_get_screen_resources_current_reply(
      c, xcb_randr_get_screen_resources_current(c, root), nullptr));
  if (!resources) return fail("the X server does not describe its screen (RandR)");
  // Points into the reply held by `resources`, which therefore has to outlive the loop.
  const xcb_randr_output_t* outputs =
      xcb_randr_get_screen_resources_current_outputs(resources.get());
  const int outputCount = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
  for (int i = 0; i < outputCount; ++i) {
    Owned output(xcb_randr_get_output_info_reply(
        c, xcb_randr_get_output_info(c, outputs[i], resources->config_timestamp), nullptr));
    if (!output || output->crtc == XCB_NONE) continue;
    Owned crtc(xcb_randr_get_crtc_info_reply(
        c, xcb_randr_get_crtc_info(c, output->crtc, resources->config_timestamp), nullptr));
    if (!crtc || crtc->width == 0 || crtc->height == 0) continue;
    connection_ = c;
    root_ = root;
    output_ = outputs[i];
    crtc_ = output->crtc;
    width_ = crtc->width;
    height_ = crtc->height;
    return true;
  }
  return fail("the X server's screen has no output with a CRTC (RandR)");
}

// Returns the id of the mode for the attached screen's size and `rate`, or XCB_NONE on failure.
// The name carries both, as in "tv-1920x1080@50", so equal names mean equal timings.
xcb_randr_mode_t XDisplayMode::modeFor(int rate) {
  xcb_connection_t* c = connection_;
  const std::string name =
      "tv-" + std::to_string(width_) + "x" + std::to_string(height_) + "@" + std::to_string(rate);
  // A mode of this name made earlier on this server is used again: the server refuses
  // a second one of the same name.
  Owned resources(xcb_randr_get_screen_resources_current_reply(
      c, xcb_randr_get_screen_resources_current(c, root_), nullptr));
  if (!resources) return XCB_NONE;
  const xcb_randr_mode_info_t* modes =
      xcb_randr_get_screen_resources_current_modes(resources.get());
  const uint8_t* names = xcb_randr_get_screen_resources_current_names(resources.get());
  const int modeCount = xcb_randr_get_screen_resources_current_modes_length(resources.get());
  // The names lie end to end without terminators, so each one starts at the sum of the lengths
  // before it: after names of 5 and 8 bytes the third begins at 13.
  size_t offset = 0;
  for (int i = 0; i < modeCount; ++i) {
    const std::string_view modeName(reinterpret_cast<const char*>(names) + offset,
                                    modes[i].name_len);
    offset += modes[i].name_len;
    if (modeName == name) return modes[i].id;
  }
  xcb_randr_mode_info_t info = refreshModeInfo(width_, height_, rate);
  info.name_len = uint16_t(name.size());
  Owned created(xcb_randr_create_mode_reply(
      c, xcb_randr_create_mode(c, root_, info, uint32_t(name.size()), name.data()), nullptr));
  if (!created) return XCB_NONE;
  // A new mode belongs to no output yet, and a CRTC can only use a mode that its output lists.
  if (!succeeded(c, xcb_randr_add_output_mode_checked(c, output_, created->mode))) {
    return XCB_NONE;
  }
  return created->mode;
}

// Needs a successful attach() and a positive rate.
bool XDisplayMode::setRate(int rate, bool announce) {
  if (connection_ == nullptr || rate <= 0) return false;
  xcb_connection_t* c = connection_;
  const xcb_randr_mode_t mode = modeFor(rate);
  if (mode == XCB_NONE) return false;
  // Fetched anew after modeFor(), because the server turns down a CRTC change that carries an
  // outdated configuration timestamp.
  Owned resources(xcb_randr_get_screen_resources_current_reply(
      c, xcb_randr_get_screen_resources_current(c, root_), nullptr));
  if (!resources) return false;
  Owned crtc(xcb_randr_get_crtc_info_reply(
      c, xcb_randr_get_crtc_info(c, crtc_, resources->config_timestamp), nullptr));
  if (!crtc) return false;
  // Position and rotation are passed back as just read, so that only the mode changes.
  Owned set(xcb_randr_set_crtc_config_reply(
      c,
      xcb_randr_set_crtc_config(c, crtc_, XCB_CURRENT_TIME, resources->config_timestamp, crtc->x,
                                crtc->y, mode, crtc->rotation, 1, &output_),
      nullptr));
  // A reply alone is not success: the server also reports a refusal through its status.
  if (!set || set->status != XCB_RANDR_SET_CONFIG_SUCCESS) return false;
  // Recorded before the announcement, so a false result from there on still leaves the new mode
  // set and rate() reporting it.
  rate_ = rate;
  if (announce) {
    // Two changes of the primary output that end where they began: each tells a running
    // client to read the outputs again.
    Owned before(
        xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, root_), nullptr));
    const xcb_randr_output_t was = before ? before->output : xcb_randr_output_t(XCB_NONE);
    // Has to differ from the present primary for there to be a change: none if our output is
    // primary, our output otherwise.
    const xcb_randr_output_t other = was == output_ ? xcb_randr_output_t(XCB_NONE) : output_;
    const bool toggled = succeeded(c, xcb_randr_set_output_primary_checked(c, root_, other));
    // Sent even if the first change failed, so that the original primary is asked for again in
    // either case.
    const bool restored = succeeded(c, xcb_randr_set_output_primary_checked(c, root_, was));
    return toggled && restored;
  }
  return true;
}

}  // namespace tv::chromium
