// End-to-end play: the owner library starts the real host with the Chromium engine,
// which loads the reference player page from the local HTTPS player host.
//
// Each test runs one host in a folder of its own (the host writes its event log
// beside itself) with a HOME whose NSS database trusts the test CA, and the player
// host on localhost:8443, the address the host is built to use.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tv_owner.h"

namespace fs = std::filesystem;
namespace plat = tv::platform;
using namespace std::chrono_literals;

namespace {

constexpr const char* PLAY_VIDEO = "playVideo01";
constexpr const char* OTHER_VIDEO = "otherVideo2";
// Long enough to still play when the last of several hosts on a busy machine starts.
constexpr const char* WALL_VIDEO = "wallVideo01";
constexpr const char* UNKNOWN_VIDEO = "noSuchVideo";
constexpr const char* POPUP_PAGE = "testPopup01";
constexpr const char* NOT_FOUND_PAGE = "test404Page";
constexpr const char* PLAYER_PATH = "/patcher/zarv-compact-v1/zarv-tv-player.html";
// Black, with a white picture and a 1 kHz beep of 66 ms at 0.5 s past every second,
// and a quiet hum between the beeps.
constexpr const char* BEEP_VIDEO = "beepVideo02";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t countOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

template <typename Pred>
bool waitFor(std::chrono::milliseconds limit, Pred pred) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

// Runs a program to its end; returns its exit code, or -1 when it did not start or
// end within the limit.
int run(const std::string& program, const std::vector<std::string>& args, uint32_t limitMs) {
  std::vector<std::u16string> wide;
  for (const auto& a : args) wide.push_back(plat::utf8ToUtf16(a));
  auto child = plat::ChildProcess::start(plat::utf8ToUtf16(program), wide);
  if (!child.valid()) return -1;
  int code = -1;
  return child.waitOrKill(limitMs, &code) ? code : -1;
}

// Every process that mentions `marker` (the test's own folder, which holds the
// engine's profile) in its command line or environment: Chromium left behind.
std::vector<std::string> processesMentioning(const std::string& marker, uint32_t except) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const unsigned long pid = std::stoul(name);
    if (pid == static_cast<unsigned long>(getpid()) || pid == except) continue;
    // Chromium's helpers carry the profile folder on their command line; its crash
    // handlers do not, but they inherit the host's environment, which names the folder.
    std::string cmdline = readFile(entry.path() / "cmdline");
    for (auto& c : cmdline) {
      if (c == '\0') c = ' ';
    }
    if (cmdline.find(marker) != std::string::npos ||
        readFile(entry.path() / "environ").find(marker) != std::string::npos) {
      found.push_back(name + ": " + cmdline.substr(0, 200));
    }
  }
  return found;
}

// A process's command line with its arguments separated (and ended) by spaces.
std::string commandLineOf(pid_t pid) {
  std::string cmdline = readFile(fs::path("/proc") / std::to_string(pid) / "cmdline");
  for (auto& c : cmdline) {
    if (c == '\0') c = ' ';
  }
  return cmdline;
}

std::vector<pid_t> pidsWhoseCommandLineHas(const std::string& text) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    if (pid != getpid() && commandLineOf(pid).find(text) != std::string::npos) {
      found.push_back(pid);
    }
  }
  return found;
}

// The --user-data-dir of every running process whose profile lies under `folder`.
std::set<std::string> profileFoldersUnder(const std::string& folder) {
  const std::string option = "--user-data-dir=" + folder;
  std::set<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string cmdline = readFile(entry.path() / "cmdline");
    for (size_t at = 0, end = 0; at < cmdline.size(); at = end + 1) {
      end = cmdline.find('\0', at);
      if (end == std::string::npos) end = cmdline.size();
      if (cmdline.compare(at, option.size(), option) == 0)
        found.insert(cmdline.substr(at + 16, end - at - 16));
    }
  }
  return found;
}

// Certificates, the NSS database and the test videos are made once per build tree
// and kept; the scripts leave existing files alone.
const fs::path& assets() {
  static const fs::path dir = TV_E2E_ASSETS_DIR;
  return dir;
}

bool makeAssets(std::string* problem) {
  const std::string web = TV_WEB_DIR;
  if (run("/bin/sh",
          {web + "/make-certs.sh", (assets() / "certs").string(), (assets() / "home").string()},
          60000) != 0) {
    *problem = "web/make-certs.sh failed (needs openssl and certutil from libnss3-tools)";
    return false;
  }
  if (run("/bin/sh",
          {web + "/make-test-videos.sh", (assets() / "videos").string(), PLAY_VIDEO, OTHER_VIDEO},
          240000) != 0) {
    *problem = "web/make-test-videos.sh failed (needs ffmpeg)";
    return false;
  }
  if (run("/bin/sh",
          {web + "/make-test-videos.sh", "--seconds", "90", (assets() / "videos").string(),
           WALL_VIDEO},
          240000) != 0) {
    *problem = "web/make-test-videos.sh failed for the long video (needs ffmpeg)";
    return false;
  }
  if (run("/bin/sh",
          {web + "/make-test-videos.sh", "--seconds", "30", "--flash-beeps",
           (assets() / "videos").string(), BEEP_VIDEO},
          240000) != 0) {
    *problem = "web/make-test-videos.sh failed for the beep video (needs ffmpeg)";
    return false;
  }
  return true;
}

// A beep heard in the owner's samples.
struct Beep {
  uint64_t position;   // its first frame, in the host's count of frames
  uint64_t videoAt;    // its first frame, counting only frames of the video's own sound
  int64_t timeUs;      // when that frame is to be heard
  uint64_t frames;     // how long it lasts in the video's own frames
  uint64_t crossings;  // how often the left channel crosses zero in it
};

// Finds beeps in stereo frames read one after another: a beep starts where the sound
// gets loud after at least 300 ms of quiet, and ends before the next 20 ms of quiet.
// The beep video hums between its beeps and is never silent, so a millisecond or more
// of silence is what the player put in while it waited for data. Only the other frames
// are the video's own timeline, and beeps are found and measured on it.
class BeepFinder {
 public:
  void feed(const float* samples, size_t frames, uint64_t position, int64_t timeUs, uint32_t rate) {
    for (size_t i = 0; i < frames; ++i) {
      const float left = samples[i * 2];
      const bool silent = left < 1e-4f && left > -1e-4f;
      silentRun_ = silent ? silentRun_ + 1 : 0;
      if (silentRun_ == rate / 1000) {
        videoFrames_ -= silentRun_ - 1;
      } else if (silentRun_ < rate / 1000) {
        ++videoFrames_;
      }
      if (silent) continue;
      const uint64_t at = videoFrames_ - 1;
      const bool loud = left > 0.2f || left < -0.2f;
      if (loud) {
        if (!inBeep_ && at - lastLoud_ >= rate * 3 / 10) {
          beeps.push_back({position + i, at, timeUs + int64_t(i) * 1'000'000 / rate, 0, 0});
          inBeep_ = true;
        }
        lastLoud_ = at;
      } else if (inBeep_ && at - lastLoud_ >= rate / 50) {
        inBeep_ = false;
        beeps.back().frames = lastLoud_ + 1 - beeps.back().videoAt;
      }
      if (inBeep_ && ((left >= 0) != (previous_ >= 0))) ++beeps.back().crossings;
      previous_ = left;
    }
  }
  std::vector<Beep> beeps;

 private:
  bool inBeep_ = false;
  uint64_t lastLoud_ = 0;
  float previous_ = 0;
  uint64_t silentRun_ = 0;
  uint64_t videoFrames_ = 0;
};

class E2ePlay : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string problem;
    ASSERT_TRUE(makeAssets(&problem)) << problem;
    ASSERT_TRUE(fs::exists(TV_ENGINE_LIBRARY))
        << "the Chromium engine is not built: " << TV_ENGINE_LIBRARY;

    std::u16string made =
        plat::makeUniquePrivateDirectory(plat::userTempDirectory() + u"tv-e2e-play-");
    ASSERT_FALSE(made.empty());
    dir_ = plat::utf16ToUtf8(made);
    fs::copy_file(TV_HOST_EXECUTABLE, dir_ / "tv-host");
    fs::copy_file(TV_ENGINE_LIBRARY, dir_ / "libcef.so");
    fs::create_directory(dir_ / "tmp");
    fs::permissions(dir_ / "tmp", fs::perms::owner_all, fs::perm_options::replace);

    startServer();
  }

  void TearDown() override {
    if (owner_ != nullptr) tv_owner_destroy(owner_);
    if (server_.valid()) {
      server_.kill();
      int code = 0;
      server_.wait(5000, &code);
    }
    if (!dir_.empty() && !HasFailure()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    } else if (!dir_.empty()) {
      std::printf("kept %s for a look\n", dir_.c_str());
    }
  }

  void startServer() {
    const fs::path ready = dir_ / "server.ready";
    std::vector<std::u16string> args;
    for (std::string a :
         {std::string(TV_WEB_DIR) + "/server.js", std::string("--cert"),
          (assets() / "certs/server.pem").string(), std::string("--key"),
          (assets() / "certs/server.key").string(), std::string("--videos"),
          (assets() / "videos").string(), std::string("--test-pages"), std::string("--access-log"),
          (dir_ / "access.log").string(), std::string("--ready-file"), ready.string()}) {
      args.push_back(plat::utf8ToUtf16(a));
    }
    server_ = plat::ChildProcess::start(plat::utf8ToUtf16(TV_NODE_EXECUTABLE), args);
    ASSERT_TRUE(server_.valid()) << "node did not start: " << TV_NODE_EXECUTABLE;
    int code = 0;
    bool up = waitFor(15s, [&] { return fs::exists(ready) || server_.wait(0, &code); });
    ASSERT_TRUE(up) << "the player host did not come up within 15 s";
    if (!fs::exists(ready)) {
      server_ = plat::ChildProcess();
      // Taken is a failure, never a reason to skip: the program holding it may be a
      // player host that an earlier test failed to stop.
      if (code == 3) {
        FAIL() << "localhost:8443, where the host is built to look, is taken by another "
                  "program; these tests need it free";
      }
      FAIL() << "the player host ended with " << code;
    }
  }

  // The config every test starts from: the copied host, and an environment whose
  // HOME trusts the test CA and whose temporary folder (the engine's profile goes
  // there) lies inside the test's folder.
  tv_owner_config config() {
    env_ = {"HOME=" + (assets() / "home").string(), "XDG_RUNTIME_DIR=" + (dir_ / "tmp").string(),
            "TMPDIR=" + (dir_ / "tmp").string()};
    envPtrs_.clear();
    for (const auto& e : env_) envPtrs_.push_back(e.c_str());
    envPtrs_.push_back(nullptr);
    hostPath_ = (dir_ / "tv-host").string();
    tv_owner_config cfg;
    tv_owner_config_init(&cfg);
    cfg.host_path = hostPath_.c_str();
    cfg.host_env = envPtrs_.data();
    cfg.close_timeout_ms = 15000;
    return cfg;
  }

  void start(const tv_owner_config& cfg) {
    char err[512];
    owner_ = tv_owner_create(&cfg, err, sizeof err);
    ASSERT_NE(owner_, nullptr) << err;
  }

  std::string hostLog() const { return readFile(dir_ / "zarv-tv-host.log"); }
  std::string accessLog() const { return readFile(dir_ / "access.log"); }

  bool logHas(const std::string& text, std::chrono::milliseconds limit) {
    return waitFor(limit, [&] { return hostLog().find(text) != std::string::npos; });
  }

  int state() const { return tv_owner_player_state(owner_); }

  bool reachesState(int wanted, std::chrono::milliseconds limit) {
    return waitFor(limit, [&] { return state() == wanted; });
  }

  std::string describe() {
    return std::string("state ") + tv_owner_state_name(state()) + ", frames " +
           std::to_string(tv_owner_frame_count(owner_)) + ", log:\n" + hostLog();
  }

  // Closes through closeRequested and checks the orderly end: exit code 0, the last
  // log line, and no Chromium of this test's profile left a few seconds later.
  void closeAndExpectCleanEnd() {
    tv_owner_request_close(owner_);
    int code = -1;
    ASSERT_EQ(tv_owner_wait_exit(owner_, 20000, &code), 1)
        << "the host did not end after closeRequested";
    EXPECT_EQ(code, 0) << tv_owner_exit_code_name(code);
    EXPECT_NE(hostLog().find("shutdown complete"), std::string::npos) << hostLog();
    expectNoChromiumLeft();
  }

  // Chromium's browser process of this test's host, or 0.
  pid_t chromium() const {
    for (pid_t pid : pidsWhoseCommandLineHas(dir_.string())) {
      if (commandLineOf(pid).find(" --remote-debugging-pipe ") != std::string::npos) return pid;
    }
    return 0;
  }

  // Its renderers: in the process group of the browser process.
  std::vector<pid_t> renderers() const {
    const pid_t browser = chromium();
    std::vector<pid_t> found;
    for (pid_t pid : pidsWhoseCommandLineHas("--type=renderer")) {
      if (browser != 0 && getpgid(pid) == browser) found.push_back(pid);
    }
    return found;
  }

  void expectNoChromiumLeft() {
    std::vector<std::string> left;
    bool gone = waitFor(10s, [&] {
      // The player host's command line names files in the folder too; it is ours.
      left = processesMentioning(dir_.string(), server_.valid() ? server_.pid() : 0);
      return left.empty();
    });
    EXPECT_TRUE(gone) << "still running: " << (left.empty() ? "" : left.front());
  }

  fs::path dir_;
  plat::ChildProcess server_;
  tv_owner_t* owner_ = nullptr;
  std::vector<std::string> env_;
  std::vector<const char*> envPtrs_;
  std::string hostPath_;
};

TEST_F(E2ePlay, PlaysFromSecondTwoInRomanianAtVolume55ThenClosesOnRequest) {
  auto cfg = config();
  cfg.video_id = PLAY_VIDEO;
  cfg.start_seconds = 2;
  cfg.language_ro = 1;
  cfg.volume = 55;
  start(cfg);

  ASSERT_TRUE(reachesState(TV_PLAYER_PLAYING, 30s)) << describe();
  // The page was asked for exactly what the owner wrote.
  EXPECT_NE(accessLog().find(std::string("GET ") + PLAYER_PATH + "?video=" + PLAY_VIDEO +
                             "&start=2&lang=ro 200"),
            std::string::npos)
      << accessLog();

  // Frames keep coming while the video plays, and they change.
  std::vector<uint8_t> first(TV_OWNER_FRAME_BYTES), later(TV_OWNER_FRAME_BYTES);
  uint32_t firstCount = 0, laterCount = 0;
  ASSERT_EQ(tv_owner_wait_frame(owner_, tv_owner_frame_count(owner_), 5000, first.data(),
                                first.size(), &firstCount),
            TV_OWNER_OK);
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(tv_owner_wait_frame(owner_, firstCount, 5000, later.data(), later.size(), &laterCount),
            TV_OWNER_OK);
  // A 30 frames/s video over 1.5 s; even a busy machine delivers a handful.
  EXPECT_GE(laterCount - firstCount, 5u);
  EXPECT_NE(first, later) << "two frames 1.5 s apart are identical";
  // Not a blank view: the test pattern has many colours.
  size_t differing = 0;
  for (size_t i = 0; i < first.size(); i += 4 * 97) {
    if (first[i] != first[0] || first[i + 1] != first[1] || first[i + 2] != first[2]) ++differing;
  }
  EXPECT_GT(differing, 1000u);

  EXPECT_TRUE(logHas("ZARVTV_PLAYING", 1s)) << hostLog();
  EXPECT_TRUE(logHas("ZARVTV_VOLUME:55", 5s)) << hostLog();
  closeAndExpectCleanEnd();
}

TEST_F(E2ePlay, MuteGivesVolumeZero) {
  auto cfg = config();
  cfg.video_id = PLAY_VIDEO;
  cfg.volume = 80;
  start(cfg);
  ASSERT_TRUE(reachesState(TV_PLAYER_PLAYING, 30s)) << describe();
  ASSERT_TRUE(logHas("ZARVTV_VOLUME:80", 5s)) << hostLog();
  EXPECT_EQ(hostLog().find("ZARVTV_VOLUME:0"), std::string::npos);
  tv_owner_set_muted(owner_, 1);
  EXPECT_TRUE(logHas("ZARVTV_VOLUME:0", 5s)) << hostLog();
  closeAndExpectCleanEnd();
}

TEST_F(E2ePlay, ANewRequestNavigatesToTheOtherVideo) {
  auto cfg = config();
  cfg.video_id = PLAY_VIDEO;
  start(cfg);
  ASSERT_TRUE(reachesState(TV_PLAYER_PLAYING, 30s)) << describe();
  ASSERT_EQ(countOf(hostLog(), "navigate requested"), 1u) << hostLog();

  ASSERT_EQ(tv_owner_request_video(owner_, OTHER_VIDEO, 1, 0), TV_OWNER_OK);
  EXPECT_TRUE(waitFor(5s, [&] { return countOf(hostLog(), "navigate requested") == 2; }))
      << hostLog();
  EXPECT_TRUE(waitFor(30s, [&] {
    return accessLog().find(std::string("GET ") + PLAYER_PATH + "?video=" + OTHER_VIDEO +
                            "&start=1&lang=en 200") != std::string::npos;
  })) << accessLog();
  EXPECT_TRUE(waitFor(30s, [&] { return countOf(hostLog(), "ZARVTV_PLAYING") >= 2; })) << hostLog();
  EXPECT_EQ(state(), TV_PLAYER_PLAYING) << describe();
  EXPECT_NE(accessLog().find(std::string("/videos/") + OTHER_VIDEO + ".webm"), std::string::npos);
  closeAndExpectCleanEnd();
}

TEST_F(E2ePlay, AnUnknownIdFailsThroughThePage) {
  auto cfg = config();
  cfg.video_id = UNKNOWN_VIDEO;
  start(cfg);
  ASSERT_TRUE(reachesState(TV_PLAYER_FAILED, 30s)) << describe();
  EXPECT_TRUE(logHas(std::string("ZARVTV_ERROR:unknown video id ") + UNKNOWN_VIDEO, 2s))
      << hostLog();
  EXPECT_EQ(hostLog().find("ZARVTV_PLAYING"), std::string::npos);
  closeAndExpectCleanEnd();
}

TEST_F(E2ePlay, InvalidIdsLoadABlankPageAndReachLoaded) {
  // No id at all for the first navigation, then ids the host must not put into a URL.
  auto cfg = config();
  start(cfg);
  ASSERT_TRUE(reachesState(TV_PLAYER_LOADED, 30s)) << describe();
  const char* invalid[] = {"tooShort12", "twelveChars1", "has.dot.123", "space in id"};
  size_t navigations = 1;
  for (const char* id : invalid) {
    SCOPED_TRACE(id);
    ASSERT_EQ(tv_owner_request_video(owner_, id, 0, 0), TV_OWNER_INVALID_VIDEO_ID);
    ASSERT_EQ(tv_owner_request_raw(owner_, id, 0, 0), TV_OWNER_OK);
    ++navigations;
    ASSERT_TRUE(waitFor(5s, [&] {
      return countOf(hostLog(), "navigate requested") == navigations;
    })) << hostLog();
    EXPECT_TRUE(reachesState(TV_PLAYER_LOADED, 15s)) << describe();
  }
  EXPECT_EQ(accessLog().find(PLAYER_PATH), std::string::npos)
      << "an invalid id reached the player host:\n"
      << accessLog();
  closeAndExpectCleanEnd();
}

TEST_F(E2ePlay, APageThatOpensAPopupGetsNone) {
  auto cfg = config();
  cfg.video_id = POPUP_PAGE;
  start(cfg);
  ASSERT_TRUE(logHas("ZARVTV_POPUP_DONE", 30s)) << describe();
  EXPECT_NE(hostLog().find("ZARVTV_POPUP:none"), std::string::npos) << hostLog();
  EXPECT_EQ(hostLog().find("ZARVTV_POPUP_LOADED"), std::string::npos) << hostLog();
  EXPECT_EQ(accessLog().find("/test/popup-target.html"), std::string::npos) << accessLog();
  EXPECT_EQ(state(), TV_PLAYER_LOADED) << describe();
  closeAndExpectCleanEnd();
}

TEST_F(E2ePlay, AMainDocumentAnswering404Fails) {
  auto cfg = config();
  cfg.video_id = NOT_FOUND_PAGE;
  start(cfg);
  ASSERT_TRUE(reachesState(TV_PLAYER_FAILED, 30s)) << describe();
  EXPECT_NE(accessLog().find(std::string("?video=") + NOT_FOUND_PAGE + "&start=0&lang=en 404"),
            std::string::npos)
      << accessLog();
  // The state comes from the HTTP status, not from the page's own report.
  EXPECT_EQ(hostLog().find("ZARVTV_ERROR"), std::string::npos) << hostLog();
  closeAndExpectCleanEnd();
}

// A load that fails says why: after "frame load failed" the host logs the engine's
// code, text and URL, and the owner library hands them on. Both causes a new user
// meets first, on real Chromium: the player host not running, and its certificate
// not trusted (a HOME without the test CA).
TEST_F(E2ePlay, AFailedLoadNamesItsCauseForTheOwner) {
  const struct {
    const char* what;
    bool stopServer;
    bool emptyHome;
    int code;
    const char* text;
  } cases[] = {
      // The player host runs for the first case and is stopped for the second.
      {"a certificate of an unknown CA", false, true, -202, "ERR_CERT_AUTHORITY_INVALID"},
      {"the player host stopped", true, false, -102, "ERR_CONNECTION_REFUSED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.stopServer && server_.valid()) {
      server_.kill();
      int code = 0;
      server_.wait(5000, &code);
      server_ = plat::ChildProcess();
    }
    auto cfg = config();
    if (c.emptyHome) {
      fs::create_directories(dir_ / "empty-home");
      env_[0] = "HOME=" + (dir_ / "empty-home").string();
      envPtrs_[0] = env_[0].c_str();
    }
    cfg.video_id = PLAY_VIDEO;
    start(cfg);
    ASSERT_TRUE(reachesState(TV_PLAYER_FAILED, 30s)) << describe();
    int code = 0;
    char url[512] = "";
    ASSERT_TRUE(waitFor(5s, [&] { return tv_owner_load_error(owner_, &code, url, sizeof url); }))
        << describe();
    EXPECT_EQ(code, c.code) << describe();
    EXPECT_EQ(std::string(url), std::string("https://localhost:8443") + PLAYER_PATH +
                                    "?video=" + PLAY_VIDEO + "&start=0&lang=en");
    char reason[1024] = "";
    ASSERT_EQ(tv_owner_failure_reason(owner_, reason, sizeof reason), 1);
    EXPECT_NE(std::string(reason).find(std::string("did not load: ") + c.text + ", net error " +
                                       std::to_string(c.code) + ", at https://localhost:8443"),
              std::string::npos)
        << reason;
    // The fixed event stays, and the detail follows on the next line.
    const std::string log = hostLog();
    const size_t failed = log.find(" frame load failed\n");
    ASSERT_NE(failed, std::string::npos) << log;
    const size_t next = log.find('\n', failed + 1) + 1;
    EXPECT_EQ(log.substr(next, log.find('\n', next) - next)
                  .find("load error " + std::to_string(c.code) + " url=" + url + " text="),
              log.find(' ', next) + 1 - next)
        << log;
    closeAndExpectCleanEnd();
    tv_owner_destroy(owner_);
    owner_ = nullptr;
    fs::remove(dir_ / "zarv-tv-host.log");
  }
}

// Chromium dying under the host is a failure the owner sees before the host ends in
// order; a renderer that dies is one the owner sees while the host stays, and the
// next request plays again.
TEST_F(E2ePlay, ChromiumDyingFailsBeforeTheHostEnds) {
  auto cfg = config();
  cfg.video_id = PLAY_VIDEO;
  start(cfg);
  ASSERT_TRUE(reachesState(TV_PLAYER_PLAYING, 30s)) << describe();
  const pid_t browser = chromium();
  ASSERT_NE(browser, 0) << "no Chromium of the run seen";
  kill(browser, SIGKILL);
  int code = -1;
  ASSERT_EQ(tv_owner_wait_exit(owner_, 20000, &code), 1) << "the host did not end\n" << hostLog();
  EXPECT_EQ(code, 0) << tv_owner_exit_code_name(code);
  EXPECT_EQ(state(), TV_PLAYER_FAILED) << describe();
  const std::string log = hostLog();
  const size_t failed = log.find("frame load failed");
  ASSERT_NE(failed, std::string::npos) << log;
  EXPECT_LT(failed, log.find("browser closed")) << log;
  EXPECT_NE(log.find("shutdown complete"), std::string::npos) << log;
  expectNoChromiumLeft();
}

TEST_F(E2ePlay, ARendererThatDiesFailsUntilTheNextRequest) {
  auto cfg = config();
  cfg.video_id = PLAY_VIDEO;
  start(cfg);
  ASSERT_TRUE(reachesState(TV_PLAYER_PLAYING, 30s)) << describe();
  const std::vector<pid_t> dying = renderers();
  ASSERT_FALSE(dying.empty()) << "no renderer of the run seen";
  for (pid_t pid : dying) kill(pid, SIGKILL);
  ASSERT_TRUE(reachesState(TV_PLAYER_FAILED, 10s)) << describe();
  // Frames stop, and the host stays.
  std::this_thread::sleep_for(300ms);
  const uint32_t stopped = tv_owner_frame_count(owner_);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(tv_owner_frame_count(owner_), stopped) << describe();
  int code = -1;
  EXPECT_EQ(tv_owner_wait_exit(owner_, 0, &code), 0) << "the host ended";

  ASSERT_EQ(tv_owner_request_video(owner_, OTHER_VIDEO, 0, 0), TV_OWNER_OK);
  EXPECT_TRUE(reachesState(TV_PLAYER_PLAYING, 30s)) << describe();
  EXPECT_TRUE(waitFor(10s, [&] { return tv_owner_frame_count(owner_) > stopped + 5; }))
      << describe();
  closeAndExpectCleanEnd();
}

// A video wall: one owner runs four hosts at once from one folder, each on a block of
// its own. All of them play and deliver frames, each Chromium has a profile of its
// own, and once they have ended nothing of theirs is left: no process, no cache
// folder but the one named after the owner, no shared-memory name.
TEST_F(E2ePlay, FourHostsOfOneOwnerAllPlayAndLeaveNothingBehind) {
  constexpr size_t HOSTS = 4;
  struct Wall {
    std::vector<tv_owner_t*> hosts;
    ~Wall() {
      for (tv_owner_t* tv : hosts) tv_owner_destroy(tv);
    }
  } wall;
  std::vector<std::string> mappings, mutexes;
  auto cfg = config();
  cfg.video_id = WALL_VIDEO;
  for (size_t i = 0; i < HOSTS; ++i) {
    char err[512];
    tv_owner_t* tv = tv_owner_create(&cfg, err, sizeof err);
    ASSERT_NE(tv, nullptr) << "host " << i << ": " << err;
    wall.hosts.push_back(tv);
    mappings.emplace_back(tv_owner_mapping_name(tv));
    mutexes.emplace_back(tv_owner_mutex_name(tv));
  }

  auto describeWall = [&] {
    std::string text;
    for (size_t i = 0; i < HOSTS; ++i) {
      int code = -1;
      const bool ended = tv_owner_wait_exit(wall.hosts[i], 0, &code) == 1;
      text += "host " + std::to_string(i) + ": " +
              tv_owner_state_name(tv_owner_player_state(wall.hosts[i])) + ", frames " +
              std::to_string(tv_owner_frame_count(wall.hosts[i])) +
              (ended ? std::string(", ended with ") + tv_owner_exit_code_name(code) : "") + "\n";
    }
    return text + "log:\n" + hostLog();
  };
  bool anyEnded = false;
  const bool allPlaying = waitFor(60s, [&] {
    bool all = true;
    for (tv_owner_t* tv : wall.hosts) {
      anyEnded = anyEnded || tv_owner_wait_exit(tv, 0, nullptr) == 1;
      all = all && tv_owner_player_state(tv) == TV_PLAYER_PLAYING;
    }
    return all || anyEnded;
  });
  ASSERT_TRUE(allPlaying && !anyEnded) << describeWall();

  // Each Chromium runs on a profile folder of its own; the first host to start keeps
  // the folder named after the owner.
  const fs::path tmp = dir_ / "tmp";
  const fs::path expectedCache = tmp / ("ZARV-TV-Cache-" + std::to_string(getpid()));
  const std::set<std::string> profiles = profileFoldersUnder(tmp.string());
  EXPECT_EQ(profiles.size(), HOSTS) << describeWall();
  EXPECT_EQ(profiles.count(expectedCache.string()), 1u) << "no host uses " << expectedCache;

  // Every host keeps delivering frames of the playing video, not one still picture.
  for (size_t i = 0; i < HOSTS; ++i) {
    SCOPED_TRACE("host " + std::to_string(i));
    std::vector<uint8_t> first(TV_OWNER_FRAME_BYTES), later(TV_OWNER_FRAME_BYTES);
    uint32_t firstCount = 0, laterCount = 0;
    tv_owner_t* tv = wall.hosts[i];
    ASSERT_EQ(tv_owner_wait_frame(tv, tv_owner_frame_count(tv), 10000, first.data(), first.size(),
                                  &firstCount),
              TV_OWNER_OK)
        << describeWall();
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(tv_owner_wait_frame(tv, firstCount, 10000, later.data(), later.size(), &laterCount),
              TV_OWNER_OK)
        << describeWall();
    EXPECT_NE(laterCount, firstCount);
    EXPECT_NE(first, later) << "two frames 0.5 s apart are identical";
  }

  for (tv_owner_t* tv : wall.hosts) tv_owner_request_close(tv);
  for (size_t i = 0; i < HOSTS; ++i) {
    int code = -1;
    ASSERT_EQ(tv_owner_wait_exit(wall.hosts[i], 20000, &code), 1)
        << "host " << i << " did not end after closeRequested";
    EXPECT_EQ(code, 0) << "host " << i << ": " << tv_owner_exit_code_name(code);
  }
  // Hosts started from one folder write one event log.
  EXPECT_EQ(countOf(hostLog(), "shutdown complete"), HOSTS) << hostLog();
  expectNoChromiumLeft();

  for (tv_owner_t* tv : wall.hosts) tv_owner_destroy(tv);
  wall.hosts.clear();
  for (size_t i = 0; i < HOSTS; ++i) {
    EXPECT_FALSE(plat::SharedSection::open(plat::utf8ToUtf16(mappings[i])).valid())
        << mappings[i] << " is left";
    EXPECT_FALSE(plat::removeMutex(plat::utf8ToUtf16(mutexes[i]))) << mutexes[i] << " is left";
  }
  // The folder named after the owner is the owner's to remove; every other profile
  // folder goes with the host that made it. (Chromium's own dconf and pulse folders
  // in XDG_RUNTIME_DIR belong to the user's session, as they would anywhere else.)
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(tmp)) {
    const std::string name = entry.path().filename().string();
    if (entry.path() != expectedCache && name != "dconf" && name != "pulse") left.push_back(name);
  }
  EXPECT_TRUE(left.empty()) << "left in the temporary folder: " << ::testing::PrintToString(left);
}

// The owner here is a real process of its own that is killed outright. This test
// process adopts the orphaned host (as a subreaper) so that it can see its exit code.
TEST_F(E2ePlay, TheOwnersEndEndsTheHostWithZero) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string tag = std::to_string(getpid());
  const std::string mapping = "tv-e2e-play-owner-end-" + tag;
  const std::string mutex = "tv-e2e-play-owner-end-mutex-" + tag;
  auto cfg = config();
  cfg.video_id = PLAY_VIDEO;
  cfg.mapping_name = mapping.c_str();
  cfg.mutex_name = mutex.c_str();

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t ownerPid = fork();
  ASSERT_GE(ownerPid, 0);
  if (ownerPid == 0) {
    close(pipeFds[0]);
    char err[512];
    tv_owner_t* tv = tv_owner_create(&cfg, err, sizeof err);
    uint32_t hostPid = tv ? tv_owner_host_pid(tv) : 0;
    (void)!write(pipeFds[1], &hostPid, sizeof hostPid);
    for (;;) pause();
  }
  close(pipeFds[1]);
  uint32_t hostPid = 0;
  ASSERT_EQ(read(pipeFds[0], &hostPid, sizeof hostPid), static_cast<ssize_t>(sizeof hostPid));
  close(pipeFds[0]);
  ASSERT_NE(hostPid, 0u);

  EXPECT_TRUE(logHas("ZARVTV_PLAYING", 30s)) << hostLog();
  kill(ownerPid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(ownerPid, &status, 0), ownerPid);

  bool ended = waitFor(20s, [&] {
    return waitpid(static_cast<pid_t>(hostPid), &status, WNOHANG) == static_cast<pid_t>(hostPid);
  });
  if (!ended) {
    kill(static_cast<pid_t>(hostPid), SIGKILL);
    waitpid(static_cast<pid_t>(hostPid), &status, 0);
  }
  plat::removeSection(plat::utf8ToUtf16(mapping));
  plat::removeMutex(plat::utf8ToUtf16(mutex));
  ASSERT_TRUE(ended) << "the host did not end after its owner was killed\n" << hostLog();
  ASSERT_TRUE(WIFEXITED(status)) << "the host was ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(hostLog().find("shutdown complete"), std::string::npos) << hostLog();
  expectNoChromiumLeft();
}

// ---- The page's sound for the owner ---------------------------------------------------

// A named audio block made by hand, as an owner that does not use the library would.
class HandMadeAudioBlock {
 public:
  explicit HandMadeAudioBlock(const std::string& name) : name_(name) {
    section_ = plat::SharedSection::create(plat::utf8ToUtf16(name), 524416);
    view_ = section_.valid() ? static_cast<uint8_t*>(section_.map(524416)) : nullptr;
    if (view_ != nullptr) {
      std::memcpy(view_, "ZTA1", 4);
      view_[4] = 1;
    }
  }
  ~HandMadeAudioBlock() {
    section_.close();
    plat::removeSection(plat::utf8ToUtf16(name_));
  }
  bool valid() const { return view_ != nullptr; }
  std::vector<uint8_t> bytes() const { return {view_, view_ + 524416}; }

 private:
  std::string name_;
  plat::SharedSection section_;
  uint8_t* view_ = nullptr;
};

// The beeps of the beep video come to the owner as samples, one second of the video's
// own timeline apart, each the 66 ms of 1 kHz it was made with, and timed on the
// owner's clock.
TEST_F(E2ePlay, TheBeepsOfAVideoReachAnOwnerThatAskedForSound) {
  auto cfg = config();
  cfg.video_id = BEEP_VIDEO;
  cfg.audio = 1;
  start(cfg);
  ASSERT_TRUE(reachesState(TV_PLAYER_PLAYING, 30s)) << describe();
  ASSERT_TRUE(logHas("audio stream started: 48000 Hz, 2 channels", 15s)) << hostLog();

  BeepFinder finder;
  std::vector<float> samples(size_t{8192} * 2);
  tv_owner_audio_info info{};
  uint64_t lost = 0, frames = 0;
  int64_t worstLateUs = 0;
  const auto end = std::chrono::steady_clock::now() + 8s;
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_EQ(tv_owner_read_audio(owner_, samples.data(), 8192, &info), TV_OWNER_OK);
    lost += info.frames_lost;
    if (info.frames == 0) {
      std::this_thread::sleep_for(20ms);
      continue;
    }
    ASSERT_EQ(info.sample_rate, 48000u);
    // Sound read now was heard a moment ago, on the owner's own clock.
    worstLateUs = std::max(worstLateUs, tv_owner_clock_us() - info.time_us);
    frames += info.frames;
    finder.feed(samples.data(), info.frames, info.position, info.time_us, info.sample_rate);
  }
  EXPECT_EQ(info.host_writes, 1);
  EXPECT_EQ(lost, 0u) << "a reader 20 ms behind lost sound";
  EXPECT_GT(frames, 48000u * 6) << "less than 6 s of sound in 8 s of play";
  // The ring holds 1.37 s: nothing read can be older than that, and the clocks agree.
  EXPECT_LT(worstLateUs, 2'000'000) << "the presentation times are not on the owner's clock";
  EXPECT_GT(worstLateUs, -2'000'000) << "the presentation times are not on the owner's clock";

  // A beep cut by the end of the reading is left out.
  std::vector<Beep> beeps = finder.beeps;
  if (!beeps.empty() && beeps.back().frames == 0) beeps.pop_back();
  ASSERT_GE(beeps.size(), 4u) << "beeps heard: " << beeps.size();
  for (const Beep& b : beeps) {
    // 66 ms, 48 kHz: 3,168 frames and 132 crossings of 1 kHz; the codec softens the ends.
    EXPECT_NEAR(double(b.frames), 3168.0, 480.0) << "at frame " << b.position;
    EXPECT_NEAR(double(b.crossings), 132.0, 24.0) << "at frame " << b.position;
  }
  // The beeps are a second of the video apart on the video's own timeline. A machine
  // too busy to feed the sound in time lengthens a gap with silence (Chromium waits for
  // its sound); that silence is not the video's. After such a wait some of the video's
  // sound can be missing, never more than the silence played in its place and a few
  // milliseconds (seen: 6 ms missing for 4 ms of silence, 50 ms for 108 ms, at a load of
  // 13 to 20 on 2 cores). A gap that no silence interrupted is the video's second.
  std::vector<double> gapsMs, videoGapsMs;
  for (size_t i = 1; i < beeps.size(); ++i) {
    gapsMs.push_back(double(beeps[i].position - beeps[i - 1].position) * 1000.0 / 48000.0);
    videoGapsMs.push_back(double(beeps[i].videoAt - beeps[i - 1].videoAt) * 1000.0 / 48000.0);
    // The times move with the frames.
    EXPECT_NEAR(double(beeps[i].timeUs - beeps[i - 1].timeUs) / 1000.0, gapsMs.back(), 30.0);
  }
  const std::string gaps = "gaps in the video: " + ::testing::PrintToString(videoGapsMs) +
                           ", in the stream: " + ::testing::PrintToString(gapsMs);
  for (size_t i = 0; i < gapsMs.size(); ++i) {
    const double silenceMs = gapsMs[i] - videoGapsMs[i];
    EXPECT_LE(videoGapsMs[i], 1005.0) << gaps;
    EXPECT_GE(videoGapsMs[i], 1000.0 - silenceMs - 10.0) << gaps;
    if (silenceMs == 0) {
      EXPECT_NEAR(videoGapsMs[i], 1000.0, 5.0) << gaps;
    }
  }
  closeAndExpectCleanEnd();
  EXPECT_NE(hostLog().find("audio stream stopped"), std::string::npos) << hostLog();
}

// Without --audio the sound is the engine's business as before: an audio block that
// the owner made but did not name stays as it was, and the host says nothing of sound.
TEST_F(E2ePlay, WithoutSoundAskedForAnAudioBlockIsLeftUntouched) {
  HandMadeAudioBlock block("tv-e2e-play-audio-" + std::to_string(getpid()));
  ASSERT_TRUE(block.valid());
  const std::vector<uint8_t> before = block.bytes();
  auto cfg = config();
  cfg.video_id = BEEP_VIDEO;
  start(cfg);
  ASSERT_TRUE(reachesState(TV_PLAYER_PLAYING, 30s)) << describe();
  std::this_thread::sleep_for(3s);
  closeAndExpectCleanEnd();
  EXPECT_EQ(block.bytes(), before);
  EXPECT_EQ(hostLog().find("audio"), std::string::npos) << hostLog();
  float sample[2];
  EXPECT_EQ(tv_owner_read_audio(owner_, sample, 1, nullptr), TV_OWNER_NO_AUDIO);
}

// No sound server to be had: the owner hears of it through the host's log, and the
// picture goes on.
TEST_F(E2ePlay, WithoutPulseAudioTheSoundFailsAndTheFramesGoOn) {
  auto cfg = config();
  env_.push_back("TV_CEF_PULSEAUDIO=" + (dir_ / "no-pulseaudio-here").string());
  envPtrs_.clear();
  for (const auto& e : env_) envPtrs_.push_back(e.c_str());
  envPtrs_.push_back(nullptr);
  cfg.host_env = envPtrs_.data();
  cfg.video_id = BEEP_VIDEO;
  cfg.audio = 1;
  start(cfg);
  ASSERT_TRUE(reachesState(TV_PLAYER_PLAYING, 30s)) << describe();
  ASSERT_TRUE(
      logHas("audio stream error: no sound server: " + (dir_ / "no-pulseaudio-here").string() +
                 " is missing (Debian package pulseaudio)",
             5s))
      << hostLog();
  const uint32_t frames = tv_owner_frame_count(owner_);
  EXPECT_TRUE(waitFor(10s, [&] { return tv_owner_frame_count(owner_) > frames + 5; }))
      << describe();
  tv_owner_audio_info info{};
  ASSERT_EQ(tv_owner_read_audio(owner_, nullptr, 0, &info), TV_OWNER_OK);
  EXPECT_EQ(info.stream_errors, 1u);
  EXPECT_EQ(info.state, TV_AUDIO_FAILED);
  closeAndExpectCleanEnd();
}

// A host killed outright takes its sound server with it, and the server's folder goes
// too: nothing of the sound is left running or on disk.
TEST_F(E2ePlay, AKilledHostLeavesNoSoundServerBehind) {
  auto cfg = config();
  cfg.video_id = BEEP_VIDEO;
  cfg.audio = 1;
  start(cfg);
  ASSERT_TRUE(logHas("audio stream started", 30s)) << hostLog();
  const std::vector<pid_t> servers = pidsWhoseCommandLineHas("module-native-protocol-unix");
  std::vector<std::string> folders;
  for (pid_t pid : servers) {
    const std::string line = commandLineOf(pid);
    const size_t at = line.find("socket=" + (dir_ / "tmp").string());
    if (at == std::string::npos) continue;
    const std::string socket = line.substr(at + 7, line.find(' ', at) - at - 7);
    folders.push_back(fs::path(socket).parent_path().string());
  }
  ASSERT_EQ(folders.size(), 1u) << "this host's sound server is not running";
  ASSERT_TRUE(fs::exists(folders[0]));
  kill(static_cast<pid_t>(tv_owner_host_pid(owner_)), SIGKILL);
  int code = -1;
  ASSERT_EQ(tv_owner_wait_exit(owner_, 10000, &code), 1);
  EXPECT_TRUE(waitFor(10s, [&] { return !fs::exists(folders[0]); }))
      << folders[0] << " is still there";
  expectNoChromiumLeft();
}

}  // namespace
