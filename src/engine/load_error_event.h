// The event the load handler logs right after "frame load failed": CEF's error code,
// its error text and the URL that failed, for an owner that wants to say why. The
// owner library reads it back from the event log with parseLoadErrorEvent.
//
//   load error -202 url=https://localhost:8443/... text=ERR_CERT_AUTHORITY_INVALID
//
// The text begins with "load error ", which none of the log's other events does
// (the page's status messages all begin with "ZARVTV_"), so it can never be taken
// for one of them, nor can a page write it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tv {

inline constexpr std::string_view LOAD_ERROR_EVENT_PREFIX = "load error ";

// A URL or an error text longer than this many bytes of UTF-8 is cut (a failed
// data: URL can be megabytes long) and ends in "...".
inline constexpr size_t LOAD_ERROR_FIELD_LIMIT = 2048;

// The event's text: both strings in UTF-8, each control character a space, so that
// the event stays one line.
std::string loadErrorEventText(int code, std::u16string_view text, std::u16string_view url);

struct LoadErrorEvent {
  int code = 0;
  std::string url;
  std::string text;
};

// The fields of an event's text (without its tick), or nothing when `eventText` is
// not such an event. The URL ends at the first " text=": the engine hands URLs over
// in their canonical form, which holds no space.
std::optional<LoadErrorEvent> parseLoadErrorEvent(std::string_view eventText);

}  // namespace tv
