// Frames as PNG files, for snapshots and for looking at what the host showed.
#include <png.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tv_owner.h"

namespace {

void setError(char* err, size_t errlen, const char* format, ...) {
  if (err == nullptr || errlen == 0) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(err, errlen, format, args);
  va_end(args);
}

}  // namespace

extern "C" int tv_owner_write_png(const char* path, const uint8_t* bgra, size_t bgraLen, char* err,
                                  size_t errlen) {
  constexpr int W = TV_OWNER_FRAME_WIDTH;
  constexpr int H = TV_OWNER_FRAME_HEIGHT;
  if (path == nullptr || bgra == nullptr || bgraLen != TV_OWNER_FRAME_BYTES) {
    setError(err, errlen, "A frame must be exactly %u bytes (960 x 540 BGRA).",
             TV_OWNER_FRAME_BYTES);
    return 0;
  }
  // The view is opaque, so the alpha byte carries nothing worth keeping.
  std::vector<uint8_t> rgb(size_t{W} * H * 3);
  for (size_t i = 0, o = 0; i < TV_OWNER_FRAME_BYTES; i += 4, o += 3) {
    rgb[o] = bgra[i + 2];
    rgb[o + 1] = bgra[i + 1];
    rgb[o + 2] = bgra[i];
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = W;
  image.height = H;
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, path, 0, rgb.data(), W * 3, nullptr)) {
    setError(err, errlen, "Could not write the PNG file \"%.200s\": %s.", path, image.message);
    png_image_free(&image);
    return 0;
  }
  png_image_free(&image);
  return 1;
}
