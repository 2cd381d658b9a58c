// scripts/demo.sh, the first-video command, as a new user runs it: without a display
// it plays a test video and writes its last frame as a PNG; with one it shows the
// video in tv-owner view. However it ends (in order, Ctrl-C, SIGTERM, its tv-owner
// killed), nothing it made is left: no temporary folder, no process, no shared
// object.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "desktop_support.h"
#include "platform/platform.h"
#include "png_reader.h"
#include "process_support.h"

namespace fs = std::filesystem;
namespace plat = tv::platform;
using namespace std::chrono_literals;
using ownertest::Desktop;
using ownertest::Process;
using ownertest::readFile;
using ownertest::Session;
using ownertest::waitFor;

namespace {

// Processes other than this one whose command line or environment mentions `marker`.
std::vector<std::string> processesMentioning(const std::string& marker) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::stol(name) == getpid()) continue;
    std::string cmdline = readFile(entry.path() / "cmdline");
    for (auto& c : cmdline) c = c == '\0' ? ' ' : c;
    if (cmdline.find(marker) != std::string::npos ||
        readFile(entry.path() / "environ").find(marker) != std::string::npos) {
      found.push_back(name + ": " + cmdline.substr(0, 160));
    }
  }
  return found;
}

class Demo : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::u16string made =
        plat::makeUniquePrivateDirectory(plat::userTempDirectory() + u"tv-demo-test-");
    ASSERT_FALSE(made.empty());
    dir_ = plat::utf16ToUtf8(made);
    fs::create_directory(dir_ / "tmp");
  }

  void TearDown() override {
    if (demo_ && demo_->pid() > 0 && demo_->wait(0) < 0) {
      kill(-demo_->pid(), SIGKILL);
      demo_->wait(10000);
    }
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir_, ec);
  }

  // Starts the script in a session of its own, as a terminal would run it: Ctrl-C is
  // a SIGINT to its process group. `display` empty: none.
  void start(const std::vector<std::string>& args, const std::string& display) {
    std::vector<std::string> argv = {"/bin/bash", TV_SOURCE_DIR "/scripts/demo.sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    demo_ = std::make_unique<Process>();
    ASSERT_TRUE(demo_->start(argv,
                             {"TV_BUILD_DIR=" TV_BUILD_DIR, "TMPDIR=" + (dir_ / "tmp").string(),
                              "DISPLAY=" + display, "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR="},
                             dir_.string(), (dir_ / "output.txt").string(), Session::Own));
  }

  std::string output() const { return readFile(dir_ / "output.txt"); }

  // Waits for the script to print `text`; a script that has ended prints nothing more.
  bool outputHas(const std::string& text, std::chrono::milliseconds limit) {
    auto printed = [&] { return output().find(text) != std::string::npos; };
    waitFor(limit, [&] { return printed() || (demo_ && demo_->wait(0) >= 0); });
    return printed();
  }

  // The pid of the script's tv-owner, from its first line.
  uint32_t ownerPid() const {
    std::smatch match;
    const std::string text = output();
    static const std::regex block("block zarv-tv-([0-9]+)-");
    return std::regex_search(text, match, block) ? std::stoul(match[1]) : 0;
  }

  // Nothing of the run is left: the temporary folder is empty, no process of it runs,
  // and the objects of its tv-owner are gone.
  void expectNothingLeft(uint32_t owner) {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_ / "tmp")) {
      left.push_back(entry.path().string());
    }
    EXPECT_TRUE(left.empty()) << "left in the temporary folder: " << left.front();
    const std::vector<std::string> running = processesMentioning((dir_ / "tmp").string());
    EXPECT_TRUE(running.empty()) << "still running: " << running.front();
    ASSERT_NE(owner, 0u) << output();
    for (const auto& entry : fs::directory_iterator("/dev/shm")) {
      EXPECT_FALSE(
          entry.path().filename().string().starts_with("zarv-tv-" + std::to_string(owner) + "-"))
          << "left: " << entry.path();
    }
  }

  fs::path dir_;
  std::unique_ptr<Process> demo_;
};

// Each run serves on the build's player host, localhost:8443, which the other play
// tests use too (CTest keeps them apart).
TEST_F(Demo, WithoutADisplayItPlaysWritesAPngAndLeavesNothing) {
  const fs::path png = dir_ / "first-video.png";
  start({"--png", png.string()}, "");
  ASSERT_EQ(demo_->wait(600000), 0) << output();
  EXPECT_NE(output().find("state Playing"), std::string::npos) << output();
  EXPECT_NE(output().find("the last frame is in " + png.string()), std::string::npos) << output();
  const std::optional<owner_test::Png> image = owner_test::readPng(png.string());
  ASSERT_TRUE(image) << output();
  EXPECT_EQ(image->width, 960u);
  EXPECT_EQ(image->height, 540u);
  expectNothingLeft(ownerPid());
}

// However the run is cut short, the script stops what it started and removes what it
// made: Ctrl-C (SIGINT to the whole group), a SIGTERM to the script alone, and its
// tv-owner killed outright, which leaves the host to close on its own and the owner's
// objects to `tv-owner clean`.
TEST_F(Demo, AnInterruptedRunLeavesNothing) {
  enum class Cut { CtrlC, TermToTheScript, OwnerKilled };
  const struct {
    const char* what;
    Cut cut;
    int expected;
  } cases[] = {
      {"Ctrl-C", Cut::CtrlC, 130},
      {"SIGTERM to the script", Cut::TermToTheScript, 143},
      {"tv-owner killed", Cut::OwnerKilled, 137},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start({"--no-window"}, "");
    // Once the host runs.
    ASSERT_TRUE(outputHas("tv-owner: started", 300s)) << output();
    const uint32_t owner = ownerPid();
    switch (c.cut) {
      case Cut::CtrlC:
        kill(-demo_->pid(), SIGINT);
        break;
      case Cut::TermToTheScript:
        kill(demo_->pid(), SIGTERM);
        break;
      case Cut::OwnerKilled:
        kill(static_cast<pid_t>(owner), SIGKILL);
        break;
    }
    EXPECT_EQ(demo_->wait(120000), c.expected) << output();
    expectNothingLeft(owner);
  }
}

// With a display the video shows in tv-owner view until the person quits; Ctrl-C in
// the terminal ends the window, the host and the player host in order.
TEST_F(Demo, WithADisplayItShowsTheVideoInAWindow) {
  Desktop desktop;
  std::string problem;
  ASSERT_TRUE(desktop.start(&problem)) << problem;
  start({}, desktop.display());
  ASSERT_TRUE(outputHas("tv-owner: state Playing", 300s)) << output();
  const Window window = desktop.findWindow("tv-owner view", 10000);
  EXPECT_NE(window, 0u) << output();
  const uint32_t owner = ownerPid();
  kill(-demo_->pid(), SIGINT);
  EXPECT_EQ(demo_->wait(120000), 130) << output();
  EXPECT_NE(output().find("the host closed in order"), std::string::npos) << output();
  expectNothingLeft(owner);
}

}  // namespace
