#include "platform/posix/native_path.h"

#include "platform/platform.h"

namespace tv::platform::posix {

namespace {

constexpr char16_t ESCAPE_FIRST = 0xDC80;
constexpr char16_t ESCAPE_LAST = 0xDCFF;

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it does
// not start with one. The narrowed ranges of the second byte exclude overlong forms,
// encoded surrogates and code points past U+10FFFF, as the converter does.
size_t wellFormedLength(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  const auto second = static_cast<unsigned char>(s[1]);
  if (second < low || second > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!isContinuation(static_cast<unsigned char>(s[i]))) return 0;
  }
  return length;
}

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace

std::u16string pathFromNative(std::string_view bytes) {
  std::u16string path;
  path.reserve(bytes.size());
  size_t validStart = 0;
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t length = wellFormedLength(bytes.substr(i));
    if (length != 0) {
      i += length;
      continue;
    }
    path += utf8ToUtf16(bytes.substr(validStart, i - validStart));
    path.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[i])));
    validStart = ++i;
  }
  path += utf8ToUtf16(bytes.substr(validStart));
  return path;
}

std::string nativePath(std::u16string_view path) {
  std::string bytes;
  bytes.reserve(path.size());
  size_t textStart = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    const char16_t unit = path[i];
    // A low surrogate right behind a high one is half of a character, not a byte.
    if (unit < ESCAPE_FIRST || unit > ESCAPE_LAST || (i > 0 && isHighSurrogate(path[i - 1]))) {
      continue;
    }
    bytes += utf16ToUtf8(path.substr(textStart, i - textStart));
    bytes.push_back(static_cast<char>(unit - 0xDC00));
    textStart = i + 1;
  }
  bytes += utf16ToUtf8(path.substr(textStart));
  return bytes;
}

}  // namespace tv::platform::posix
