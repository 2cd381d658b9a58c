// Paths between the program's UTF-16 and the bytes a POSIX system names files with.
//
// Linux lets a file name hold any byte but "/" and NUL, so a path the system gives us
// need not be UTF-8. Such a path must still reach the system again exactly as it came:
// each byte that is not part of valid UTF-8 crosses into UTF-16 as a lone surrogate,
// U+DC80 to U+DCFF for the bytes 0x80 to 0xFF, and turns back into that byte on the way
// out. A lone surrogate never comes out of valid UTF-8, so text that was valid stays
// exactly what it was in both directions.
#pragma once

#include <string>
#include <string_view>

namespace tv::platform::posix {

// The system's bytes of a path as UTF-16, invalid bytes as U+DC80..U+DCFF.
std::u16string pathFromNative(std::string_view bytes);

// The bytes of a path for the system: UTF-8, with U+DC80..U+DCFF standing alone turned
// back into the bytes they stand for (and any other lone surrogate into U+FFFD).
std::string nativePath(std::u16string_view path);

}  // namespace tv::platform::posix
