// (d) How far the sound of a video is from its picture, as an owner would meet them:
// a video that flashes white and beeps at the same instants once a second plays in a
// host whose Chromium sends its sound to a PulseAudio server of the benchmark's own,
// into a null sink. The owner sees the flashes in the frames it copies; the beeps are
// read from the sink's monitor as they are played. Both are timed on one clock.
// Linux only, like the rest of the benchmark, and only where PulseAudio is installed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace bench {

// The id of the flash-and-beep video (a valid video id).
inline constexpr char FLASH_VIDEO_ID[] = "avSyncFlash";

// Makes `<videosDir>/<FLASH_VIDEO_ID>.webm` (VP9 + Opus, `seconds` long) with ffmpeg:
// black frames with two white ones and a 1 kHz beep of the same length at 0.5 s past
// every second. False, with `problem` saying why, when it could not.
bool makeFlashVideo(const std::string& videosDir, int seconds, std::string* problem);

struct SoundSyncSetup {
  std::string hostPath;          // the tv-host to start
  std::vector<std::string> env;  // its environment entries (HOME and the like)
  std::string workDir;           // a private folder for the sound server
  double seconds = 10;           // how long to watch once the video plays
};

// Figures: "flashes" (flashes seen), "beeps" (beeps heard), "pairs", "offset_p50_ms"
// (sound minus picture, median of the pairs), "offset_min_ms", "offset_max_ms",
// "flash_interval_ms" and "beep_interval_ms" (the mean time between consecutive
// ones: 1000 when picture and sound run in real time). Empty, with `note` saying
// why, when nothing could be measured (PulseAudio missing, say).
std::map<std::string, double> measureSoundToPicture(const SoundSyncSetup& setup, std::string* note);

}  // namespace bench
