#pragma once

#include <map>
#include <string>

namespace bench {

// Runs `tv-owner view` (beside tv-bench) on an X server of its own for `seconds`,
// showing `videoId` through a host that reads HOME and its temporary folder from
// `env`; `renderDriver` empty lets SDL choose, otherwise it names SDL's renderer.
// Figures: viewer CPU per second, frames per second the block delivered, the X
// server's CPU per second, and "renderer" in `rendererName`.
std::map<std::string, double> measureViewer(const std::string& binDir, const std::string& workDir,
                                            const std::string& videoId,
                                            const std::map<std::string, std::string>& env,
                                            const std::string& renderDriver, double seconds,
                                            std::string* rendererName);

}  // namespace bench
