#include <algorithm>

#include "build_path.h"

namespace tv::testing {

// LoadLibraryW and CreateProcessW want backslashes; a cross build writes paths of
// the machine it ran on, "/work/...", which Wine shows as "Z:\work\...".
std::string buildPath(const std::string& path) {
  std::string native = path.starts_with("/") ? "Z:" + path : path;
  std::replace(native.begin(), native.end(), '/', '\\');
  return native;
}

}  // namespace tv::testing
