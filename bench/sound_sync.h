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
// ones: 1000 when picture and sound run in real time), and "cpu_per_s": the CPU of the
// host, everything it started and the sound server, per second of the window. Empty,
// with `note` saying why, when nothing could be measured (PulseAudio missing, say).
std::map<std::string, double> measureSoundToPicture(const SoundSyncSetup& setup, std::string* note);

// (f) The same video with the sound taken by the owner: the host is started with an
// audio block (tv_owner_config.audio), the engine plays the page's sound into a sound
// server of its own and the owner reads the beeps from the audio block, each with its
// presentation time on the owner's clock; a flash is timed when its frame arrives.
// Figures: "flashes", "beeps", "pairs", "offset_p50_ms", "offset_p95_abs_ms" (sound
// minus picture), "beep_interval_ms", "delay_p50_ms" and "delay_p95_ms" (from when a
// read's newest sound is to be heard until the owner has it), "frames_read",
// "frames_lost", "packets_dropped", "stream_errors", "cpu_per_s" (host, everything it
// started, and the owner's reading thread) and "cpu_reader_per_s" (that thread alone).
std::map<std::string, double> measureSoundThroughOwner(const SoundSyncSetup& setup,
                                                       std::string* note);

}  // namespace bench
