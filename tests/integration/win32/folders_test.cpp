// The folders the host uses, in Windows terms: the engine library comes from beside the
// executable by its full path, never from LoadLibraryW's search.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "folders_support.h"
#include "harness.h"
#include "test_environment.h"

namespace fs = std::filesystem;

namespace it {
namespace {

// A libcef.dll in a folder on PATH, where LoadLibraryW("libcef.dll") would find it, is
// never loaded: without one beside the executable the host ends with 20.
TEST(EngineFolder, AnEngineOnThePathIsNotUsed) {
  Owner owner;
  owner.create();
  HostRun host(EngineChoice::None);
  const fs::path elsewhere = fs::path(host.dir()) / "on-the-path";
  fs::create_directory(elsewhere);
  fs::copy_file(tv::testing::buildPath(TV_SCRIPTED_ENGINE_PATH),
                elsewhere / fs::path(tv::platform::engineLibraryName()));
  const char* path = std::getenv("PATH");
  host.addEnvironment("PATH=" + elsewhere.string() + ";" + (path ? path : ""));
  host.start(owner.args());
  ASSERT_EQ(host.waitExit(kWaitMs), 20);
  EXPECT_TRUE(host.journal().empty()) << "the engine on the path was loaded";
  EXPECT_FALSE(host.logExists());
}

}  // namespace
}  // namespace it
