/*
 * Turns the UTF-16 arguments into HostOptions in one pass from left to right, each match
 * overwriting what an earlier one stored. Missing names are not reported here: runHost checks for
 * them afterwards.
 */
#include "host/options.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/platform.h"
#include "selftest/self_test.h"

namespace tv {

void readOptions(const std::vector<std::u16string>& args, HostOptions& options) {
  constexpr std::u16string_view TEST = u"--test";
  constexpr std::u16string_view TEST_VIDEO = u"--test-video=";
  constexpr std::u16string_view MAPPING = u"--mapping=";
  constexpr std::u16string_view MUTEX = u"--mutex=";
  constexpr std::u16string_view AUDIO = u"--audio=";

  for (size_t i = 1; i < args.size(); ++i) {
    const std::u16string_view arg = args[i];
    if (arg == TEST) {
      // testVideoId is left alone: --test after --test-video=abc keeps abc but takes the page's
      // time limit.
      options.selfTest = true;
      options.testTimeoutMs = TEST_PAGE_TIMEOUT_MS;
    } else if (arg.starts_with(TEST_VIDEO)) {
      options.selfTest = true;
      options.testTimeoutMs = TEST_VIDEO_TIMEOUT_MS;
      const std::string utf8 = platform::utf16ToUtf8(arg.substr(TEST_VIDEO.size()));
      // Cleared first, so that a shorter id leaves no tail of an earlier, longer one.
      std::memset(options.testVideoId, 0, VIDEO_ID_BYTES);
      // An embedded NUL ends the value, as it would a C string.
      const size_t length = std::min(utf8.size(), std::strlen(utf8.c_str()));
      // Strictly less, so that a zero byte always remains as the terminator.
      if (length < VIDEO_ID_BYTES) std::memcpy(options.testVideoId, utf8.data(), length);
    } else if (arg.starts_with(MAPPING)) {
      options.mappingName = arg.substr(MAPPING.size());
    } else if (arg.starts_with(MUTEX)) {
      options.mutexName = arg.substr(MUTEX.size());
    } else if (arg.starts_with(AUDIO)) {
      options.audio = true;
      options.audioName = arg.substr(AUDIO.size());
    }
  }
}

}  // namespace tv
