// The owner's volume, pushed into the page as the script global zarvVolume.
#pragma once

#include <cstdint>
#include <string>

namespace tv {

// The value the page gets: 0 when muted, else the volume clamped to 0..100.
int effectiveVolume(int32_t volume, uint32_t muted);

// "window.zarvVolume=<value>;"
std::u16string volumeScript(int value);

// Runs the volume script in the main frame, with "about:blank" as its URL and line
// 0. Nothing happens while no browser or no main frame is there.
void pushVolume();

}  // namespace tv
