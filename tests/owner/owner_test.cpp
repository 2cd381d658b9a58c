// The owner library and tv-owner against the real host running the scripted engine:
// what the owner writes reaches the host, frames come back, failures are named, and
// nothing the owner created is left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "block/shared_frame_block.h"
#include "owner_fixture.h"
#include "png_reader.h"

namespace owner_test {
namespace {

TEST(OwnerNames, VideoIdRule) {
  struct Case {
    const char* id;
    int valid;
  } cases[] = {{"dQw4w9WgXcQ", 1},
               {"-----______", 1},
               {"abcdefghij", 0},
               {"abcdefghijkl", 0},
               {"abc.efghijk", 0},
               {"abc efghijk", 0},
               {"abc\xc3\xa9"
                "fghij",
                0},
               {"", 0},
               {nullptr, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(tv_owner_is_valid_video_id(c.id), c.valid) << (c.id ? c.id : "null");
}

TEST(OwnerNames, ExitCodesAndStatesHaveTheirNames) {
  const char* names[] = {"EngineLoadFailed",       "EngineEntryMissing", "NamesMissing",
                         "MappingOpenFailed",      "ViewMapFailed",      "BlockInvalid",
                         "MutexOrOwnerOpenFailed", "EngineInitFailed",   "BrowserCreateFailed"};
  for (int code = 20; code <= 28; ++code) {
    EXPECT_STREQ(tv_owner_exit_code_name(code), names[code - 20]);
    EXPECT_GT(std::strlen(tv_owner_exit_code_text(code)), 20u);
  }
  EXPECT_STREQ(tv_owner_exit_code_name(0), "Success");
  EXPECT_STREQ(tv_owner_exit_code_name(29), "unknown");
  const char* states[] = {"Idle", "Navigating", "Loaded", "Failed", "Playing"};
  for (int s = 0; s <= 4; ++s) EXPECT_STREQ(tv_owner_state_name(s), states[s]);
  EXPECT_STREQ(tv_owner_state_name(5), "unknown");
}

// Bad input is refused before anything is created or started.
TEST_F(OwnerTest, BadInputIsRefusedBeforeAnythingStarts) {
  const std::string longName(1000, 'n');
  const char* badEnv[] = {"NOEQUALS", nullptr};
  struct Case {
    const char* what;
    void (*apply)(tv_owner_config&, const std::string&, const char* const*);
    const char* expected;
  } cases[] = {
      {"empty host path",
       [](tv_owner_config& c, const std::string&, const char* const*) { c.host_path = ""; },
       "host path is empty"},
      {"short id",
       [](tv_owner_config& c, const std::string&, const char* const*) { c.video_id = "abc"; },
       "is not valid"},
      {"id with a dot",
       [](tv_owner_config& c, const std::string&, const char* const*) {
         c.video_id = "abc.efghijk";
       },
       "is not valid"},
      {"very long name",
       [](tv_owner_config& c, const std::string& n, const char* const*) {
         c.mapping_name = n.c_str();
       },
       "is longer than"},
      {"empty name",
       [](tv_owner_config& c, const std::string&, const char* const*) { c.mutex_name = ""; },
       "is empty"},
      {"not UTF-8",
       [](tv_owner_config& c, const std::string&, const char* const*) { c.mapping_name = "a\xff"; },
       "UTF-8"},
      {"same names",
       [](tv_owner_config& c, const std::string&, const char* const*) {
         c.mutex_name = c.mapping_name;
       },
       "two different names"},
      {"bad env",
       [](tv_owner_config& c, const std::string&, const char* const* e) { c.host_env = e; },
       "NAME=value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tv_owner_config cfg = config("");
    c.apply(cfg, longName, badEnv);
    char err[512] = "untouched";
    tv_owner_t* owner = tv_owner_create(&cfg, err, sizeof err);
    EXPECT_EQ(owner, nullptr);
    tv_owner_destroy(owner);
    EXPECT_NE(std::string(err).find(c.expected), std::string::npos) << err;
    EXPECT_FALSE(sectionExists(mapping_));
    EXPECT_FALSE(fs::exists(dir_ / "journal.txt")) << "the host was started";
  }
}

TEST_F(OwnerTest, ANameInUseIsRefusedAndLeftAlone) {
  auto other = plat::SharedSection::create(plat::utf8ToUtf16(mapping_), 4096);
  ASSERT_TRUE(other.valid());
  tv_owner_config cfg = config("");
  char err[512];
  EXPECT_EQ(tv_owner_create(&cfg, err, sizeof err), nullptr);
  EXPECT_NE(std::string(err).find("already exists"), std::string::npos) << err;
  EXPECT_TRUE(sectionExists(mapping_)) << "the other owner's section was removed";
}

TEST_F(OwnerTest, AHostThatCannotStartLeavesNothingBehind) {
  tv_owner_config cfg = config("");
  const std::string missing = (dir_ / "no-such-host").string();
  cfg.host_path = missing.c_str();
  char err[512];
  EXPECT_EQ(tv_owner_create(&cfg, err, sizeof err), nullptr);
  EXPECT_NE(std::string(err).find("could not be started"), std::string::npos) << err;
  EXPECT_FALSE(sectionExists(mapping_));
  EXPECT_FALSE(plat::removeMutex(plat::utf8ToUtf16(mutex_))) << "the mutex name was left behind";
}

TEST_F(OwnerTest, VolumeOutOfRangeIsClampedWithAWarning) {
  Warnings warnings;
  tv_owner_config cfg = config("close after 1\n");
  cfg.volume = 250;
  cfg.warn = Warnings::collect;
  cfg.warn_context = &warnings;
  char err[512];
  owner_ = tv_owner_create(&cfg, err, sizeof err);
  ASSERT_NE(owner_, nullptr) << err;
  ASSERT_EQ(warnings.messages.size(), 1u);
  EXPECT_NE(warnings.messages[0].find("250"), std::string::npos);
  EXPECT_EQ(tv_owner_set_volume(owner_, -4), TV_OWNER_CLAMPED);
  EXPECT_EQ(tv_owner_set_volume(owner_, 0), TV_OWNER_OK);
  EXPECT_EQ(tv_owner_set_volume(owner_, 100), TV_OWNER_OK);
  EXPECT_EQ(tv_owner_set_volume(owner_, 101), TV_OWNER_CLAMPED);
}

// The whole road through the real host: the first video, frames, the page's status,
// a second request, the volume, and an orderly close that leaves no names behind.
TEST_F(OwnerTest, RequestsReachTheHostAndFramesComeBack) {
  tv_owner_config cfg = config(
      "on load_url after 3 load_end main 200\n"
      "on load_url after 5 console \"ZARVTV_PLAYING\"\n"
      "at 2+/4 paint view 960 540 fill pass\n"
      "close after 2\n");
  cfg.video_id = "firstVideo1";
  cfg.start_seconds = 3;
  cfg.volume = 40;
  char err[512];
  owner_ = tv_owner_create(&cfg, err, sizeof err);
  ASSERT_NE(owner_, nullptr) << err;
  EXPECT_STREQ(tv_owner_mapping_name(owner_), mapping_.c_str());
  EXPECT_NE(tv_owner_host_pid(owner_), 0u);

  std::vector<uint8_t> frame(TV_OWNER_FRAME_BYTES), second(TV_OWNER_FRAME_BYTES);
  uint32_t count = 0, count2 = 0;
  ASSERT_EQ(tv_owner_wait_frame(owner_, 0, 10000, frame.data(), frame.size(), &count), TV_OWNER_OK);
  EXPECT_GE(count, 1u);
  ASSERT_EQ(tv_owner_wait_frame(owner_, count, 10000, second.data(), second.size(), &count2),
            TV_OWNER_OK);
  EXPECT_NE(count2, count);
  // "fill pass" paints 0xFF000000 | pass: alpha 255 and a pass number that moved on.
  EXPECT_EQ(frame[3], 0xFF);
  EXPECT_NE(std::memcmp(frame.data(), second.data(), 4), 0);
  EXPECT_EQ(std::memcmp(frame.data(), frame.data() + TV_OWNER_FRAME_BYTES - 4, 4), 0);
  EXPECT_EQ(tv_owner_wait_frame(owner_, count2, 10000, frame.data(), 100, &count),
            TV_OWNER_INVALID_ARGUMENT);

  ASSERT_TRUE(waitFor(10000, [&] { return tv_owner_player_state(owner_) == TV_PLAYER_PLAYING; }))
      << journal();
  EXPECT_NE(
      journal().find("url=\"https://localhost:8443/patcher/zarv-compact-v1/zarv-tv-player.html"
                     "?video=firstVideo1&start=3&lang=en\""),
      std::string::npos)
      << journal();

  EXPECT_EQ(tv_owner_request_video(owner_, "bad", 0, 0), TV_OWNER_INVALID_VIDEO_ID);
  ASSERT_EQ(tv_owner_request_video(owner_, "secondVideo", 4294967295u, 1), TV_OWNER_OK);
  EXPECT_TRUE(waitFor(10000, [&] {
    return journal().find(
               "call=2 url=\"https://localhost:8443/patcher/zarv-compact-v1/zarv-tv-player.html"
               "?video=secondVideo&start=4294967295&lang=ro\"") != std::string::npos;
  })) << journal();
  EXPECT_NE(journal().find("window.zarvVolume=40;"), std::string::npos) << journal();

  tv_owner_set_muted(owner_, 1);
  EXPECT_TRUE(
      waitFor(5000, [&] { return journal().find("window.zarvVolume=0;") != std::string::npos; }));

  tv_owner_request_close(owner_);
  int code = -1;
  ASSERT_EQ(tv_owner_wait_exit(owner_, 10000, &code), 1);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(tv_owner_wait_frame(owner_, tv_owner_frame_count(owner_), 1000, frame.data(),
                                frame.size(), &count),
            TV_OWNER_HOST_ENDED);
  tv_owner_destroy(owner_);
  owner_ = nullptr;
  EXPECT_FALSE(sectionExists(mapping_));
  EXPECT_FALSE(plat::removeMutex(plat::utf8ToUtf16(mutex_)));
}

// The host wakes whoever sleeps on frameCount, in any process: a sleep of two minutes
// that the counter's change alone would not end (on Linux the kernel looks at the
// counter only as the sleep begins; on Windows only the event ends it) ends with each
// frame. Were the wake-up missing, this test would run into its time limit.
TEST_F(OwnerTest, TheHostWakesWhoeverSleepsOnTheFrameCount) {
  tv_owner_config cfg = config("at 2+/20 paint view 960 540 fill pass\n");
  char err[512];
  owner_ = tv_owner_create(&cfg, err, sizeof err);
  ASSERT_NE(owner_, nullptr) << err;
  plat::SharedSection section = plat::SharedSection::open(plat::utf8ToUtf16(mapping_));
  auto* block = static_cast<tv::SharedFrameBlock*>(section.map(tv::BLOCK_BYTES));
  ASSERT_NE(block, nullptr);
  plat::FrameWake wake = plat::FrameWake::open(plat::utf8ToUtf16(mapping_), &block->frameCount);
  ASSERT_TRUE(wake.valid());
  auto frameCount = [&] { return std::atomic_ref<uint32_t>(block->frameCount).load(); };
  const uint32_t first = frameCount();
  uint32_t seen = first;
  while (seen - first < 5) {
    EXPECT_EQ(wake.sleepWhile(seen, 120'000), plat::FrameWake::SleepResult::Woken) << journal();
    seen = frameCount();
  }
}

// A thread that only watches for frames sleeps until the count moves, and comes back
// with its time when it does not (the host's end is for the owner's thread to ask).
TEST_F(OwnerTest, AWatcherSleepsUntilTheFrameCountMoves) {
  tv_owner_config cfg = config("at 2 paint view 960 540 fill pass\nclose after 1\n");
  char err[512];
  owner_ = tv_owner_create(&cfg, err, sizeof err);
  ASSERT_NE(owner_, nullptr) << err;
  uint32_t count = 0;
  ASSERT_EQ(tv_owner_wait_frame_count(owner_, 0, 10000, &count), TV_OWNER_OK) << journal();
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(tv_owner_wait_frame_count(owner_, count, 50, &count), TV_OWNER_TIMEOUT);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(tv_owner_wait_frame_count(owner_, 0, 0, nullptr), TV_OWNER_OK);
  EXPECT_EQ(tv_owner_wait_frame_count(nullptr, 0, 0, &count), TV_OWNER_INVALID_ARGUMENT);
}

TEST_F(OwnerTest, AHostThatFailsGivesItsExitCodeAndTheNamesAreRemoved) {
  tv_owner_config cfg = config("initialize 0\n");
  char err[512];
  owner_ = tv_owner_create(&cfg, err, sizeof err);
  ASSERT_NE(owner_, nullptr) << err;
  int code = -1;
  ASSERT_EQ(tv_owner_wait_exit(owner_, 10000, &code), 1);
  EXPECT_EQ(code, TV_HOST_ENGINE_INIT_FAILED);
  EXPECT_STREQ(tv_owner_exit_code_name(code), "EngineInitFailed");
  EXPECT_TRUE(sectionExists(mapping_)) << "the owner keeps its block until it is destroyed";
  tv_owner_destroy(owner_);
  owner_ = nullptr;
  EXPECT_FALSE(sectionExists(mapping_));
  EXPECT_FALSE(plat::removeMutex(plat::utf8ToUtf16(mutex_)));
}

// The page's reason for a failure comes from the host's event log: only lines of
// this owner's host, the latest reason, forgotten at the next navigation.
TEST_F(OwnerTest, TheFailureReasonComesFromTheHostsLog) {
  // A line from an earlier run in the same folder is not this owner's.
  std::ofstream(dir_ / "zarv-tv-host.log") << "1 ZARVTV_ERROR:from an earlier run\n";
  tv_owner_config cfg = config(
      "on load_url #1 after 3 console \"ZARVTV_ERROR:first\"\n"
      "on load_url #1 after 6 console \"ZARVTV_ERROR:unknown video id noSuchVideo\"\n"
      "on load_url #2 after 3 load_error main -105 \"net::ERR_NAME_NOT_RESOLVED\"\n"
      "close after 2\n");
  cfg.video_id = "noSuchVideo";
  char err[512];
  owner_ = tv_owner_create(&cfg, err, sizeof err);
  ASSERT_NE(owner_, nullptr) << err;
  char reason[64] = "untouched";
  EXPECT_EQ(tv_owner_failure_reason(owner_, reason, sizeof reason), 0);
  EXPECT_STREQ(reason, "");
  ASSERT_TRUE(waitFor(10000, [&] {
    return tv_owner_failure_reason(owner_, reason, sizeof reason) == 1 &&
           std::string(reason) == "unknown video id noSuchVideo";
  })) << reason;
  // Cut to the buffer, still terminated.
  char small[8];
  EXPECT_EQ(tv_owner_failure_reason(owner_, small, sizeof small), 1);
  EXPECT_STREQ(small, "unknown");

  ASSERT_EQ(tv_owner_request_video(owner_, "otherVideo1", 0, 0), TV_OWNER_OK);
  ASSERT_TRUE(waitFor(10000, [&] {
    return tv_owner_player_state(owner_) == TV_PLAYER_FAILED &&
           journal().find("on_load_error") != std::string::npos;
  }));
  EXPECT_TRUE(waitFor(5000, [&] {
    return tv_owner_failure_reason(owner_, reason, sizeof reason) == 1 &&
           std::string(reason) == "the page or a part of it did not load";
  })) << reason;
  EXPECT_EQ(tv_owner_failure_reason(nullptr, reason, sizeof reason), 0);
}

// The hosts keep their cache in a folder named after the owner's pid and leave it
// for the next host; the last owner object of the process removes it (but never
// through a link: posix/).
TEST_F(OwnerTest, TheLastOwnerRemovesTheCacheFolderOfItsPid) {
  const fs::path cache = plat::utf16ToUtf8(plat::userTempDirectory()) + "ZARV-TV-Cache-" +
                         std::to_string(plat::currentProcessId());
  std::error_code ec;
  fs::remove_all(cache, ec);
  const std::string otherMapping = mapping_ + "-2", otherMutex = mutex_ + "-2";

  tv_owner_config cfg = config("close after 2\n");
  char err[512];
  owner_ = tv_owner_create(&cfg, err, sizeof err);
  ASSERT_NE(owner_, nullptr) << err;
  tv_owner_config second = cfg;
  second.mapping_name = otherMapping.c_str();
  second.mutex_name = otherMutex.c_str();
  tv_owner_t* other = tv_owner_create(&second, err, sizeof err);
  ASSERT_NE(other, nullptr) << err;
  ASSERT_TRUE(waitFor(10000, [&] { return fs::is_directory(cache); })) << "no host made " << cache;
  std::ofstream(cache / "profile-file") << "cache";

  tv_owner_destroy(owner_);
  owner_ = nullptr;
  EXPECT_TRUE(fs::exists(cache / "profile-file")) << "removed while another owner's host runs";
  tv_owner_destroy(other);
  EXPECT_FALSE(fs::exists(cache, ec)) << cache;
}

// A host that never closes is ended by force when the owner is destroyed.
TEST_F(OwnerTest, DestroyEndsAHostThatWillNotClose) {
  tv_owner_config cfg = config("close never\n");
  cfg.close_timeout_ms = 1500;
  char err[512];
  owner_ = tv_owner_create(&cfg, err, sizeof err);
  ASSERT_NE(owner_, nullptr) << err;
  ASSERT_TRUE(
      waitFor(10000, [&] { return journal().find("on_after_created") != std::string::npos; }));
  const uint32_t pid = tv_owner_host_pid(owner_);
  tv_owner_destroy(owner_);
  owner_ = nullptr;
  EXPECT_FALSE(plat::ProcessWatch::open(pid).valid()) << "the host still runs";
  EXPECT_NE(journal().find("host.close_browser"), std::string::npos)
      << "no close was asked for first";
  EXPECT_FALSE(sectionExists(mapping_));
}

// tv-owner, the tool: playing through the host beside it, its exit statuses, and
// the conversion of a raw frame to PNG.
TEST_F(OwnerTest, ToolPlaysWritesASnapshotAndNamesFailures) {
  config(
      "on load_url after 2 load_end main 200\n"
      "on load_url after 4 console \"ZARVTV_PLAYING\"\n"
      "at 2+/4 paint view 960 540 fill 0xFF204060\n"
      "close after 2\n");
  const std::string png = (dir_ / "snap.png").string();
  EXPECT_EQ(runTool({"play", "--video", "dQw4w9WgXcQ", "--seconds", "1", "--snapshot", png}), 0);
  const std::optional<owner_test::Png> image = owner_test::readPng(png);
  ASSERT_TRUE(image) << "no PNG written";
  EXPECT_EQ(image->width, 960u);
  EXPECT_EQ(image->height, 540u);
  ASSERT_EQ(image->rgb.size(), 960u * 540u * 3u);
  EXPECT_EQ(image->rgb[0], 0x20);
  EXPECT_EQ(image->rgb[1], 0x40);
  EXPECT_EQ(image->rgb[2], 0x60);

  EXPECT_EQ(runTool({"play", "--video", "not-an-id"}), 2);
  EXPECT_EQ(runTool({"play", "--video", "dQw4w9WgXcQ", "--lang", "de"}), 2);
  EXPECT_EQ(runTool({"bogus"}), 2);

  config("initialize 0\n");
  EXPECT_EQ(runTool({"play", "--video", "dQw4w9WgXcQ", "--seconds", "5"}),
            TV_HOST_ENGINE_INIT_FAILED);
}

TEST_F(OwnerTest, ToolConvertsARawFrameToPng) {
  std::vector<uint8_t> bgra(TV_OWNER_FRAME_BYTES);
  for (size_t i = 0; i < bgra.size(); i += 4) {
    const size_t pixel = i / 4;
    bgra[i] = static_cast<uint8_t>(pixel % 251);      // blue
    bgra[i + 1] = static_cast<uint8_t>(pixel / 960);  // green: the row
    bgra[i + 2] = 200;                                // red
    bgra[i + 3] = 255;
  }
  const fs::path raw = dir_ / "frame.bgra";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(bgra.data()), bgra.size());
  const std::string png = (dir_ / "frame.png").string();
  ASSERT_EQ(runTool({"png", raw.string(), png}), 0);

  const std::optional<owner_test::Png> image = owner_test::readPng(png);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 960u);
  ASSERT_EQ(image->height, 540u);
  // Every pixel's colour comes back; the alpha byte (all 255 here) is not kept.
  std::vector<uint8_t> back(TV_OWNER_FRAME_BYTES);
  for (size_t pixel = 0; pixel < image->rgb.size() / 3; ++pixel) {
    back[pixel * 4] = image->rgb[pixel * 3 + 2];
    back[pixel * 4 + 1] = image->rgb[pixel * 3 + 1];
    back[pixel * 4 + 2] = image->rgb[pixel * 3];
    back[pixel * 4 + 3] = 255;
  }
  EXPECT_EQ(back, bgra);

  std::ofstream(dir_ / "short.bgra", std::ios::binary) << "too short";
  EXPECT_EQ(runTool({"png", (dir_ / "short.bgra").string(), (dir_ / "x.png").string()}), 3);
  EXPECT_FALSE(fs::exists(dir_ / "x.png"));
}

// File names in any script reach the tool and the library unchanged: on Windows the
// tool reads its UTF-16 command line and the library opens UTF-8 names as UTF-16.
TEST_F(OwnerTest, ToolTakesFileNamesOutsideTheSystemsCodePage) {
  const fs::path folder = dir_ / fs::path(u8"Kanäle 日本");
  ASSERT_TRUE(fs::create_directory(folder));
  auto utf8 = [](const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
  };
  std::vector<uint8_t> bgra(TV_OWNER_FRAME_BYTES);
  for (size_t i = 0; i < bgra.size(); i += 4) {
    bgra[i] = 0x11, bgra[i + 1] = 0x22, bgra[i + 2] = 0x33, bgra[i + 3] = 255;
  }
  const fs::path raw = folder / fs::path(u8"Bild-ß.bgra");
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(bgra.data()), bgra.size());
  const fs::path converted = folder / fs::path(u8"テレビ.png");
  ASSERT_EQ(runTool({"png", utf8(raw), utf8(converted)}), 0);
  const std::optional<owner_test::Png> image = owner_test::readPng(utf8(converted));
  ASSERT_TRUE(image) << "no PNG at " << utf8(converted);
  ASSERT_EQ(image->rgb.size(), 960u * 540u * 3u);
  EXPECT_EQ(image->rgb[0], 0x33);
  EXPECT_EQ(image->rgb[2], 0x11);

  config(
      "on load_url after 2 load_end main 200\n"
      "on load_url after 4 console \"ZARVTV_PLAYING\"\n"
      "at 2+/4 paint view 960 540 fill 0xFF204060\n"
      "close after 2\n");
  const fs::path snapshot = folder / fs::path(u8"Schnappschuß ▶ 1.png");
  EXPECT_EQ(
      runTool({"play", "--video", "dQw4w9WgXcQ", "--seconds", "1", "--snapshot", utf8(snapshot)}),
      0);
  const std::optional<owner_test::Png> shot = owner_test::readPng(utf8(snapshot));
  ASSERT_TRUE(shot) << "no PNG at " << utf8(snapshot);
  EXPECT_EQ(shot->rgb[0], 0x20);
}

}  // namespace
}  // namespace owner_test
