/*
 * Accepts a block only when its magic, width and height equal the expected constants.
 */
#include "block/shared_frame_block.h"

#include <cstring>

namespace tv {

bool isBlockHeaderValid(const SharedFrameBlock& block) {
  uint32_t magic;
  // Copied out because magic is a byte array; reading it through a uint32_t pointer would break
  // the aliasing rules.
  std::memcpy(&magic, block.magic, sizeof magic);
  return magic == BLOCK_MAGIC && block.width == FRAME_WIDTH && block.height == FRAME_HEIGHT;
}

}  // namespace tv
