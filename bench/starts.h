// Start-up and channel switches as an owner meets them: how long from tv_owner_create
// to the first frame, step by step, and from a new request to the first frame of the
// new video.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace bench {

struct HostSetup {
  std::string hostPath;          // the tv-host to start
  std::vector<std::string> env;  // its environment entries (HOME and the like)
  std::string workDir;           // a private folder for the engine's statistics
};

// The steps of a start, in order: each figure is the time from just before
// tv_owner_create to the step, in ms.
struct StartStep {
  const char* key;   // in the start-up line of the engine's statistics; "seen" is the owner's
  const char* name;  // for the report
};
inline constexpr StartStep START_STEPS[] = {
    {"initialize", "the host is running and starts the engine"},
    {"x_server", "the engine's X server is up"},
    {"chromium_started", "Chromium is started"},
    {"devtools", "Chromium answers on the DevTools pipe"},
    {"create", "the host asks for the browser"},
    {"created", "the browser exists (on_after_created)"},
    {"first_damage", "Chromium draws the frame that is painted first"},
    {"first_paint", "the first paint, copied by the host"},
    {"seen", "the owner has the frame (tv_owner_wait_frame)"},
    {"page", "the owner has the first frame the page drew"},
};

// Starts the host `starts` times on the benchmark page, one after another (the same
// owner, so its cache folder is kept from the second start on), and closes it after
// its first frame. Figures: "<key>_p50_ms", "<key>_min_ms", "<key>_max_ms" for every
// step, and "starts" (how many gave a frame).
std::map<std::string, double> measureStarts(const HostSetup& setup, const std::string& pageVideoId,
                                            int starts);

// The id of a video of one colour (magenta), for channel switches.
inline constexpr char SWITCH_VIDEO_ID[] = "switchColor";

// Makes `<videosDir>/<SWITCH_VIDEO_ID>.webm` with ffmpeg. False, with `problem` saying
// why, when it could not.
bool makeSwitchVideo(const std::string& videosDir, std::string* problem);

// One host on `pageVideoId` (the stamped benchmark page); then, `switches` times, a
// request for the other of it and the magenta video: the time from the request to
// the first frame the owner gets that shows the new one (the magenta picture, or the
// page's stamp). Figures: "to_video_p50_ms", "to_video_min_ms", "to_video_max_ms",
// "to_page_p50_ms", ... and "to_video" and "to_page" (how many were seen).
std::map<std::string, double> measureChannelSwitches(const HostSetup& setup,
                                                     const std::string& pageVideoId, int switches);

}  // namespace bench
