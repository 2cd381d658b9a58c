/*
 * Decodes a PNG with libpng's simplified API, taking the size from the header before the pixels
 * are read.
 */
#include <png.h>

#include <cstring>

#include "png_reader.h"

namespace owner_test {

std::optional<Png> readPng(const std::string& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  // Set between the two reads, so that palette or grey files also come out as three bytes a pixel.
  image.format = PNG_FORMAT_RGB;
  Png png;
  png.width = image.width;
  png.height = image.height;
  png.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, png.rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return png;
}

}  // namespace owner_test
