// The engine's fixed configuration and the one windowless browser.
#pragma once

#include <cstdint>
#include <string>

namespace tv {

inline constexpr int WINDOWLESS_FRAME_RATE = 24;
inline constexpr char16_t CACHE_FOLDER_PREFIX[] = u"ZARV-TV-Cache-";

// `tempDir` (ending with a separator) + "ZARV-TV-Cache-" + the owner's pid in
// decimal. Hosts of one owner share it; hosts of different owners never do.
std::u16string cacheDirectoryName(std::u16string_view tempDir, uint32_t ownerPid);

// The cache folder to give the engine: the per-user one above, unless something
// other than a folder of ours already sits under that name in a shared temporary
// folder; then a fresh private folder named after the same pid.
std::u16string chooseCacheDirectory(uint32_t ownerPid);

// cef_initialize with the host's settings. Returns 0, or EngineInitFailed after
// logging "CEF initialize failed".
int initializeEngine(std::u16string_view exeDir, uint32_t ownerPid);

// Asks for the browser on "about:blank". Returns 0, or BrowserCreateFailed after
// cef_shutdown. The browser itself arrives later, in on_after_created.
int createBrowser();

}  // namespace tv
