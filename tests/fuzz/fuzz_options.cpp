// Any argument list: option reading never overruns testVideoId, which stays
// NUL-terminated within its 32 bytes whatever the command line held.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/options.h"
#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Arguments are separated by zero bytes, as in argv, and arrive as UTF-8.
  std::vector<std::u16string> args{u"tv-host"};
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(tv::platform::utf8ToUtf16(current));
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(tv::platform::utf8ToUtf16(current));
  tv::HostOptions options;
  tv::readOptions(args, options);
  if (std::memchr(options.testVideoId, 0, sizeof options.testVideoId) == nullptr) std::abort();
  if (options.selfTest != (options.testTimeoutMs != 0)) std::abort();
  return 0;
}
