// Turning a screencast frame (a PNG or JPEG image in base64) into the BGRA view that
// on_paint hands to the host: width x height x 4 bytes, rows top first, no gaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tv::chromium {

// Decodes standard base64 (with or without padding) into `out`, replacing its
// contents. False on malformed input.
bool decodeBase64(std::string_view text, std::vector<uint8_t>& out);

enum class ImageFormat { Unknown, Png, Jpeg };
ImageFormat sniffImageFormat(const uint8_t* data, size_t size);

// Decodes PNG or JPEG images into a BGRA view of a fixed size. One instance per
// thread; it keeps its decoder state and scratch memory between frames.
class ImageDecoder {
 public:
  ImageDecoder();
  ~ImageDecoder();
  ImageDecoder(const ImageDecoder&) = delete;
  ImageDecoder& operator=(const ImageDecoder&) = delete;

  // Writes exactly viewWidth x viewHeight x 4 bytes to `bgra`. An image of the view's
  // size lands unchanged; a smaller one is placed at the top left with the rest
  // opaque black, a larger one is cut to the view. Where the image has no alpha,
  // alpha is 255. False when the data is no image it can read.
  bool decode(const uint8_t* data, size_t size, int viewWidth, int viewHeight, uint8_t* bgra);

  // Size of the last image decoded.
  int lastWidth() const { return lastWidth_; }
  int lastHeight() const { return lastHeight_; }

 private:
  bool decodePng(const uint8_t* data, size_t size, int viewWidth, int viewHeight, uint8_t* bgra);
  bool decodeJpeg(const uint8_t* data, size_t size, int viewWidth, int viewHeight, uint8_t* bgra);

  void* jpeg_ = nullptr;  // tjhandle
  std::vector<uint8_t> scratch_;
  int lastWidth_ = 0;
  int lastHeight_ = 0;
};

}  // namespace tv::chromium
