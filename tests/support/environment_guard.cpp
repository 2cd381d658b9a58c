// The same on every system: setEnvironmentVariable does the system's part.
#include <cstdlib>

#include "test_environment.h"

namespace tv::testing {

EnvironmentGuard::EnvironmentGuard(std::vector<std::string> names) : names_(std::move(names)) {
  for (const std::string& name : names_) {
    const char* value = std::getenv(name.c_str());
    saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
  }
}

EnvironmentGuard::~EnvironmentGuard() {
  for (size_t i = 0; i < names_.size(); ++i) setEnvironmentVariable(names_[i], saved_[i]);
}

}  // namespace tv::testing
