// What the folder tests of every system share: where the host put its cache folder,
// and what it should be.
#pragma once

#include <string>

#include "harness.h"

namespace it {

inline constexpr uint32_t kWaitMs = 20000;

inline std::string cachePathOf(const HostRun& host) {
  const Journal j = host.journal();
  const auto settings = linesOf(j, "settings");
  return settings.empty() ? std::string() : settings[0]->get("cache_path");
}

inline std::string expectedCacheFolder(const HostRun& host) {
  return host.tempDir() + "ZARV-TV-Cache-" + std::to_string(tv::platform::currentProcessId());
}

// A private folder made for one run: the expected name, a hyphen and six characters.
inline bool isPrivateFallbackOf(const std::string& path, const std::string& expected) {
  return path.size() == expected.size() + 7 && path.compare(0, expected.size(), expected) == 0 &&
         path[expected.size()] == '-';
}

inline void closeAndExpectSuccess(Owner& owner, HostRun& host) {
  owner.block()->closeRequested = 1;
  ASSERT_EQ(host.waitExit(kWaitMs), 0);
  expectCleanEnd(host.journal());
}

}  // namespace it
