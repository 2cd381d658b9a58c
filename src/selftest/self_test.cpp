#include "selftest/self_test.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace tv {

void initTestBlock(SharedFrameBlock& block, const char (&testVideoId)[VIDEO_ID_BYTES]) {
  std::memset(&block, 0, BLOCK_BYTES);
  std::memcpy(block.magic, "ZTV5", 4);
  block.ownerPid = platform::currentProcessId();
  block.width = FRAME_WIDTH;
  block.height = FRAME_HEIGHT;
  block.volume = 30;
  std::memcpy(block.videoId, testVideoId, VIDEO_ID_BYTES);
}

// Each field is printed as a signed number through 64 bits, which holds every value
// of every field: through long, a frameCount of 4294967295 would come out as -1 where
// long is 32 bits wide (Windows).
std::string testResultJson(const SharedFrameBlock& block) {
  char text[128];
  std::snprintf(text, sizeof text,
                "{\"frames\":%" PRId64 ",\"state\":%" PRId64 ",\"width\":%" PRId64
                ",\"height\":%" PRId64 "}",
                int64_t{block.frameCount}, int64_t{block.playerState}, int64_t{block.width},
                int64_t{block.height});
  return text;
}

void writeTestResults(const SharedFrameBlock& block, const std::string& folder) {
  // Joined with this system's separator; without a folder, the names stand relative
  // to the working directory, which is the executable's folder.
  auto pathOf = [&](const char* name) {
    if (folder.empty()) return std::string(name);
    return platform::utf16ToUtf8(
        platform::joinPath(platform::utf8ToUtf16(folder), platform::utf8ToUtf16(name)));
  };
  if (FILE* json = std::fopen(pathOf(TEST_RESULT_JSON).c_str(), "w")) {
    const std::string text = testResultJson(block);
    std::fwrite(text.data(), 1, text.size(), json);
    std::fclose(json);
  }
  if (FILE* frame = std::fopen(pathOf(TEST_RESULT_FRAME).c_str(), "wb")) {
    std::fwrite(block.pixels, 1, FRAME_BYTES, frame);
    std::fclose(frame);
  }
}

}  // namespace tv
