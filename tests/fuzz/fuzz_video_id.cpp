// Any 32 bytes as a video id: the id check must never read past the buffer, and an
// address built from an id it accepts holds only id characters in the id's place.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "block/shared_frame_block.h"
#include "player/navigation.h"
#include "player/video_id.h"

namespace {
bool isIdUnit(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
         c == u'_' || c == u'-';
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly 32 bytes on the heap, so that any read past them is caught.
  char* id = static_cast<char*>(std::malloc(tv::VIDEO_ID_BYTES));
  std::memset(id, 0, tv::VIDEO_ID_BYTES);
  std::memcpy(id, data, size < tv::VIDEO_ID_BYTES ? size : tv::VIDEO_ID_BYTES);
  const uint32_t start =
      size > 36 ? static_cast<uint32_t>(data[32]) << 24 | data[33] << 16 | data[34] << 8 | data[35]
                : 0;
  const std::u16string address = tv::choosePageAddress(id, start, size & 1, false, nullptr);
  if (tv::isValidVideoId(id)) {
    const size_t at = address.find(u"?video=");
    if (at == std::u16string::npos) std::abort();
    const std::u16string value = address.substr(at + 7, address.find(u'&', at) - at - 7);
    if (value.size() != 11) std::abort();
    for (char16_t c : value) {
      if (!isIdUnit(c)) std::abort();
    }
  } else if (address != u"about:blank") {
    std::abort();
  }
  std::free(id);
  return 0;
}
