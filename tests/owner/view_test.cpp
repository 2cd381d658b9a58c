// tv-owner view in a real window on an X server of the test's own, with the host on
// the scripted engine: what the window shows against what the block holds, what
// the keys write into the block, how each way of quitting ends the host, and what
// the window says when the host ends on its own.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "block/shared_frame_block.h"
#include "desktop_support.h"
#include "platform/platform.h"
#include "process_support.h"
#include "tv_owner.h"

namespace fs = std::filesystem;
namespace plat = tv::platform;
using namespace std::chrono_literals;
using ownertest::Desktop;
using ownertest::Process;
using ownertest::readFile;
using ownertest::Session;
using ownertest::waitFor;

namespace {

// The status line lies below the 960 x 540 frame at scale 1, one line of 24 pixels.
constexpr int STATUS_TOP = 540;
constexpr int STATUS_BAR_ONE_LINE = 24;
// Leaks that SDL leaves in a system library are not the viewer's (a sanitizer build).
const std::string LSAN_SETTINGS =
    "LSAN_OPTIONS=print_suppressions=0:suppressions=" TV_LSAN_SUPPRESSIONS;

// The block and mutex that the viewer made, opened as a second reader would.
class BlockReader {
 public:
  bool open(const std::string& mapping, const std::string& mutex) {
    section_ = plat::SharedSection::open(plat::utf8ToUtf16(mapping));
    if (!section_.valid()) return false;
    block_ = static_cast<tv::SharedFrameBlock*>(section_.map(tv::BLOCK_BYTES));
    mutex_ = plat::NamedMutex::openOrCreate(plat::utf8ToUtf16(mutex));
    return block_ != nullptr && mutex_.valid();
  }
  tv::SharedFrameBlock* block() const { return block_; }
  uint32_t read(uint32_t& field) const {
    return std::atomic_ref<uint32_t>(field).load(std::memory_order_acquire);
  }
  int32_t read(int32_t& field) const {
    return std::atomic_ref<int32_t>(field).load(std::memory_order_acquire);
  }
  std::string videoId() const { return std::string(block_->videoId, strnlen(block_->videoId, 32)); }
  std::vector<uint8_t> frame() {
    std::vector<uint8_t> pixels(tv::FRAME_BYTES);
    auto r = mutex_.lock(1000);
    if (r != plat::NamedMutex::LockResult::Acquired &&
        r != plat::NamedMutex::LockResult::Abandoned) {
      return {};
    }
    std::memcpy(pixels.data(), block_->pixels, pixels.size());
    mutex_.unlock();
    return pixels;
  }

 private:
  plat::SharedSection section_;
  plat::NamedMutex mutex_;
  tv::SharedFrameBlock* block_ = nullptr;
};

// Pixels of `a` and `b` (both B, G, R, A) that differ in colour, alpha left aside.
size_t differingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return SIZE_MAX;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); i += 4) {
    if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) ++n;
  }
  return n;
}

size_t pixelsBrighterThan(const std::vector<uint8_t>& bgra, int level) {
  size_t n = 0;
  for (size_t i = 0; i < bgra.size(); i += 4) {
    if (bgra[i] > level && bgra[i + 1] > level && bgra[i + 2] > level) ++n;
  }
  return n;
}

class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string problem;
    ASSERT_TRUE(desktop_.start(&problem)) << problem;
    std::u16string made =
        plat::makeUniquePrivateDirectory(plat::userTempDirectory() + u"tv-view-test-");
    ASSERT_FALSE(made.empty());
    dir_ = plat::utf16ToUtf8(made);
    fs::copy_file(TV_HOST_EXECUTABLE, dir_ / "tv-host");
    fs::copy_file(TV_OWNER_EXECUTABLE, dir_ / "tv-owner");
    fs::copy_file(TV_SCRIPTED_ENGINE, dir_ / "libcef.so");
    const std::string tag = std::to_string(plat::currentProcessId());
    mapping_ = "tv-view-test-" + tag;
    mutex_ = "tv-view-test-mutex-" + tag;
  }

  void TearDown() override {
    viewer_.reset();
    plat::removeSection(plat::utf8ToUtf16(mapping_));
    plat::removeMutex(plat::utf8ToUtf16(mutex_));
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir_, ec);
  }

  // Starts the viewer on a scenario; returns its window, or 0.
  Window startViewer(const std::string& scenario, std::vector<std::string> extraArgs = {},
                     Session session = Session::Same) {
    std::ofstream(dir_ / "scenario.txt") << "observe_block \"" << mapping_ << "\"\n" << scenario;
    std::vector<std::string> args = {
        (dir_ / "tv-owner").string(), "view", "--mapping", mapping_, "--mutex", mutex_};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    viewer_ = std::make_unique<Process>();
    std::vector<std::string> env = {"DISPLAY=" + desktop_.display(), LSAN_SETTINGS,
                                    "TV_SCRIPTED_SCENARIO=" + (dir_ / "scenario.txt").string(),
                                    "TV_SCRIPTED_JOURNAL=" + (dir_ / "journal.txt").string()};
    env.insert(env.end(), extraEnv_.begin(), extraEnv_.end());
    EXPECT_TRUE(viewer_->start(args, env, dir_.string(), (dir_ / "viewer.txt").string(), session));
    return desktop_.findWindow("tv-owner view", 15000);
  }

  std::string output() const { return readFile(dir_ / "viewer.txt"); }
  std::string journal() const { return readFile(dir_ / "journal.txt"); }

  bool outputHas(const std::string& text, std::chrono::milliseconds limit = 10s) {
    return waitFor(limit, [&] { return output().find(text) != std::string::npos; });
  }

  // Opens the viewer's block once the viewer started the host: the window appears
  // before the owner makes the names, and a reader that came first would make the
  // mutex itself and so keep the owner from making it.
  bool openReader(BlockReader& reader) {
    return outputHas("(pid ", 20s) && waitFor(5s, [&] { return reader.open(mapping_, mutex_); });
  }

  // The host's pid from the viewer's first line.
  uint32_t hostPid() {
    const std::string text = output();
    const size_t at = text.find("(pid ");
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(text.substr(at + 5)));
  }

  // Everything an orderly end leaves: tv-owner's 0, the host's close and shutdown in
  // the journal, no host process, no names.
  void expectOrderlyEnd(uint32_t host) {
    EXPECT_EQ(viewer_->wait(20000), 0) << output();
    EXPECT_NE(output().find("the host closed in order (exit code 0, Success)"), std::string::npos)
        << output();
    EXPECT_NE(journal().find("host.close_browser"), std::string::npos) << journal();
    EXPECT_NE(journal().find("cef_shutdown"), std::string::npos) << journal();
    EXPECT_FALSE(plat::ProcessWatch::open(host).valid()) << "the host still runs";
    EXPECT_FALSE(plat::SharedSection::open(plat::utf8ToUtf16(mapping_)).valid());
    EXPECT_FALSE(plat::removeMutex(plat::utf8ToUtf16(mutex_))) << "the mutex name was left";
  }

  Desktop desktop_;
  fs::path dir_;
  std::string mapping_, mutex_;
  std::vector<std::string> extraEnv_;  // more of the viewer's environment
  std::unique_ptr<Process> viewer_;
};

// "starting…" until the first frame, then the block's frame at 1:1 above the status
// line, with the window's title naming the video and state.
TEST_F(ViewTest, ShowsStartingThenTheBlocksFrame) {
  // Paints begin about two seconds in (a pass is 5 ms) and change five times a second.
  Window window = startViewer(
      "on load_url after 3 load_end main 200\n"
      "on load_url after 5 console \"ZARVTV_PLAYING\"\n"
      "at 400+/40 paint view 960 540 fill pass\n"
      "close after 2\n",
      {"--video", "dQw4w9WgXcQ"});
  ASSERT_NE(window, 0u) << output();
  int width = 0, height = 0;
  ASSERT_TRUE(desktop_.size(window, &width, &height));
  EXPECT_EQ(width, 960);
  EXPECT_GT(height, 540);

  BlockReader reader;
  ASSERT_TRUE(openReader(reader)) << output();
  ASSERT_EQ(reader.read(reader.block()->frameCount), 0u) << "the first paint came too early";
  std::vector<uint8_t> early = desktop_.capture(window, 0, 0, 960, 540);
  // Light text on black in the middle of the frame's place: "starting…".
  const size_t lit = pixelsBrighterThan(early, 200);
  EXPECT_GT(lit, 200u);
  EXPECT_LT(lit, 20000u);

  // Passes slow down on a loaded machine or in a sanitizer build; give them time.
  ASSERT_TRUE(waitFor(30s, [&] { return reader.read(reader.block()->frameCount) >= 3; }));
  bool matched = false;
  for (int attempt = 0; attempt < 10 && !matched; ++attempt) {
    const std::vector<uint8_t> before = reader.frame();
    std::this_thread::sleep_for(60ms);
    const std::vector<uint8_t> shown = desktop_.capture(window, 0, 0, 960, 540);
    const std::vector<uint8_t> after = reader.frame();
    matched = differingPixels(shown, before) == 0 || differingPixels(shown, after) == 0;
  }
  EXPECT_TRUE(matched) << "the window never showed the block's frame";
  // The status line is not the frame.
  const std::vector<uint8_t> bar = desktop_.capture(window, 0, STATUS_TOP, 960, height - 540);
  EXPECT_GT(pixelsBrighterThan(bar, 200), 100u) << "no text in the status line";
  EXPECT_TRUE(waitFor(5s, [&] {
    return desktop_.title(window) == "tv-owner view: dQw4w9WgXcQ (Playing)";
  })) << desktop_.title(window);

  const uint32_t host = hostPid();
  desktop_.press(window, XK_q);
  expectOrderlyEnd(host);
}

// Every key writes what it should into the block, and nothing else.
TEST_F(ViewTest, KeysChangeTheBlocksFields) {
  std::ofstream(dir_ / "list.txt") << "# two videos and a bad line\n"
                                   << "secondVideo 42\n"
                                   << "not-an-id\n"
                                   << "thirdVideo1\n";
  Window window = startViewer(
      "on load_url after 3 load_end main 200\n"
      "at 2+/20 paint view 960 540 fill pass\n"
      "close after 2\n",
      {"--video", "firstVideo1", "--volume", "50", "--playlist", "list.txt"});
  ASSERT_NE(window, 0u) << output();
  EXPECT_TRUE(outputHas("line 3: \"not-an-id\" is not a video id")) << output();
  BlockReader reader;
  ASSERT_TRUE(openReader(reader)) << output();
  tv::SharedFrameBlock* b = reader.block();
  ASSERT_TRUE(waitFor(10s, [&] { return reader.read(b->frameCount) > 0; })) << output();
  const uint32_t seq0 = reader.read(b->requestSeq);
  EXPECT_EQ(reader.videoId(), "firstVideo1");
  EXPECT_EQ(reader.read(b->volume), 50);

  struct Step {
    const char* what;
    std::function<void()> keys;
    std::function<bool()> done;
  } steps[] = {
      {"M mutes", [&] { desktop_.press(window, XK_m); },
       [&] { return reader.read(b->muted) == 1; }},
      {"M again unmutes", [&] { desktop_.press(window, XK_m); },
       [&] { return reader.read(b->muted) == 0; }},
      {"+ raises by 5", [&] { desktop_.press(window, XK_plus, false, true); },
       [&] { return reader.read(b->volume) == 55; }},
      {"- twice lowers by 10",
       [&] {
         desktop_.press(window, XK_minus);
         desktop_.press(window, XK_minus);
       },
       [&] { return reader.read(b->volume) == 45; }},
      {"L asks again in Romanian", [&] { desktop_.press(window, XK_l); },
       [&] {
         return reader.read(b->languageFlag) == 1 && reader.read(b->requestSeq) == seq0 + 1 &&
                reader.videoId() == "firstVideo1";
       }},
      {"N goes to the next entry with its start", [&] { desktop_.press(window, XK_n); },
       [&] {
         return reader.read(b->requestSeq) == seq0 + 2 && reader.videoId() == "secondVideo" &&
                reader.read(b->startSeconds) == 42 && reader.read(b->languageFlag) == 1;
       }},
      {"N skips the bad line", [&] { desktop_.press(window, XK_n); },
       [&] { return reader.read(b->requestSeq) == seq0 + 3 && reader.videoId() == "thirdVideo1"; }},
      {"P goes back", [&] { desktop_.press(window, XK_p); },
       [&] { return reader.read(b->requestSeq) == seq0 + 4 && reader.videoId() == "secondVideo"; }},
      {"I, an id and Enter ask for it",
       [&] {
         desktop_.press(window, XK_i);
         desktop_.type(window, "typed_Id-42");
         desktop_.press(window, XK_Return);
       },
       [&] {
         return reader.read(b->requestSeq) == seq0 + 5 && reader.videoId() == "typed_Id-42" &&
                reader.read(b->startSeconds) == 0;
       }},
      {"Ctrl-V asks for the id on the clipboard",
       [&] {
         desktop_.setClipboard("  pastedId012\n");
         desktop_.press(window, XK_v, true);
       },
       [&] { return reader.read(b->requestSeq) == seq0 + 6 && reader.videoId() == "pastedId012"; }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.keys();
    EXPECT_TRUE(waitFor(10s, step.done)) << output();
  }

  // An id that is not valid changes nothing and says so.
  const uint32_t seq = reader.read(b->requestSeq);
  desktop_.press(window, XK_i);
  desktop_.type(window, "short");
  desktop_.press(window, XK_Return);
  EXPECT_TRUE(outputHas("\"short\" is not a video id")) << output();
  EXPECT_EQ(reader.read(b->requestSeq), seq);
  EXPECT_EQ(reader.videoId(), "pastedId012");

  // S saves the frame the block holds as a PNG named with the time.
  desktop_.press(window, XK_s);
  ASSERT_TRUE(outputHas("saved frame ")) << output();
  bool png = false;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    png |= name.starts_with("tv-owner-") && name.ends_with(".png") && fs::file_size(entry) > 1000;
  }
  EXPECT_TRUE(png) << "no screenshot file in " << dir_;

  const uint32_t host = hostPid();
  desktop_.press(window, XK_Escape);
  expectOrderlyEnd(host);
}

// Each way a person quits ends the host in order, with exit status 0 for all.
TEST_F(ViewTest, EveryQuitClosesTheHostInOrder) {
  struct Quit {
    const char* what;
    Session session;
    std::function<void(Window, pid_t)> act;
  } quits[] = {
      {"Esc", Session::Same, [&](Window w, pid_t) { desktop_.press(w, XK_Escape); }},
      {"closing the window", Session::Same, [&](Window w, pid_t) { desktop_.askToClose(w); }},
      {"Ctrl-C to its process group", Session::Own,
       [&](Window, pid_t viewer) { kill(-viewer, SIGINT); }},
      {"SIGTERM", Session::Own, [&](Window, pid_t viewer) { kill(viewer, SIGTERM); }},
  };
  for (const Quit& quit : quits) {
    SCOPED_TRACE(quit.what);
    Window window = startViewer(
        "on load_url after 3 load_end main 200\n"
        "at 2+/20 paint view 960 540 fill pass\n"
        "close after 2\n",
        {"--video", "dQw4w9WgXcQ"}, quit.session);
    ASSERT_NE(window, 0u) << output();
    ASSERT_TRUE(outputHas("(pid ")) << output();
    const uint32_t host = hostPid();
    ASSERT_TRUE(waitFor(10s, [&] { return journal().find("on_paint") != std::string::npos; }));
    quit.act(window, viewer_->pid());
    expectOrderlyEnd(host);
    fs::remove(dir_ / "journal.txt");
  }
}

// A host that ends by itself leaves the window up, saying how it ended, and the
// viewer passes the host's code on when the person closes it.
TEST_F(ViewTest, AHostThatEndsOnItsOwnIsReportedInTheWindow) {
  Window window = startViewer("initialize 0\n", {"--video", "dQw4w9WgXcQ"});
  ASSERT_NE(window, 0u) << output();
  EXPECT_TRUE(outputHas(
      "the host ended on its own with exit code 27 (EngineInitFailed): The browser engine"))
      << output();
  EXPECT_TRUE(waitFor(5s, [&] { return desktop_.title(window).ends_with("(host ended)"); }))
      << desktop_.title(window);
  std::this_thread::sleep_for(200ms);
  // Reddish text for the exit code over the frame's place.
  const std::vector<uint8_t> shown = desktop_.capture(window, 0, 0, 960, 540);
  size_t reddish = 0;
  for (size_t i = 0; i < shown.size(); i += 4) {
    if (shown[i + 2] > 200 && shown[i + 1] < 160 && shown[i] < 160) ++reddish;
  }
  EXPECT_GT(reddish, 200u);
  EXPECT_EQ(viewer_->wait(1000), -1) << "the window vanished with the host";
  desktop_.press(window, XK_Escape);
  EXPECT_EQ(viewer_->wait(10000), TV_HOST_ENGINE_INIT_FAILED) << output();
}

// Failed shows with the reason the page gave.
TEST_F(ViewTest, FailedShowsThePagesReason) {
  Window window = startViewer(
      "on load_url after 3 load_end main 200\n"
      "on load_url after 6 console \"ZARVTV_ERROR:unknown video id noSuchVideo\"\n"
      "at 2+/20 paint view 960 540 fill pass\n"
      "close after 2\n",
      {"--video", "noSuchVideo"});
  ASSERT_NE(window, 0u) << output();
  EXPECT_TRUE(outputHas("state Failed (unknown video id noSuchVideo)")) << output();
  EXPECT_TRUE(waitFor(5s, [&] { return desktop_.title(window).ends_with("(Failed)"); }));
  int width = 0, height = 0;
  ASSERT_TRUE(desktop_.size(window, &width, &height));
  std::this_thread::sleep_for(200ms);
  const std::vector<uint8_t> bar = desktop_.capture(window, 0, STATUS_TOP, width, height - 540);
  size_t reddish = 0;
  for (size_t i = 0; i < bar.size(); i += 4) {
    if (bar[i + 2] > 200 && bar[i + 1] < 160 && bar[i] < 160) ++reddish;
  }
  EXPECT_GT(reddish, 300u) << "the status line does not show the failure";
  const uint32_t host = hostPid();
  desktop_.press(window, XK_q);
  expectOrderlyEnd(host);
}

// With --sound the viewer takes the page's sound and plays it itself: here into SDL's
// disk output, a file of what the device would have played, which holds the
// scripted samples in order.
TEST_F(ViewTest, SoundAskedForIsPlayedByTheViewer) {
  const fs::path played = dir_ / "played.raw";
  extraEnv_ = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + played.string()};
  // Two packets (43 ms of sound) every 100 ms for about 1.5 s, from 1 s in.
  Window window = startViewer(
      "on load_url after 3 load_end main 200\n"
      "at 2+/20 paint view 960 540 fill pass\n"
      "at 150 audio_start\n"
      "at 160-460/20 audio_packets 2\n"
      "at 470 audio_stop\n"
      "close after 2\n",
      {"--video", "dQw4w9WgXcQ", "--sound"});
  ASSERT_NE(window, 0u) << output();
  ASSERT_TRUE(outputHas("sound through SDL disk")) << output();
  ASSERT_TRUE(waitFor(30s, [&] {
    return journal().find("\non_audio_stream_stopped ") != std::string::npos;
  })) << journal();
  // What was queued last is played within the output's latency; a moment more for it.
  std::this_thread::sleep_for(500ms);
  const uint32_t host = hostPid();
  desktop_.press(window, XK_q);
  expectOrderlyEnd(host);
  EXPECT_NE(journal().find("get_audio_handler"), std::string::npos) << "the client has no handler";

  const std::string bytes = readFile(played);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  // The scripted engine sends its sound faster than it plays (two packets at a time),
  // so the output runs dry between them and plays silence there; what is not silence
  // is the 32 packets of 1,024 frames, each frame (f mod 4096 + 1) / 8192 on the left
  // and its negative on the right, in the order the engine sent them.
  std::vector<std::pair<float, float>> sound;
  for (size_t i = 0; i + 1 < samples.size(); i += 2) {
    if (samples[i] != 0.0f || samples[i + 1] != 0.0f)
      sound.emplace_back(samples[i], samples[i + 1]);
  }
  ASSERT_EQ(sound.size(), 32u * 1024) << "not all sound sent was played";
  size_t wrong = 0;
  for (size_t f = 0; f < sound.size(); ++f) {
    const float left = static_cast<float>(f % 4096 + 1) / 8192.0f;
    if (sound[f].first != left || sound[f].second != -left) ++wrong;
  }
  EXPECT_EQ(wrong, 0u) << "frames played out of order or changed";
}

// Without a display that answers, view refuses with one sentence and its exit status
// before it starts anything, instead of playing in a window nobody sees.
TEST_F(ViewTest, WithoutADisplayItRefusesBeforeStartingAnything) {
  std::ofstream(dir_ / "scenario.txt") << "close after 2\n";
  Process viewer;
  ASSERT_TRUE(viewer.start({(dir_ / "tv-owner").string(), "view", "--video", "dQw4w9WgXcQ"},
                           {"DISPLAY=", "WAYLAND_DISPLAY=", LSAN_SETTINGS,
                            "TV_SCRIPTED_SCENARIO=" + (dir_ / "scenario.txt").string(),
                            "TV_SCRIPTED_JOURNAL=" + (dir_ / "journal.txt").string()},
                           dir_.string(), (dir_ / "viewer.txt").string(), Session::Same));
  EXPECT_EQ(viewer.wait(30000), 3) << output();
  EXPECT_NE(output().find("tv-owner: there is no display to show the window on"), std::string::npos)
      << output();
  EXPECT_NE(output().find("tv-owner play --snapshot FILE.png plays without one."),
            std::string::npos)
      << output();
  EXPECT_FALSE(fs::exists(dir_ / "journal.txt")) << "the host was started";
}

// L asks for the page in the other language from about where the video is: its start
// second and the time it has played since the page reported playing.
TEST_F(ViewTest, LTakesUpAboutWhereTheVideoIs) {
  Window window = startViewer(
      "on load_url after 3 load_end main 200\n"
      "on load_url #1 after 6 console \"ZARVTV_PLAYING\"\n"
      "at 2+/20 paint view 960 540 fill pass\n"
      "close after 2\n",
      {"--video", "firstVideo1", "--start", "40"});
  ASSERT_NE(window, 0u) << output();
  ASSERT_TRUE(outputHas("tv-owner: state Playing")) << output();
  // The viewer saw Playing by now; 2.5 s later the video has played at least 2 s.
  const uint32_t seen = plat::tickCount();
  std::this_thread::sleep_for(2500ms);
  desktop_.press(window, XK_l);
  ASSERT_TRUE(waitFor(10s, [&] {
    return journal().find("frame.load_url frame=main call=2") != std::string::npos;
  })) << output();
  // The journal's clock is the monotonic one, as the tick count is.
  const std::string j = journal();
  auto timeOf = [&](size_t at) {
    const size_t t = j.find(" t=", at);
    return std::stod(j.substr(t + 3, j.find('\n', t) - t - 3));
  };
  const size_t playing = j.find("on_console_message text=\"ZARVTV_PLAYING\"");
  const size_t second = j.find("frame.load_url frame=main call=2");
  ASSERT_NE(playing, std::string::npos) << j;
  ASSERT_NE(second, std::string::npos) << j;
  const size_t start = j.find("start=", second);
  ASSERT_NE(start, std::string::npos) << j;
  const int asked = std::stoi(j.substr(start + 6));
  EXPECT_NE(j.find("&lang=ro", second), std::string::npos) << j;
  EXPECT_GE(asked, 42) << "asked from second " << asked;
  // Never ahead of the time since the page reported playing.
  EXPECT_LE(asked - 40, static_cast<int>((timeOf(second) - timeOf(playing)) / 1000)) << j;
  EXPECT_GE(plat::tickCount() - seen, 2500u);
  const uint32_t host = hostPid();
  desktop_.press(window, XK_q);
  expectOrderlyEnd(host);
}

// The end of the video shows in the status line and the title; the state stays Playing.
TEST_F(ViewTest, TheEndOfTheVideoShows) {
  Window window = startViewer(
      "on load_url after 3 load_end main 200\n"
      "on load_url after 6 console \"ZARVTV_PLAYING\"\n"
      "on load_url after 30 console \"ZARVTV_ENDED\"\n"
      "at 2+/20 paint view 960 540 fill pass\n"
      "close after 2\n",
      {"--video", "firstVideo1"});
  ASSERT_NE(window, 0u) << output();
  EXPECT_TRUE(outputHas("tv-owner: state Playing, the video has played to its end")) << output();
  EXPECT_TRUE(waitFor(5s, [&] { return desktop_.title(window).ends_with("(Playing, ended)"); }))
      << desktop_.title(window);
  EXPECT_EQ(viewer_->wait(1000), -1) << "view ended with the video";
  const uint32_t host = hostPid();
  desktop_.press(window, XK_q);
  expectOrderlyEnd(host);
}

// A page that did not load says why over the frame's place, with what to try.
TEST_F(ViewTest, AFailedLoadShowsWhyAndWhatToTry) {
  Window window = startViewer(
      "on load_url after 3 load_error main -102 \"ERR_CONNECTION_REFUSED\" "
      "\"https://localhost:8443/p\"\n"
      "close after 2\n",
      {"--video", "firstVideo1"});
  ASSERT_NE(window, 0u) << output();
  EXPECT_TRUE(outputHas("tv-owner: hint: nothing accepted a connection at localhost:8443"))
      << output();
  EXPECT_TRUE(waitFor(5s, [&] { return desktop_.title(window).ends_with("(Failed)"); }));
  std::this_thread::sleep_for(200ms);
  const std::vector<uint8_t> shown = desktop_.capture(window, 0, 0, 960, 540);
  size_t reddish = 0, light = 0;
  for (size_t i = 0; i < shown.size(); i += 4) {
    if (shown[i + 2] > 200 && shown[i + 1] < 160 && shown[i] < 160) ++reddish;
    if (shown[i] > 200 && shown[i + 1] > 200 && shown[i + 2] > 200) ++light;
  }
  EXPECT_GT(reddish, 200u) << "no reason over the frame's place";
  EXPECT_GT(light, 200u) << "no hint over the frame's place";
  const uint32_t host = hostPid();
  desktop_.press(window, XK_q);
  expectOrderlyEnd(host);
}

// A status line longer than the window is wide wraps: the bar grows upwards and no
// word is cut off.
TEST_F(ViewTest, ALongStatusLineWrapsInsteadOfBeingCutOff) {
  const std::string detail(60, 'x');
  Window window = startViewer(
      "on load_url after 3 load_end main 200\n"
      "on load_url after 40 console \"ZARVTV_ERROR:" +
          detail + " " + detail + " " + detail +
          "\"\n"
          "at 2+/4 paint view 960 540 fill 0xFF204060\n"
          "close after 2\n",
      {"--video", "firstVideo1"});
  ASSERT_NE(window, 0u) << output();
  int width = 0, height = 0;
  ASSERT_TRUE(desktop_.size(window, &width, &height));
  // A few pixels at the right edge, just above the bar of one line.
  auto aboveTheBar = [&] {
    return desktop_.capture(window, width - 6, height - STATUS_BAR_ONE_LINE - 4, 4, 1);
  };
  ASSERT_TRUE(waitFor(10s, [&] { return aboveTheBar()[0] == 0x60; })) << "no frame there first";
  ASSERT_TRUE(outputHas("state Failed")) << output();
  EXPECT_TRUE(waitFor(5s, [&] {
    const std::vector<uint8_t> row = aboveTheBar();
    return row[0] == 36 && row[1] == 32 && row[2] == 32;
  })) << "the status bar did not grow";
  const uint32_t host = hostPid();
  desktop_.press(window, XK_q);
  expectOrderlyEnd(host);
}

}  // namespace
