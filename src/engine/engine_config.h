// The engine's fixed configuration and the one windowless browser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tv {

inline constexpr int WINDOWLESS_FRAME_RATE = 24;
inline constexpr char16_t CACHE_FOLDER_PREFIX[] = u"ZARV-TV-Cache-";

// `tempDir` (ending with a separator) + "ZARV-TV-Cache-" + the owner's pid in
// decimal. Hosts of one owner share it; hosts of different owners never do.
std::u16string cacheDirectoryName(std::u16string_view tempDir, uint32_t ownerPid);

// The engine's cache folder for one run of the host.
struct CacheFolder {
  std::u16string path;          // empty: no folder of ours could be had
  bool madeForThisRun = false;  // a private folder of this run, removed when it ends
  platform::FolderClaim claim;  // says "a running host uses this folder"
};

// The per-user folder above, claimed for this run. When something other than a folder
// of ours sits under that name (a planted link, another user's folder), or another
// running host has claimed it (several hosts of one owner), a fresh private folder
// named after the same pid instead. The path is empty when neither can be had: a
// refused folder is never handed on.
CacheFolder chooseCacheFolder(uint32_t ownerPid);

// Gives the claim up and removes a folder that was made for this run. Called once the
// engine has shut down (or never started), so nothing uses the folder any more.
void releaseCacheFolder(CacheFolder& folder);

// cef_initialize with the host's settings and `cachePath` as the cache folder.
// Returns 0, or EngineInitFailed after logging "CEF initialize failed" (also when
// there is no cache folder to give, without calling cef_initialize).
int initializeEngine(std::u16string_view exeDir, const std::u16string& cachePath);

// Asks for the browser on "about:blank". Returns 0, or BrowserCreateFailed after
// cef_shutdown. The browser itself arrives later, in on_after_created.
int createBrowser();

}  // namespace tv
