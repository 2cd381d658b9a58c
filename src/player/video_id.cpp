/*
 * Checks the form of a video id: first its length within a fixed bound, then each byte against the
 * allowed set.
 */
#include "player/video_id.h"

#include "block/shared_frame_block.h"

namespace tv {

namespace {
bool isIdByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}
}  // namespace

bool isValidVideoId(const char* videoId) {
  if (videoId == nullptr) return false;
  size_t length = 0;
  while (length < VIDEO_ID_BYTES && videoId[length] != '\0') ++length;
  // Also fails a buffer without a NUL, since the count then stops at 32.
  if (length != VIDEO_ID_LENGTH) return false;
  for (size_t i = 0; i < VIDEO_ID_LENGTH; ++i) {
    if (!isIdByte(static_cast<unsigned char>(videoId[i]))) return false;
  }
  return true;
}

}  // namespace tv
