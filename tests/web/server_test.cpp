// The development player host refuses what would leave it serving nothing, with one
// sentence, before it reads certificates or listens on a port.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fs = std::filesystem;
namespace plat = tv::platform;

namespace {

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PlayerHostServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::u16string made =
        plat::makeUniquePrivateDirectory(plat::userTempDirectory() + u"tv-web-test-");
    ASSERT_FALSE(made.empty());
    dir_ = plat::utf16ToUtf8(made);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs server.js with `args`; its standard error lands in errors().
  int run(const std::vector<std::string>& args) {
    // The shell only sends standard error to a file; the arguments reach node as
    // they are, never through the shell's parsing.
    std::vector<std::u16string> wide = {u"-c", u"exec \"$0\" \"$@\" 2>\"$TV_ERRORS\"",
                                        plat::utf8ToUtf16(TV_NODE_EXECUTABLE),
                                        plat::utf8ToUtf16(TV_WEB_DIR "/server.js")};
    for (const std::string& a : args) wide.push_back(plat::utf8ToUtf16(a));
    auto child = plat::ChildProcess::start(u"/bin/sh", wide, {},
                                           {"TV_ERRORS=" + (dir_ / "errors.txt").string()});
    int code = -1;
    return child.valid() && child.waitOrKill(30000, &code) ? code : -1;
  }
  std::string errors() const { return readFile(dir_ / "errors.txt"); }

  fs::path dir_;
};

TEST_F(PlayerHostServer, RefusesAVideoFolderThatIsNotThere) {
  std::ofstream(dir_ / "a-file") << "x";
  fs::create_directory(dir_ / "videos");
  const struct {
    std::string videos;
    const char* expected;
  } cases[] = {
      {(dir_ / "no-such-folder").string(), "which does not exist"},
      {(dir_ / "a-file").string(), "which is not a folder"},
      // A folder that is there passes, and the next thing missing is named.
      {(dir_ / "videos").string(), "cannot read the certificate or key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.videos);
    EXPECT_EQ(run({"--cert", (dir_ / "no.pem").string(), "--key", (dir_ / "no.key").string(),
                   "--videos", c.videos}),
              2);
    EXPECT_NE(errors().find(c.expected), std::string::npos) << errors();
    EXPECT_EQ(errors().find("    at "), std::string::npos) << "a stack trace: " << errors();
  }
  EXPECT_EQ(run({"--cert", "c", "--key", "k"}), 2);
  EXPECT_NE(errors().find("--videos is required"), std::string::npos) << errors();
}

}  // namespace
