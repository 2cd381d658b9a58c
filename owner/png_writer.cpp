// Frames as PNG files, for snapshots and for looking at what the host showed. The
// encoder is stb_image_write, compiled into this file: it needs no library, so the
// same code writes PNG files on every system (Debian has no libpng for Windows).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tv_owner.h"

// The file is written here, with the C runtime, so stb's own file output is left out.
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

void setError(char* err, size_t errlen, const char* format, ...) {
  if (err == nullptr || errlen == 0) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(err, errlen, format, args);
  va_end(args);
}

void appendBytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<unsigned char>*>(context);
  const auto* bytes = static_cast<const unsigned char*>(data);
  out->insert(out->end(), bytes, bytes + size);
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
  std::vector<unsigned char> png;
  if (!stbi_write_png_to_func(appendBytes, &png, W, H, 3, rgb.data(), W * 3)) {
    setError(err, errlen, "Could not encode the frame as PNG.");
    return 0;
  }
  // Written in full or not at all: a file cut short is removed again. The path is
  // UTF-8, and a std::filesystem path opens it as such on every system (on Windows
  // through the UTF-16 name, whatever the process's code page).
  const std::string_view name(path);
  const std::filesystem::path file(std::u8string(name.begin(), name.end()));
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) {
    setError(err, errlen, "Could not write the PNG file \"%.200s\": it cannot be created.", path);
    return 0;
  }
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  out.close();
  if (!out) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    setError(err, errlen, "Could not write the PNG file \"%.200s\": the write failed.", path);
    return 0;
  }
  return 1;
}
