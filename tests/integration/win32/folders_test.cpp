// The folders the host uses, in Windows terms: the engine library comes from beside the
// executable by its full path, never from LoadLibraryW's search.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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

// Windows hands over its temporary folder without looking at it. When neither the
// expected cache folder nor a private one can be made there, nothing is handed on: the
// host says so and ends as when the engine cannot start, without asking it to.
TEST(CacheFolder, NoFolderToBeHadEndsWith27WithoutStartingTheEngine) {
  Owner owner;
  owner.create();
  HostRun host;
  std::ofstream(host.path("not-a-folder")) << "x";
  host.setTempDir((fs::path(host.path("not-a-folder")) / "").string());
  host.start(owner.args());
  ASSERT_EQ(host.waitExit(kWaitMs), 27);
  const Journal j = host.journal();
  EXPECT_EQ(countOf(j, "cef_execute_process"), 1u);
  EXPECT_EQ(countOf(j, "cef_initialize"), 0u);
  EXPECT_EQ(host.logTexts(),
            (std::vector<std::string>{"initializing", "cache folder could not be made"}));
}

}  // namespace
}  // namespace it
