// The engine's fixed configuration and the one windowless browser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tv {

inline constexpr int WINDOWLESS_FRAME_RATE = 24;
inline constexpr char16_t CACHE_FOLDER_PREFIX[] = u"ZARV-TV-Cache-";
inline constexpr char16_t ENGINE_LOCALE[] = u"en-US";
inline constexpr char16_t LOCALES_FOLDER_NAME[] = u"locales";

// Where the engine finds its locale files: CEF's distribution keeps them in a folder
// "locales" beside libcef, and that is used when it holds `locale`'s file
// ("locales/en-US.pak"); otherwise the executable's folder itself, where the files
// lie when they were copied there loose.
std::u16string localesFolder(std::u16string_view exeDir, std::u16string_view locale);

// `tempDir` (ending with a separator) + "ZARV-TV-Cache-" + the owner's pid in
// decimal. Hosts of one owner share it; hosts of different owners never do.
std::u16string cacheDirectoryName(std::u16string_view tempDir, uint32_t ownerPid);

// The engine's cache folder for one run of the host.
struct CacheFolder {
  std::u16string path;          // empty: no folder of ours could be had
  bool removeAtEnd = false;     // removed when the run ends (see chooseCacheFolder)
  platform::FolderClaim claim;  // says "a running host uses this folder"
  const char* problem = "";     // why there is no folder, as an event of the log
};

// The events that say why a run has no cache folder. The host then ends with
// EngineInitFailed without calling cef_initialize.
inline constexpr char NO_TEMP_FOLDER_EVENT[] = "no usable temporary folder for the cache folder";
inline constexpr char NO_CACHE_FOLDER_EVENT[] = "cache folder could not be made";

// The per-user folder above, in `tempDir`, claimed for this run. When something other
// than a folder of ours sits under that name (a planted link, another user's folder),
// or another running host has claimed it (several hosts of one owner), a fresh private
// folder named after the same pid instead, removed when the run ends. The path is
// empty when neither can be had (a refused folder is never handed on), and `problem`
// says why. A host that is its own owner (the self-test) also removes the per-user
// folder when it ends: no owner is there to do it.
CacheFolder chooseCacheFolder(std::u16string_view tempDir, uint32_t ownerPid, bool ownOwner);

// Gives the claim up and removes the folder when it is to go at the end. Called once
// the engine has shut down (or never started), so nothing uses the folder any more.
void releaseCacheFolder(CacheFolder& folder);

// cef_initialize with the host's settings and `cachePath` as the cache folder.
// Returns 0, or EngineInitFailed after logging "CEF initialize failed".
int initializeEngine(std::u16string_view exeDir, const std::u16string& cachePath);

// Asks for the browser on "about:blank". Returns 0, or BrowserCreateFailed after
// cef_shutdown. The browser itself arrives later, in on_after_created.
int createBrowser();

}  // namespace tv
