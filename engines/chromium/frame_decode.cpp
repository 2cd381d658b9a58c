/*
 * Turns base64 text into image bytes and those into BGRA pixels of a fixed view size. decode picks
 * the PNG or JPEG path from the leading bytes, not from a declared type. Both paths read the
 * header first, refuse oversized images, then decode straight into the caller's buffer when the
 * sizes match; otherwise they go through scratch_, copy the overlap and let padView blacken the
 * rest. A false result can leave the caller's buffer partly written, so its pixels count only
 * after true.
 */
#include "frame_decode.h"

#include <openssl/evp.h>
#include <spng.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace tv::chromium {

namespace {

// Images larger than this are refused before any memory is taken for them.
constexpr uint32_t MAX_IMAGE_SIDE = 8192;

// RGBA in memory to BGRA in memory, in place: swap the first and third byte of every
// pixel. Written on whole 32-bit pixels so that the compiler can vectorise it.
void swapRedBlue(uint8_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t p;
    std::memcpy(&p, pixels + i * 4, 4);
    // Keeps the second and fourth bytes and swaps the others: on a little-endian machine the bytes
    // 11 22 33 44 load as 0x44332211 and become 0x44112233, stored as 33 22 11 44.
    p = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
    std::memcpy(pixels + i * 4, &p, 4);
  }
}

// Fills the parts of the view that an image of imageWidth x imageHeight (placed at
// the top left) does not cover with opaque black.
void padView(uint8_t* bgra, int viewWidth, int viewHeight, int imageWidth, int imageHeight) {
  const size_t stride = size_t(viewWidth) * 4;
  // For a 960x540 view and an 800x600 image these are 540 rows and 800 columns, so each row gets
  // 160 black pixels on the right and no row is added below.
  const int coveredRows = std::min(imageHeight, viewHeight);
  const int coveredCols = std::min(imageWidth, viewWidth);
  auto fillBlack = [](uint8_t* p, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
      p[i * 4 + 0] = 0;
      p[i * 4 + 1] = 0;
      p[i * 4 + 2] = 0;
      p[i * 4 + 3] = 255;
    }
  };
  if (coveredCols < viewWidth) {
    for (int y = 0; y < coveredRows; ++y) {
      fillBlack(bgra + y * stride + size_t(coveredCols) * 4, size_t(viewWidth - coveredCols));
    }
  }
  for (int y = coveredRows; y < viewHeight; ++y) fillBlack(bgra + y * stride, size_t(viewWidth));
}

struct SpngDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

}  // namespace

bool decodeBase64(std::string_view text, std::vector<uint8_t>& out) {
  // EVP_DecodeBlock wants whole groups of four and counts padding as output bytes.
  size_t length = text.size();
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  std::string padded;
  const char* input = text.data();
  if (length % 4 != 0) {
    // One leftover character carries only six bits, too few for a byte, so no padding can complete
    // it.
    if (length % 4 == 1) return false;
    padded.assign(text.data(), length);
    padded.append(4 - length % 4, '=');
    input = padded.data();
    length = padded.size();
  }
  out.resize(length / 4 * 3);
  if (length == 0) return true;
  // EVP_DecodeBlock takes its length as an int.
  if (length > size_t(INT32_MAX)) return false;
  const int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(input),
                                      static_cast<int>(length));
  if (written < 0) return false;
  // The text "QQ" is padded to "QQ==" and decodes to three bytes, two of which stand for padding,
  // leaving the single byte 0x41. length is a multiple of four and not zero here, so both indexes
  // exist.
  size_t padding = 0;
  if (input[length - 1] == '=') ++padding;
  if (input[length - 2] == '=') ++padding;
  out.resize(size_t(written) - padding);
  return true;
}

ImageFormat sniffImageFormat(const uint8_t* data, size_t size) {
  static constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The size tests come first so that short input is not read past its end.
  if (size >= 8 && std::memcmp(data, PNG_SIGNATURE, 8) == 0) return ImageFormat::Png;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return ImageFormat::Jpeg;
  return ImageFormat::Unknown;
}

ImageDecoder::ImageDecoder() = default;

ImageDecoder::~ImageDecoder() {
  if (jpeg_ != nullptr) tjDestroy(static_cast<tjhandle>(jpeg_));
}

bool ImageDecoder::decode(const uint8_t* data, size_t size, int viewWidth, int viewHeight,
                          uint8_t* bgra) {
  if (data == nullptr || bgra == nullptr || viewWidth <= 0 || viewHeight <= 0) return false;
  switch (sniffImageFormat(data, size)) {
    case ImageFormat::Png:
      return decodePng(data, size, viewWidth, viewHeight, bgra);
    case ImageFormat::Jpeg:
      return decodeJpeg(data, size, viewWidth, viewHeight, bgra);
    case ImageFormat::Unknown:
      break;
  }
  return false;
}

bool ImageDecoder::decodePng(const uint8_t* data, size_t size, int viewWidth, int viewHeight,
                             uint8_t* bgra) {
  std::unique_ptr<spng_ctx, SpngDeleter> ctx(spng_ctx_new(0));
  if (!ctx) return false;
  // Set before the header is read, so an oversized image fails there; this also keeps the casts to
  // int below within range.
  spng_set_image_limits(ctx.get(), MAX_IMAGE_SIDE, MAX_IMAGE_SIDE);
  // Screencast frames come straight from Chromium over our own pipe; checking their
  // chunk checksums would cost time on every frame and guard against nothing.
  spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
  if (spng_set_png_buffer(ctx.get(), data, size) != 0) return false;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return false;
  const int width = static_cast<int>(ihdr.width);
  const int height = static_cast<int>(ihdr.height);
  // Stored before the pixels are decoded, so these also change for an image that fails later.
  lastWidth_ = width;
  lastHeight_ = height;

  size_t imageBytes = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &imageBytes) != 0) return false;
  const bool exact = width == viewWidth && height == viewHeight;
  uint8_t* target = bgra;
  if (!exact) {
    scratch_.resize(imageBytes);
    target = scratch_.data();
  }
  if (spng_decode_image(ctx.get(), target, imageBytes, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0) {
    return false;
  }
  if (exact) {
    // The PNG is decoded as RGBA, so the finished buffer still needs its red and blue swapped.
    swapRedBlue(bgra, size_t(width) * size_t(height));
    return true;
  }
  const int rows = std::min(height, viewHeight);
  const int cols = std::min(width, viewWidth);
  for (int y = 0; y < rows; ++y) {
    uint8_t* dst = bgra + size_t(y) * size_t(viewWidth) * 4;
    // Rows of the image and of the view can differ in length, so each side steps by its own width.
    std::memcpy(dst, target + size_t(y) * size_t(width) * 4, size_t(cols) * 4);
    swapRedBlue(dst, size_t(cols));
  }
  padView(bgra, viewWidth, viewHeight, width, height);
  return true;
}

bool ImageDecoder::decodeJpeg(const uint8_t* data, size_t size, int viewWidth, int viewHeight,
                              uint8_t* bgra) {
  // Created on the first JPEG and kept for later ones; the destructor frees it.
  if (jpeg_ == nullptr) jpeg_ = tjInitDecompress();
  if (jpeg_ == nullptr) return false;
  auto* handle = static_cast<tjhandle>(jpeg_);
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle, data, static_cast<unsigned long>(size), &width, &height,
                          &subsampling, &colorspace) != 0) {
    return false;
  }
  // Refusing here also bounds scratch_ on this path: at most 8192 x 8192 x 4 = 268435456 bytes.
  if (width <= 0 || height <= 0 || uint32_t(width) > MAX_IMAGE_SIDE ||
      uint32_t(height) > MAX_IMAGE_SIDE) {
    return false;
  }
  lastWidth_ = width;
  lastHeight_ = height;
  // TJPF_BGRA leaves alpha at 255 when decompressing.
  if (width == viewWidth && height == viewHeight) {
    return tjDecompress2(handle, data, static_cast<unsigned long>(size), bgra, width, width * 4,
                         height, TJPF_BGRA, TJFLAG_FASTDCT) == 0;
  }
  scratch_.resize(size_t(width) * size_t(height) * 4);
  if (tjDecompress2(handle, data, static_cast<unsigned long>(size), scratch_.data(), width,
                    width * 4, height, TJPF_BGRA, TJFLAG_FASTDCT) != 0) {
    return false;
  }
  const int rows = std::min(height, viewHeight);
  const int cols = std::min(width, viewWidth);
  for (int y = 0; y < rows; ++y) {
    // TurboJPEG already wrote BGRA, so unlike the PNG path a plain copy is enough.
    std::memcpy(bgra + size_t(y) * size_t(viewWidth) * 4,
                scratch_.data() + size_t(y) * size_t(width) * 4, size_t(cols) * 4);
  }
  padView(bgra, viewWidth, viewHeight, width, height);
  return true;
}

}  // namespace tv::chromium
