/*
 * Decodes a PNG with stb_image from a copy of the file in memory, as STBI_NO_STDIO leaves out its
 * file functions.
 */
#include <filesystem>
#include <fstream>
#include <iterator>

#include "png_reader.h"

#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace owner_test {

std::optional<Png> readPng(const std::string& path) {
  // The name is UTF-8, as the owner library takes it, on every system.
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())),
                   std::ios::binary);
  // A file that cannot be opened leaves this empty, and the decoder then fails.
  const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  int width = 0, height = 0, channels = 0;
  // The final 3 asks for RGB whatever the file holds; `channels` only receives the file's own
  // count.
  unsigned char* pixels = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width,
                                                &height, &channels, 3);
  if (pixels == nullptr) return std::nullopt;
  Png png;
  png.width = static_cast<uint32_t>(width);
  png.height = static_cast<uint32_t>(height);
  png.rgb.assign(pixels, pixels + size_t(width) * size_t(height) * 3);
  stbi_image_free(pixels);
  return png;
}

}  // namespace owner_test
