// Reads back the PNG files the owner side writes, with a decoder other than the
// encoder that wrote them: libpng where the system has it, stb_image elsewhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace owner_test {

struct Png {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // width x height x 3 bytes, top row first
};

// The image as 8-bit RGB, or nothing when the file is not a PNG that can be read.
std::optional<Png> readPng(const std::string& path);

}  // namespace owner_test
