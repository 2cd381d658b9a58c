// What the test programs of every subsystem share.
#pragma once

#include <string>

namespace tv::testing {

// A path that the build wrote into a test (CMake's $<TARGET_FILE:...>, a source
// folder) in the form the programs under test take: the same on POSIX; on Windows a
// path with backslashes, where a path from the root of a Unix build machine is the
// one Wine shows on its drive Z:.
std::string buildPath(const std::string& path);

}  // namespace tv::testing
