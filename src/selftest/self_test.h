// Self-test mode: the host runs without an owner on a block of its own, then writes
// the counters as JSON and the last frame as raw BGRA beside the executable.
#pragma once

#include <string>

#include "block/shared_frame_block.h"

namespace tv {

inline constexpr char TEST_RESULT_JSON[] = "tv-test.json";
inline constexpr char TEST_RESULT_FRAME[] = "tv-test.bgra";
inline constexpr uint32_t TEST_PAGE_TIMEOUT_MS = 10000;
inline constexpr uint32_t TEST_VIDEO_TIMEOUT_MS = 30000;

// Writes the header an owner would write: the whole block zeroed, then magic, our
// own pid as ownerPid, 960 x 540, volume 30 and testVideoId as videoId.
void initTestBlock(SharedFrameBlock& block, const char (&testVideoId)[VIDEO_ID_BYTES]);

// {"frames":N,"state":N,"width":N,"height":N} with no line end.
std::string testResultJson(const SharedFrameBlock& block);

// Writes tv-test.json and tv-test.bgra into `folder` (empty: the working
// directory). A file that cannot be opened is skipped without a word.
void writeTestResults(const SharedFrameBlock& block, const std::string& folder = {});

}  // namespace tv
