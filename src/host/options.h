// The host's command line. Options are matched exactly and case-sensitively, the
// last occurrence wins, and anything else is ignored without a word.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "block/shared_frame_block.h"

namespace tv {

struct HostOptions {
  std::u16string mappingName;
  std::u16string mutexName;
  bool selfTest = false;
  uint32_t testTimeoutMs = 0;             // 0: no time limit
  char testVideoId[VIDEO_ID_BYTES] = {};  // NUL-terminated UTF-8
  bool audio = false;                     // --audio= was given
  std::u16string audioName;               // the audio block's name
};

// Examines args[1..] (args[0] is the program). A --test-video= value whose UTF-8
// form does not fit 31 bytes leaves testVideoId empty: such a value can never be a
// valid id, and a cut one could look like one.
void readOptions(const std::vector<std::u16string>& args, HostOptions& options);

}  // namespace tv
