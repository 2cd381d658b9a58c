#include "engine/load_error_event.h"

#include <charconv>

#include "platform/platform.h"

namespace tv {

namespace {

constexpr std::string_view URL_KEY = "url=";
constexpr std::string_view TEXT_KEY = " text=";
constexpr std::string_view CUT_MARK = "...";

// UTF-8 with every control character a space, as the page's console text is
// logged, and cut at a character boundary when it is longer than the limit.
std::string logField(std::u16string_view units) {
  std::string text = platform::utf16ToUtf8(units);
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  if (text.size() > LOAD_ERROR_FIELD_LIMIT) {
    size_t cut = LOAD_ERROR_FIELD_LIMIT - CUT_MARK.size();
    // Back to the first byte of a character: continuation bytes are 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += CUT_MARK;
  }
  return text;
}

}  // namespace

std::string loadErrorEventText(int code, std::u16string_view text, std::u16string_view url) {
  std::string event(LOAD_ERROR_EVENT_PREFIX);
  event += std::to_string(code);
  event += ' ';
  event += URL_KEY;
  event += logField(url);
  event += TEXT_KEY;
  event += logField(text);
  return event;
}

std::optional<LoadErrorEvent> parseLoadErrorEvent(std::string_view eventText) {
  if (!eventText.starts_with(LOAD_ERROR_EVENT_PREFIX)) return std::nullopt;
  std::string_view rest = eventText.substr(LOAD_ERROR_EVENT_PREFIX.size());
  LoadErrorEvent event;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), event.code);
  if (error != std::errc() || end == rest.data()) return std::nullopt;
  rest.remove_prefix(static_cast<size_t>(end - rest.data()));
  if (!rest.starts_with(' ')) return std::nullopt;
  rest.remove_prefix(1);
  if (!rest.starts_with(URL_KEY)) return std::nullopt;
  rest.remove_prefix(URL_KEY.size());
  const size_t textAt = rest.find(TEXT_KEY);
  if (textAt == std::string_view::npos) return std::nullopt;
  event.url = rest.substr(0, textAt);
  event.text = rest.substr(textAt + TEXT_KEY.size());
  return event;
}

}  // namespace tv
