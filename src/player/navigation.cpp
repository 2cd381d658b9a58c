/*
 * Turns a video id, a start time and a few settings into a page address and loads it into the
 * browser's main frame. navigateToVideo gathers the inputs from the host context and the shared
 * block, choosePageAddress decides between the blank, player and test pages, and buildPlayerUrl
 * assembles the player address. The two builders depend on their arguments alone; only
 * navigateToVideo touches shared state.
 */
#include "player/navigation.h"

#include "engine/engine_api.h"
#include "host/event_log.h"
#include "host/host_context.h"
#include "player/player_host.h"
#include "player/video_id.h"

namespace tv {

static_assert(std::char_traits<char16_t>::length(TEST_PAGE_URL) == 246);

std::u16string buildPlayerUrl(std::u16string_view host, const char* videoId, uint32_t startSeconds,
                              bool romanian) {
  std::u16string url;
  url.reserve(128 + host.size());
  url += u"https://";
  url += host;
  url += PLAYER_PATH_PREFIX;
  url += u"?video=";
  // The id is widened unit for unit; a valid id is pure ASCII.
  for (size_t i = 0; i < VIDEO_ID_LENGTH; ++i)
    url += static_cast<char16_t>(static_cast<unsigned char>(videoId[i]));
  url += u"&start=";
  const std::string digits = std::to_string(startSeconds);
  url.append(digits.begin(), digits.end());
  url += u"&lang=";
  url += romanian ? u"ro" : u"en";
  // Cuts from the end, so an overlong host costs the language first and then the start time.
  if (url.size() > URL_BUFFER_UNITS - 1) url.resize(URL_BUFFER_UNITS - 1);
  return url;
}

std::u16string choosePageAddress(const char* videoId, uint32_t startSeconds, uint32_t languageFlag,
                                 bool selfTest, const char* testVideoId) {
  std::u16string address = u"about:blank";
  if (isValidVideoId(videoId)) {
    address = buildPlayerUrl(PLAYER_HOST, videoId, startSeconds, languageFlag != 0);
  }
  // Without a usable id of its own the self-test shows the built-in page, whatever
  // the block says.
  if (selfTest && !isValidVideoId(testVideoId)) address = TEST_PAGE_URL;
  return address;
}

void navigateToVideo(const char* videoId, uint32_t startSeconds) {
  HostContext& host = hostContext();
  if (host.browser == nullptr) return;

  const std::u16string address = choosePageAddress(
      videoId, startSeconds, readShared(host.block->languageFlag), host.selfTest, host.testVideoId);

  cef_frame_t* frame = host.browser->get_main_frame(host.browser);
  if (frame != nullptr) {
    cef_string_t url = toEngineString(address);
    frame->load_url(frame, &url);
    clearEngineString(url);
    // The CEF C API hands the frame over with a reference that belongs to the caller, so it is
    // given back here.
    frame->base.release(&frame->base);
  }
  // Replaces the state the previous page left; console messages from the new page later move it to
  // Playing or Failed.
  writeShared(host.block->playerState, static_cast<int32_t>(PlayerState::Navigating));
  logEvent("navigate requested");
}

}  // namespace tv
