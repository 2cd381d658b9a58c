/*
 * Prepares a cache folder, starts CEF with fixed settings and requests the browser. The path from
 * chooseCacheFolder goes to initializeEngine, which must succeed before createBrowser runs;
 * releaseCacheFolder closes the run. Both engine steps call through hostContext().engine and use
 * the records from the API and handler code, so those must be filled beforehand.
 */
#include "engine/engine_config.h"

#include <bit>
#include <cstring>

#include "block/shared_frame_block.h"
#include "engine/engine_api.h"
#include "engine/handlers.h"
#include "host/event_log.h"
#include "host/exit_codes.h"
#include "host/host_context.h"
#include "platform/platform.h"

namespace tv {

std::u16string cacheDirectoryName(std::u16string_view tempDir, uint32_t ownerPid) {
  std::u16string path(tempDir);
  // No separator is added: "/tmp/" with pid 4711 gives "/tmp/ZARV-TV-Cache-4711", while "/tmp"
  // would run into the prefix.
  path += CACHE_FOLDER_PREFIX;
  const std::string digits = std::to_string(ownerPid);
  // Decimal digits are ASCII, so widening each char to char16_t keeps its value.
  path.append(digits.begin(), digits.end());
  return path;
}

CacheFolder chooseCacheFolder(std::u16string_view tempDir, uint32_t ownerPid, bool ownOwner) {
  CacheFolder folder;
  if (tempDir.empty()) {
    folder.problem = NO_TEMP_FOLDER_EVENT;
    return folder;
  }
  const std::u16string expected = cacheDirectoryName(tempDir, ownerPid);
  if (platform::makePrivateDirectory(expected)) {
    folder.claim = platform::FolderClaim::take(expected);
    if (folder.claim.valid()) {
      folder.path = expected;
      // With a separate owner the folder stays after the run, and a later host of that owner can
      // use it again.
      folder.removeAtEnd = ownOwner;
      return folder;
    }
  }
  // Refused, or in use by another host of the same owner: a profile folder cannot be
  // shared by two running browsers.
  folder.path = platform::makeUniquePrivateDirectory(expected + u"-");
  // A later run tries only the expected name first and would not come back to this folder, so it
  // is removed whoever the owner is.
  folder.removeAtEnd = !folder.path.empty();
  if (folder.path.empty()) folder.problem = NO_CACHE_FOLDER_EVENT;
  // Claimed as well: an owner's sweep of what ended owners left takes a folder named
  // after an ended owner, and this host may outlive its owner by the seconds of its
  // close.
  if (folder.removeAtEnd) folder.claim = platform::FolderClaim::take(folder.path);
  return folder;
}

void releaseCacheFolder(CacheFolder& folder) {
  folder.claim.release();
  if (folder.removeAtEnd) platform::removePrivateDirectoryTree(folder.path);
  // Reset so that a second call does not delete the path again.
  folder.removeAtEnd = false;
}

std::u16string localesFolder(std::u16string_view exeDir, std::u16string_view locale) {
  const std::u16string folder = platform::joinPath(exeDir, LOCALES_FOLDER_NAME);
  // Only the subfolder is tested; the fallback is returned without checking that it holds the
  // file.
  if (platform::isFile(platform::joinPath(folder, std::u16string(locale) + u".pak"))) return folder;
  return std::u16string(exeDir);
}

int initializeEngine(std::u16string_view exeDir, const std::u16string& cachePath) {
  const EngineApi& engine = hostContext().engine;

  cef_settings_t settings;
  // Zero means CEF's default for the fields not set below, and an empty string for the text ones.
  std::memset(&settings, 0, sizeof settings);
  settings.size = sizeof(cef_settings_t);
  settings.no_sandbox = 1;
  // CEF needs this set at start-up before createBrowser can ask for a windowless browser.
  settings.windowless_rendering_enabled = 1;
  settings.log_severity = LOGSEVERITY_ERROR;
  settings.resources_dir_path = toEngineString(exeDir);
  settings.locales_dir_path = toEngineString(localesFolder(exeDir, ENGINE_LOCALE));
  settings.locale = toEngineString(ENGINE_LOCALE);
  settings.cache_path = toEngineString(cachePath);

  const int result = engine.cef_initialize(&mainArgs(), &settings, hostApp(), nullptr);

  // Cleared before the result is tested, so the failure path frees the strings too.
  clearEngineString(settings.resources_dir_path);
  clearEngineString(settings.locales_dir_path);
  clearEngineString(settings.locale);
  clearEngineString(settings.cache_path);

  // CEF reports failure as 0, the reverse of the host's exit codes, where 0 is success.
  if (result == 0) {
    logEvent("CEF initialize failed");
    return EngineInitFailed;
  }
  return Success;
}

int createBrowser() {
  const EngineApi& engine = hostContext().engine;

  cef_window_info_t windowInfo;
  std::memset(&windowInfo, 0, sizeof windowInfo);
  // The same size that getViewRect reports and onPaint's frames are expected to have.
  windowInfo.bounds = cef_rect_t{0, 0, FRAME_WIDTH, FRAME_HEIGHT};
  windowInfo.parent_window = std::bit_cast<cef_window_handle_t>(platform::parentWindowHandle());
  windowInfo.windowless_rendering_enabled = 1;

  cef_browser_settings_t browserSettings;
  std::memset(&browserSettings, 0, sizeof browserSettings);
  browserSettings.size = sizeof(cef_browser_settings_t);
  // An upper limit in frames per second: 24 allows a paint about every 42 ms.
  browserSettings.windowless_frame_rate = WINDOWLESS_FRAME_RATE;

  cef_string_t startUrl = toEngineString(u"about:blank");
  // A nonzero result only says the request was accepted. The client record must already be filled,
  // as CEF takes its handlers from it.
  const int result = engine.cef_browser_host_create_browser(&windowInfo, hostClient(), &startUrl,
                                                            &browserSettings, nullptr, nullptr);
  clearEngineString(startUrl);

  if (result == 0) {
    // CEF is already initialized at this point, so it is shut down here before the failure is
    // returned.
    engine.cef_shutdown();
    return BrowserCreateFailed;
  }
  return Success;
}

}  // namespace tv
