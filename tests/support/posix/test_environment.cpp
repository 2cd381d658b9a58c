#include "test_environment.h"

#include <stdlib.h>

namespace tv::testing {

std::string buildPath(const std::string& path) { return path; }

void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace tv::testing
