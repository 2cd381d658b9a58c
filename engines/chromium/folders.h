// Private folders of the engine's own under the user's temporary folder.
#pragma once

#include <string>

namespace tv::chromium {

// A new folder (mode 0700) named `prefix` and six random characters under $TMPDIR
// (when it is an absolute path) or /tmp; empty when it could not be made.
std::string makePrivateFolder(const std::string& prefix);

// Removes `path` and everything under it, following no symbolic link. Nothing
// happens for an empty path.
void removeTree(const std::string& path);

}  // namespace tv::chromium
