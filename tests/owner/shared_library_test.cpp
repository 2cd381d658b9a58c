// The shared owner library as an owner loads it, and the host found where an installed
// prefix keeps it: a prefix laid out in the test's folder as `cmake --install` lays it
// out, with the scripted engine as the host's engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "owner_fixture.h"

// Declared here by hand with C linkage, so this line must stay in step with the function's
// definition.
extern "C" int tv_c_header_version_check(char* err, size_t errlen);

namespace {

using owner_test::OwnerTest;
using owner_test::sectionExists;
namespace fs = std::filesystem;
namespace plat = tv::platform;

// The library's functions as a program that loads it at run time finds them.
struct LoadedLibrary {
  // Each pointer takes its type from the header's declaration, so a changed signature carries over
  // to the calls made through it.
  decltype(&tv_owner_version) version = nullptr;
  decltype(&tv_owner_check_version) checkVersion = nullptr;
  decltype(&tv_owner_find_host) findHost = nullptr;
  decltype(&tv_owner_config_init) configInit = nullptr;
  decltype(&tv_owner_create) create = nullptr;
  decltype(&tv_owner_player_state) playerState = nullptr;
  decltype(&tv_owner_request_close) requestClose = nullptr;
  decltype(&tv_owner_wait_exit) waitExit = nullptr;
  decltype(&tv_owner_destroy) destroy = nullptr;

  // Binding stops at the first name that is not found and leaves the later pointers null, so the
  // functions may be called only after this returned true. The library is not unloaded here, which
  // keeps the pointers valid for the rest of the run.
  bool load(const fs::path& path) {
    void* library = plat::loadLibrary(plat::utf8ToUtf16(path.string()));
    if (library == nullptr) return false;
    auto bind = [library](auto& function, const char* name) {
      // Inside a generic lambda decltype gives a reference to the pointer, and the cast needs the
      // plain pointer type.
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
          plat::findSymbol(library, name));
      return function != nullptr;
    };
    return bind(version, "tv_owner_version") && bind(checkVersion, "tv_owner_check_version") &&
           bind(findHost, "tv_owner_find_host") && bind(configInit, "tv_owner_config_init") &&
           bind(create, "tv_owner_create") && bind(playerState, "tv_owner_player_state") &&
           bind(requestClose, "tv_owner_request_close") && bind(waitExit, "tv_owner_wait_exit") &&
           bind(destroy, "tv_owner_destroy");
  }
};

// Copies the built library, host, engine and tool into a prefix of their own, then loads the
// library from that copy. Tests can therefore remove the copied host without touching the build,
// and a lookup that starts from the library's place lands in this prefix.
class InstalledPrefixTest : public OwnerTest {
 protected:
  void SetUp() override {
    // Has to come first: the steps below use the fixture's folder and paths.
    OwnerTest::SetUp();
    prefix_ = dir_ / "prefix";
    const fs::path library = tv::testing::buildPath(TV_OWNER_SHARED_LIBRARY);
    fs::create_directories(prefix_ / TV_INSTALL_LIBRARY_DIR);
    // Under the name that programs ask the loader for (the SONAME on Linux).
    libraryPath_ = prefix_ / TV_INSTALL_LIBRARY_DIR / TV_OWNER_SHARED_LIBRARY_NAME;
    fs::copy_file(library, libraryPath_);
    hostDir_ = prefix_ / TV_INSTALL_HOSTDIR;
    fs::create_directories(hostDir_);
    fs::copy_file(hostPath_, hostDir_ / fs::path(hostPath_).filename());
    // The engine is taken from the test's folder and goes beside the host copy, under the same
    // file name.
    fs::copy_file(dir_ / fs::path(plat::engineLibraryName()),
                  hostDir_ / fs::path(plat::engineLibraryName()));
    fs::create_directories(prefix_ / TV_INSTALL_BINDIR);
    installedTool_ = prefix_ / TV_INSTALL_BINDIR / fs::path(toolPath_).filename();
    fs::copy_file(toolPath_, installedTool_);
    // A fatal failure in SetUp keeps the test body from running, so no test calls through a null
    // pointer.
    ASSERT_TRUE(lib_.load(libraryPath_)) << libraryPath_;
  }

  fs::path prefix_, libraryPath_, hostDir_, installedTool_;
  LoadedLibrary lib_;
};

// Versions are compared as major * 10000 + minor * 100 and a remainder. If the header were 2.3,
// the cases would be 20000, accepted as older, 20400, refused for its newer minor, and 30000,
// refused for its major. The last case keeps the version right and changes only the size of the
// config.
TEST_F(InstalledPrefixTest, TheVersionCheckAcceptsItsOwnHeaderAndRefusesOthers) {
  EXPECT_EQ(lib_.version(), static_cast<uint32_t>(TV_OWNER_VERSION));
  const uint32_t major = TV_OWNER_VERSION_MAJOR, minor = TV_OWNER_VERSION_MINOR;
  struct Case {
    const char* what;
    uint32_t version;
    size_t configSize;
    tv_owner_result expected;
    const char* sentence;
  } cases[] = {
      {"this header", TV_OWNER_VERSION, sizeof(tv_owner_config), TV_OWNER_OK, ""},
      {"an older minor version", major * 10000, sizeof(tv_owner_config), TV_OWNER_OK, ""},
      {"a newer minor version", major * 10000 + (minor + 1) * 100, sizeof(tv_owner_config),
       TV_OWNER_VERSION_MISMATCH, "cannot serve a caller written for version"},
      {"another major version", (major + 1) * 10000, sizeof(tv_owner_config),
       TV_OWNER_VERSION_MISMATCH, "cannot serve a caller written for version"},
      {"a config of another size", TV_OWNER_VERSION, sizeof(tv_owner_config) - 8,
       TV_OWNER_VERSION_MISMATCH, "takes tv_owner_config to be"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The filler shows that a successful check empties the buffer and does not merely leave it
    // alone.
    char err[256] = "untouched";
    EXPECT_EQ(lib_.checkVersion(c.version, c.configSize, err, sizeof err), c.expected);
    if (c.expected == TV_OWNER_OK) {
      EXPECT_STREQ(err, "");
    } else {
      EXPECT_NE(std::string(err).find(c.sentence), std::string::npos) << err;
    }
  }
  // The header compiles as C99, and its macro checks what a C program was built with.
  char err[256];
  EXPECT_EQ(tv_c_header_version_check(err, sizeof err), TV_OWNER_OK) << err;
}

TEST_F(InstalledPrefixTest, AnOwnerThatNamesNoHostStartsTheInstalledOne) {
  // The returned config is dropped, as the test fills one through the loaded library; envPtrs_ is
  // read only after this call.
  config("close after 1\n");
  char found[1024], err[512];
  ASSERT_EQ(lib_.findHost(found, sizeof found, err, sizeof err), 1) << err;
  // Compares the files themselves, so another spelling of the same path passes too.
  EXPECT_TRUE(fs::equivalent(found, hostDir_ / fs::path(hostPath_).filename())) << found;

  tv_owner_config cfg;
  // host_path is not set afterwards, which leaves it to the library to find the host.
  lib_.configInit(&cfg);
  cfg.mapping_name = mapping_.c_str();
  cfg.mutex_name = mutex_.c_str();
  cfg.host_env = envPtrs_.data();
  tv_owner_t* owner = lib_.create(&cfg, err, sizeof err);
  ASSERT_NE(owner, nullptr) << err;
  EXPECT_TRUE(waitFor(10000, [&] { return lib_.playerState(owner) == TV_PLAYER_NAVIGATING; }))
      << journal();
  // Asked only after the player was waited for, so the close meets a host that has begun to
  // navigate.
  lib_.requestClose(owner);
  int code = -1;
  EXPECT_EQ(lib_.waitExit(owner, 10000, &code), 1);
  EXPECT_EQ(code, 0);
  lib_.destroy(owner);
  EXPECT_NE(journal().find("frame.load_url"), std::string::npos) << journal();
  EXPECT_FALSE(sectionExists(mapping_));
}

// With the host copy gone, both ways of looking for it are tried: create() has to fail before it
// leaves a section or a journal behind, and findHost() has to give the very same sentence.
TEST_F(InstalledPrefixTest, AMissingHostIsOneSentenceNamingEveryPathTried) {
  config("");
  fs::remove(hostDir_ / fs::path(hostPath_).filename());
  tv_owner_config cfg;
  lib_.configInit(&cfg);
  cfg.mapping_name = mapping_.c_str();
  cfg.mutex_name = mutex_.c_str();
  cfg.host_env = envPtrs_.data();
  char err[1024] = "untouched";
  EXPECT_EQ(lib_.create(&cfg, err, sizeof err), nullptr);
  const std::string sentence = err;
  // rfind from position 0 can match only at the start, so this tests how the sentence begins.
  EXPECT_EQ(sentence.rfind("No host was found: neither ", 0), 0u) << sentence;
  const fs::path host = fs::path(hostPath_).filename();
  // Two places must be named: the host folder of the prefix and the folder the library itself lies
  // in.
  for (const fs::path& tried : {hostDir_ / host, libraryPath_.parent_path() / host}) {
    EXPECT_NE(sentence.find(tried.lexically_normal().string()), std::string::npos)
        << tried << " in " << sentence;
  }
  EXPECT_EQ(sentence.find('\n'), std::string::npos);
  EXPECT_EQ(sentence.back(), '.');
  EXPECT_FALSE(sectionExists(mapping_));
  EXPECT_FALSE(fs::exists(dir_ / "journal.txt")) << "a host was started";

  char found[1024] = "untouched";
  // Here the filler shows that a failed search empties `found`, so a stale path cannot pass for a
  // result.
  EXPECT_EQ(lib_.findHost(found, sizeof found, err, sizeof err), 0);
  EXPECT_STREQ(found, "");
  EXPECT_EQ(std::string(err), sentence);
}

// The same command runs twice, and only the host's presence differs: exit code 0 with it, 3 once
// it is removed.
TEST_F(InstalledPrefixTest, TheToolInBinStartsTheHostOfItsPrefix) {
  config(
      "on load_url after 2 load_end main 200\n"
      "on load_url after 4 console \"ZARVTV_PLAYING\"\n"
      "at 2+/4 paint view 960 540 fill 0xFF204060\n"
      "close after 2\n");
  // Points the fixture at the copy in the prefix, because the tool from the build lies elsewhere.
  toolPath_ = installedTool_.string();
  EXPECT_EQ(runTool({"play", "--video", "dQw4w9WgXcQ", "--seconds", "1"}), 0);
  EXPECT_NE(journal().find("frame.load_url"), std::string::npos) << journal();

  // Without it, the tool fails as for anything else it could not set up.
  fs::remove(hostDir_ / fs::path(hostPath_).filename());
  EXPECT_EQ(runTool({"play", "--video", "dQw4w9WgXcQ", "--seconds", "1"}), 3);
}

}  // namespace
