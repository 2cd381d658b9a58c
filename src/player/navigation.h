// What the browser shows: the player page for the owner's video, "about:blank" for an
// id that is not valid, or in self-test mode the built-in test page.
#pragma once

#include <cstdint>
#include <string>

namespace tv {

inline constexpr char16_t PLAYER_PATH_PREFIX[] = u"/patcher/zarv-compact-v1/zarv-tv-player.html";

// The built-in test page: a green view with white "ZARV TV TEST" whose background's
// red component changes about ten times a second.
inline constexpr char16_t TEST_PAGE_URL[] =
    u"data:text/html,<html><body style='margin:0;background:rgb(20,160,80);color:white;"
    u"font:60px Arial'>ZARV TV TEST<script>setInterval(()=>document.body.style."
    u"backgroundColor='rgb('+Math.floor(Date.now()/100%255)+',160,80)',100)</script>"
    u"</body></html>";

// The longest URL the page address may take, the terminator not counted.
inline constexpr size_t URL_BUFFER_UNITS = 512;

// "https://" + host + the player path with video, start and lang filled in. `videoId`
// must be valid (see isValidVideoId); the result is cut at 511 units.
std::u16string buildPlayerUrl(std::u16string_view host, const char* videoId, uint32_t startSeconds,
                              bool romanian);

// The address navigateToVideo loads for these inputs.
std::u16string choosePageAddress(const char* videoId, uint32_t startSeconds, uint32_t languageFlag,
                                 bool selfTest, const char* testVideoId);

// Loads the page for `videoId` (a 32-byte buffer whose last byte is zero) into the
// main frame, sets Navigating and logs "navigate requested". Does nothing at all
// while no browser is held.
void navigateToVideo(const char* videoId, uint32_t startSeconds);

}  // namespace tv
