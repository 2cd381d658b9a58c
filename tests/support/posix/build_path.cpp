/*
 * Returns the path unchanged, since its slashes already suit POSIX.
 */
#include "build_path.h"

namespace tv::testing {

std::string buildPath(const std::string& path) { return path; }

}  // namespace tv::testing
