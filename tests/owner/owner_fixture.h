// What the owner tests of every system share: a fresh folder with the host, the tool
// and the scripted engine beside each other, and an owner configured for it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "test_environment.h"
#include "tv_owner.h"

namespace owner_test {

namespace fs = std::filesystem;
namespace plat = tv::platform;

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string uniqueName(const char* what) {
  static int counter = 0;
  return std::string("tv-owner-test-") + what + "-" + std::to_string(plat::currentProcessId()) +
         "-" + std::to_string(++counter);
}

inline bool sectionExists(const std::string& name) {
  return plat::SharedSection::open(plat::utf8ToUtf16(name)).valid();
}

// What tv_owner_clean reports, one entry per leftover.
struct Leftovers {
  struct Entry {
    int kind;
    std::string name;
    uint32_t ownerPid;
    int removed;
  };
  std::vector<Entry> entries;
  static void collect(void* self, int kind, const char* name, uint32_t ownerPid, int removed) {
    static_cast<Leftovers*>(self)->entries.push_back({kind, name, ownerPid, removed});
  }
};

struct Warnings {
  std::vector<std::string> messages;
  static void collect(void* self, const char* message) {
    static_cast<Warnings*>(self)->messages.emplace_back(message);
  }
};

class OwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::u16string made =
        plat::makeUniquePrivateDirectory(plat::userTempDirectory() + u"tv-owner-test-");
    ASSERT_FALSE(made.empty());
    dir_ = plat::utf16ToUtf8(made);
    // The programs keep their names (tv-host.exe on Windows), and the engine takes
    // the name the host loads.
    for (const char* program : {TV_HOST_EXECUTABLE, TV_OWNER_EXECUTABLE}) {
      const fs::path built = tv::testing::buildPath(program);
      fs::copy_file(built, dir_ / built.filename());
    }
    hostPath_ = (dir_ / fs::path(tv::testing::buildPath(TV_HOST_EXECUTABLE)).filename()).string();
    toolPath_ = (dir_ / fs::path(tv::testing::buildPath(TV_OWNER_EXECUTABLE)).filename()).string();
    fs::copy_file(tv::testing::buildPath(TV_SCRIPTED_ENGINE),
                  dir_ / fs::path(plat::engineLibraryName()));
    mapping_ = uniqueName("frame");
    mutex_ = uniqueName("mutex");
  }

  void TearDown() override {
    if (owner_ != nullptr) tv_owner_destroy(owner_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A scenario for the scripted engine; the host inherits the variables that name it.
  tv_owner_config config(const std::string& scenario) {
    std::ofstream(dir_ / "scenario.txt") << "observe_block \"" << mapping_ << "\"\n" << scenario;
    env_ = {"TV_SCRIPTED_SCENARIO=" + (dir_ / "scenario.txt").string(),
            "TV_SCRIPTED_JOURNAL=" + (dir_ / "journal.txt").string()};
    envPtrs_.clear();
    for (const auto& e : env_) envPtrs_.push_back(e.c_str());
    envPtrs_.push_back(nullptr);
    tv_owner_config cfg;
    tv_owner_config_init(&cfg);
    cfg.host_path = hostPath_.c_str();
    cfg.mapping_name = mapping_.c_str();
    cfg.mutex_name = mutex_.c_str();
    cfg.host_env = envPtrs_.data();
    return cfg;
  }

  std::string journal() const { return readFile(dir_ / "journal.txt"); }

  // Creating an owner with these names fails before anything is made or started, and
  // says why with `expected` in its sentence.
  void expectNamesRefused(const std::string& mapping, const std::string& mutex,
                          const char* expected) {
    tv_owner_config cfg = config("");
    cfg.mapping_name = mapping.c_str();
    cfg.mutex_name = mutex.c_str();
    char err[512] = "untouched";
    tv_owner_t* owner = tv_owner_create(&cfg, err, sizeof err);
    EXPECT_EQ(owner, nullptr);
    tv_owner_destroy(owner);
    EXPECT_NE(std::string(err).find(expected), std::string::npos) << err;
    EXPECT_FALSE(sectionExists(mapping));
    EXPECT_FALSE(fs::exists(dir_ / "journal.txt")) << "the host was started";
  }

  // An owner made with mapping_ and mutex_ keeps them as given, starts a host whose
  // first navigation shows in the block, and after a close leaves neither name behind.
  void expectTheNamesWork() {
    tv_owner_config cfg = config("");
    // The scenario names no block here: its quoting has escapes of its own.
    std::ofstream(dir_ / "scenario.txt", std::ios::trunc) << "close after 1\n";
    char err[512];
    owner_ = tv_owner_create(&cfg, err, sizeof err);
    ASSERT_NE(owner_, nullptr) << err;
    EXPECT_EQ(tv_owner_mapping_name(owner_), mapping_);
    EXPECT_EQ(tv_owner_mutex_name(owner_), mutex_);
    ASSERT_TRUE(waitFor(10000, [&] {
      return tv_owner_player_state(owner_) == TV_PLAYER_NAVIGATING ||
             tv_owner_wait_exit(owner_, 0, nullptr) == 1;
    }));
    EXPECT_EQ(tv_owner_player_state(owner_), TV_PLAYER_NAVIGATING) << journal();
    tv_owner_request_close(owner_);
    int code = -1;
    ASSERT_EQ(tv_owner_wait_exit(owner_, 10000, &code), 1);
    EXPECT_EQ(code, 0) << tv_owner_exit_code_name(code);
    tv_owner_destroy(owner_);
    owner_ = nullptr;
    EXPECT_FALSE(sectionExists(mapping_));
    EXPECT_FALSE(plat::removeMutex(plat::utf8ToUtf16(mutex_)));
  }

  // The id of a process that has ended (and been reaped).
  uint32_t endedPid() {
    auto child = plat::ChildProcess::start(plat::utf8ToUtf16(toolPath_), {u"help"});
    const uint32_t pid = child.pid();
    child.waitOrKill(30000, nullptr);
    return pid;
  }

  // Makes `folder` the user's temporary folder of this process and of the programs it
  // starts, on every system, until the guard goes.
  std::unique_ptr<tv::testing::EnvironmentGuard> useTempFolder(const fs::path& folder) {
    const std::vector<std::string> names = {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"};
    auto guard = std::make_unique<tv::testing::EnvironmentGuard>(names);
    fs::create_directories(folder);
    for (const std::string& name : names) {
      tv::testing::setEnvironmentVariable(name, folder.string());
      env_.push_back(name + "=" + folder.string());
    }
    return guard;
  }

  bool waitFor(uint32_t limitMs, const std::function<bool()>& pred) {
    const uint32_t start = plat::tickCount();
    while (plat::tickCount() - start < limitMs) {
      if (pred()) return true;
      plat::sleepMs(5);
    }
    return pred();
  }

  int runTool(const std::vector<std::string>& args) {
    std::vector<std::u16string> wide;
    for (const auto& a : args) wide.push_back(plat::utf8ToUtf16(a));
    auto child = plat::ChildProcess::start(plat::utf8ToUtf16(toolPath_), wide, {}, env_);
    if (!child.valid()) return -1;
    int code = -1;
    return child.waitOrKill(30000, &code) ? code : -1;
  }

  fs::path dir_;
  std::string mapping_, mutex_;
  std::vector<std::string> env_;
  std::vector<const char*> envPtrs_;
  std::string hostPath_;
  std::string toolPath_;
  tv_owner_t* owner_ = nullptr;
};

}  // namespace owner_test
