/*
 * Changes the process environment directly and judges a folder by lstat, which looks at a link
 * itself, so a link fails even when its target would pass.
 */
#include "test_environment.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tv::testing {

std::string buildPath(const std::string& path) { return path; }

void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

bool isFolderOfThisUserOnly(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0700 &&
         st.st_uid == geteuid();
}

}  // namespace tv::testing
