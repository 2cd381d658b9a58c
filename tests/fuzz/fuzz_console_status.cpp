// Any UTF-16 text as a console message: classification never reads past the text,
// logs exactly the prefixed messages, and only the two status texts move the state.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "player/console_status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t units = size / 2;
  char16_t* text = static_cast<char16_t*>(std::malloc(units * sizeof(char16_t) + 1));
  std::memcpy(text, data, units * sizeof(char16_t));
  const tv::ConsoleStatus status = tv::classifyConsoleMessage(text, units);
  const std::u16string_view view(text, units);
  if (status.logged != view.starts_with(u"ZARVTV_")) std::abort();
  if (status.logText.find('\0') != std::string::npos) std::abort();
  if (status.logText.size() > units) std::abort();
  if (status.newState == tv::PlayerState::Playing && view != u"ZARVTV_PLAYING") std::abort();
  if (status.newState == tv::PlayerState::Failed && !view.starts_with(u"ZARVTV_ERROR:"))
    std::abort();
  std::free(text);
  return 0;
}
