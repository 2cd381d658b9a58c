// Text conversions between the host's UTF-16 and the DevTools protocol's UTF-8 JSON.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tv::chromium {

// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD, so the result is always valid
// UTF-8 (the protocol's JSON parser refuses anything else).
std::string utf16ToUtf8(const char16_t* text, size_t length);
inline std::string utf16ToUtf8(std::u16string_view text) {
  return utf16ToUtf8(text.data(), text.size());
}

// UTF-8 to UTF-16. Malformed sequences (overlong, surrogates, beyond U+10FFFF,
// truncated) become one U+FFFD each.
std::u16string utf8ToUtf16(std::string_view text);

// Appends `text` (UTF-8) as a JSON string literal, quotes included.
void appendJsonString(std::string& out, std::string_view text);

// "net::ERR_FOO" -> "ERR_FOO"; any other text is returned unchanged.
std::string_view withoutNetPrefix(std::string_view errorText);

// True for http: and https: URLs (scheme compared without regard to case): only
// those carry an HTTP status.
bool isHttpUrl(std::string_view url);

}  // namespace tv::chromium
