#pragma once

#include <cstddef>

namespace tv {

inline constexpr size_t VIDEO_ID_LENGTH = 11;

// A video id is exactly 11 bytes before its NUL, each an ASCII letter or digit, "_"
// or "-", looking at no more than 32 bytes. Only such ids ever reach a URL, so
// nothing in them needs escaping.
bool isValidVideoId(const char* videoId);

}  // namespace tv
