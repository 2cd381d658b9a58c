/*
 * Creates private temporary folders and deletes folder trees.
 */
#include "folders.h"

#include <ftw.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>

namespace tv::chromium {

std::string makePrivateFolder(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
  std::string pattern = base + "/" + prefix + "XXXXXX";
  // mkdtemp fills in the X characters within pattern itself.
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// Visits contents before their folder, since remove() fails on a non-empty one.
void removeTree(const std::string& path) {
  if (path.empty()) return;
  ::nftw(
      path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); },
      16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace tv::chromium
