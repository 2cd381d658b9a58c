// The owner library and tv-owner against the real host running the scripted engine:
// what the owner writes reaches the host, frames come back, failures are named, and
// nothing the owner created is left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "block/shared_frame_block.h"
#include "leftovers.h"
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
  // A host that did not end on its own: a signal (128 + its number) on POSIX, an
  // exception's or the loader's status on Windows, negative as an int.
  const struct {
    int code;
    const char* says;
  } ends[] = {
      {128 + 11, "crashed (SIGSEGV)"},
      {128 + 6, "aborted (SIGABRT)"},
      {128 + 9, "SIGKILL"},
      {128 + 5, "SIGTRAP"},
      {128 + 15, "ended by a signal"},
      {static_cast<int>(0xC0000005u), "crashed: it used memory it may not (0xC0000005"},
      {static_cast<int>(0xC0000135u), "a DLL it needs was not found (0xC0000135)"},
      {static_cast<int>(0xC000007Bu), "not a 64-bit Windows DLL"},
      {static_cast<int>(0x80000003u), "breakpoint (0x80000003)"},
      {static_cast<int>(0xE0000008u), "out of memory"},
      {128, "does not document"},
      {29, "does not document"},
      {-1, "does not document"},
      {static_cast<int>(0xC0000006u), "does not document"},
  };
  for (const auto& end : ends) {
    EXPECT_STREQ(tv_owner_exit_code_name(end.code), "unknown") << end.code;
    EXPECT_NE(std::string(tv_owner_exit_code_text(end.code)).find(end.says), std::string::npos)
        << end.code << ": " << tv_owner_exit_code_text(end.code);
  }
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

// A host that cannot start says which of the likely reasons it is, and leaves
// nothing behind.
TEST_F(OwnerTest, AHostThatCannotStartLeavesNothingBehind) {
  fs::create_directory(dir_ / "a-folder");
  const struct {
    std::string path;
    const char* expected;
  } cases[] = {
      {(dir_ / "no-such-host").string(), "could not be started: it does not exist."},
      {(dir_ / "no-such-folder" / "tv-host").string(), "could not be started: it does not exist."},
      {(dir_ / "a-folder").string(), "could not be started: it is a folder."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    tv_owner_config cfg = config("");
    cfg.host_path = c.path.c_str();
    char err[512];
    EXPECT_EQ(tv_owner_create(&cfg, err, sizeof err), nullptr);
    EXPECT_NE(std::string(err).find(c.expected), std::string::npos) << err;
    EXPECT_FALSE(sectionExists(mapping_));
    EXPECT_FALSE(plat::removeMutex(plat::utf8ToUtf16(mutex_))) << "the mutex name was left behind";
  }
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
      "on load_url #2 after 3 load_error main -105 \"net::ERR_NAME_NOT_RESOLVED\" "
      "\"https://tv.invalid/p\"\n"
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
  char full[256];
  EXPECT_TRUE(waitFor(5000, [&] {
    return tv_owner_failure_reason(owner_, full, sizeof full) == 1 &&
           std::string(full) ==
               "the page or a part of it did not load: net::ERR_NAME_NOT_RESOLVED, net error "
               "-105, at https://tv.invalid/p";
  })) << full;
  EXPECT_EQ(tv_owner_failure_reason(nullptr, reason, sizeof reason), 0);
}

// A failed load's code and URL, from the detail the host logs after "frame load
// failed", for each kind of failure; the page's own error and an aborted load give
// none, and a new navigation forgets the last one.
TEST_F(OwnerTest, AFailedLoadGivesItsCodeAndUrl) {
  const struct {
    const char* event;
    int code;  // 0: no load error is reported
    const char* url;
  } cases[] = {
      {"load_error main -202 \"net::ERR_CERT_AUTHORITY_INVALID\" \"https://localhost:8443/a\"",
       -202, "https://localhost:8443/a"},
      {"load_error main -102 \"net::ERR_CONNECTION_REFUSED\" \"https://localhost:8443/b\"", -102,
       "https://localhost:8443/b"},
      {"load_error main -105 \"net::ERR_NAME_NOT_RESOLVED\" \"https://tv.invalid/c\"", -105,
       "https://tv.invalid/c"},
      {"load_error sub -2 \"net::ERR_FAILED\" \"https://ads.invalid/d\"", -2,
       "https://ads.invalid/d"},
      {"console \"ZARVTV_ERROR:unknown video id\"", 0, ""},
      {"load_error main -3 \"net::ERR_ABORTED\" \"https://localhost:8443/e\"", 0, ""},
  };
  std::string scenario;
  for (size_t i = 0; i < std::size(cases); ++i) {
    scenario += "on load_url #" + std::to_string(i + 1) + " after 2 " + cases[i].event + "\n";
    // A mark after the event, so the test knows the event has come and gone.
    scenario += "on load_url #" + std::to_string(i + 1) + " after 4 console \"ZARVTV_MARK\"\n";
  }
  scenario += "on load_url #" + std::to_string(std::size(cases) + 1) +
              " after 2 load_error main -102 \"x\" \"https://localhost:8443/f\"\n";
  tv_owner_config cfg = config(scenario + "close after 2\n");
  cfg.video_id = "firstVideo1";
  char err[512];
  owner_ = tv_owner_create(&cfg, err, sizeof err);
  ASSERT_NE(owner_, nullptr) << err;
  const fs::path log = dir_ / "zarv-tv-host.log";
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].event);
    if (i > 0) {
      ASSERT_EQ(tv_owner_request_video(owner_, "nextVideo01", 0, 0), TV_OWNER_OK);
    }
    ASSERT_TRUE(waitFor(10000, [&] {
      const std::string text = readFile(log);
      size_t marks = 0;
      for (size_t at = text.find("ZARVTV_MARK"); at != std::string::npos;
           at = text.find("ZARVTV_MARK", at + 1)) {
        ++marks;
      }
      return marks == i + 1;
    })) << readFile(log);
    int code = 12345;
    char url[64] = "untouched";
    const int found = tv_owner_load_error(owner_, &code, url, sizeof url);
    if (cases[i].code == 0) {
      EXPECT_EQ(found, 0);
      EXPECT_STREQ(url, "");
      EXPECT_EQ(code, 12345) << "set without a load error";
    } else {
      EXPECT_EQ(found, 1);
      EXPECT_EQ(code, cases[i].code);
      EXPECT_STREQ(url, cases[i].url);
    }
  }
  // Null out-parameters and a short buffer are fine.
  ASSERT_EQ(tv_owner_request_video(owner_, "nextVideo01", 0, 0), TV_OWNER_OK);
  ASSERT_TRUE(waitFor(10000, [&] { return tv_owner_load_error(owner_, nullptr, nullptr, 0); }));
  char shortUrl[6];
  EXPECT_EQ(tv_owner_load_error(owner_, nullptr, shortUrl, sizeof shortUrl), 1);
  EXPECT_STREQ(shortUrl, "https");
  EXPECT_EQ(tv_owner_load_error(nullptr, nullptr, shortUrl, sizeof shortUrl), 0);
}

// The end of the video comes from the page's "ZARVTV_ENDED" in the host's log; the
// player state stays Playing. Playing again, or a new navigation, takes the end back.
TEST_F(OwnerTest, TheEndOfTheVideoIsToldWithoutChangingTheState) {
  tv_owner_config cfg = config(
      "on load_url #1 after 2 console \"ZARVTV_PLAYING\"\n"
      "on load_url #1 after 4 console \"ZARVTV_ENDED\"\n"
      "on load_url #2 after 4 console \"ZARVTV_MARK\"\n"
      "on load_url #3 after 2 console \"ZARVTV_PLAYING\"\n"
      "on load_url #3 after 4 console \"ZARVTV_ENDED\"\n"
      "on load_url #3 after 6 console \"ZARVTV_PLAYING\"\n"
      "close after 2\n");
  cfg.video_id = "firstVideo1";
  char err[512];
  owner_ = tv_owner_create(&cfg, err, sizeof err);
  ASSERT_NE(owner_, nullptr) << err;
  const fs::path log = dir_ / "zarv-tv-host.log";
  EXPECT_EQ(tv_owner_video_ended(owner_), 0);
  ASSERT_TRUE(waitFor(10000, [&] { return tv_owner_video_ended(owner_) == 1; })) << readFile(log);
  EXPECT_EQ(tv_owner_player_state(owner_), TV_PLAYER_PLAYING);
  EXPECT_EQ(tv_owner_video_ended(owner_), 1) << "asking again changes nothing";

  // A new navigation forgets the end, though its page says nothing of playing.
  ASSERT_EQ(tv_owner_request_video(owner_, "otherVideo1", 0, 0), TV_OWNER_OK);
  ASSERT_TRUE(waitFor(10000, [&] {
    return readFile(log).find("ZARVTV_MARK") != std::string::npos;
  })) << readFile(log);
  EXPECT_EQ(tv_owner_video_ended(owner_), 0);

  // A video that plays again after its end has not ended.
  ASSERT_EQ(tv_owner_request_video(owner_, "thirdVideo1", 0, 0), TV_OWNER_OK);
  ASSERT_TRUE(waitFor(10000, [&] {
    const std::string text = readFile(log);
    const size_t ended = text.rfind("ZARVTV_ENDED");
    return ended != text.find("ZARVTV_ENDED") &&
           text.find("ZARVTV_PLAYING", ended) != std::string::npos;
  })) << readFile(log);
  EXPECT_EQ(tv_owner_video_ended(owner_), 0);
  EXPECT_EQ(tv_owner_video_ended(nullptr), 0);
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

// What ended owners left in the temporary folder: their hosts' cache folders go, with
// everything in them; the folders of running owners, a folder that a process claims,
// names of another form and files stay. A dry run only lists.
TEST_F(OwnerTest, CleanTakesTheCacheFoldersOfEndedOwnersOnly) {
  const fs::path temp = dir_ / "temp";
  const auto guard = useTempFolder(temp);
  const std::string dead = std::to_string(endedPid());
  const std::string live = std::to_string(plat::currentProcessId());
  const std::vector<std::string> leftovers = {"ZARV-TV-Cache-" + dead,
                                              "ZARV-TV-Cache-" + dead + "-Ab12Cd"};
  const std::vector<std::string> kept = {
      "ZARV-TV-Cache-" + live, "ZARV-TV-Cache-" + dead + "-Held01", "ZARV-TV-Cache-" + dead + "x",
      "ZARV-TV-Cache-" + dead + "-", "ZARV-TV-Cache-" + dead + "-a.b"};
  for (const auto& names : {leftovers, kept}) {
    for (const std::string& name : names) {
      fs::create_directories(temp / name / "Default");
      std::ofstream(temp / name / "Default" / "Cookies") << "x";
    }
  }
  std::ofstream(temp / ("ZARV-TV-Cache-" + dead + "-File01")) << "a file";
  plat::FolderClaim claim = plat::FolderClaim::take(plat::utf8ToUtf16((temp / kept[1]).string()));
  ASSERT_TRUE(claim.valid());

  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "clean");
    Leftovers found;
    const int count = tv_owner_clean(dryRun ? 1 : 0, Leftovers::collect, &found);
    EXPECT_EQ(count, static_cast<int>(found.entries.size()));
    std::set<std::string> folders;
    for (const Leftovers::Entry& e : found.entries) {
      if (e.kind != TV_OWNER_LEFTOVER_FOLDER) continue;
      EXPECT_EQ(std::to_string(e.ownerPid), dead) << e.name;
      EXPECT_EQ(e.removed, dryRun ? 0 : 1) << e.name;
      folders.insert(fs::path(e.name).filename().string());
    }
    EXPECT_EQ(folders, std::set<std::string>(leftovers.begin(), leftovers.end()));
    for (const std::string& name : leftovers) EXPECT_EQ(fs::exists(temp / name), dryRun) << name;
    for (const std::string& name : kept)
      EXPECT_TRUE(fs::exists(temp / name / "Default" / "Cookies")) << name;
    EXPECT_TRUE(fs::exists(temp / ("ZARV-TV-Cache-" + dead + "-File01")));
  }
}

// What a sweep reports after its removals: each leftover keeps its own name and kind
// whatever happened to those beside it; one that could not be removed is reported
// while a second look still finds it, and left out when another sweep took it.
TEST(SweepReport, TellsEachLeftoverAsItWasFound) {
  using tv::owner::Leftover;
  auto leftover = [](int kind, const std::string& name, uint32_t pid) {
    return Leftover{kind, plat::utf8ToUtf16(name), name, pid};
  };
  // Names longer than a string keeps in itself.
  const std::vector<Leftover> found = {
      leftover(TV_OWNER_LEFTOVER_SECTION, "zarv-tv-4001-90001-frame-removed", 4001),
      leftover(TV_OWNER_LEFTOVER_MUTEX, "zarv-tv-4002-90002-mutex-taken-by-another", 4002),
      leftover(TV_OWNER_LEFTOVER_FOLDER, "/tmp/ZARV-TV-Cache-4003-removed-as-well", 4003),
      leftover(TV_OWNER_LEFTOVER_SECTION, "zarv-tv-4004-90004-frame-still-there", 4004),
  };
  const std::vector<bool> removed = {true, false, true, false};
  const std::vector<Leftover> secondLook = {found[3]};
  struct Case {
    const char* what;
    const std::vector<bool>& removed;
    const std::vector<Leftover>* secondLook;
    std::vector<std::pair<size_t, bool>> expected;  // index in `found`, removed
  };
  const std::vector<bool> dryRun(found.size(), false);
  const Case cases[] = {
      {"a removal failed", removed, &secondLook, {{0, true}, {2, true}, {3, false}}},
      {"a dry run", dryRun, nullptr, {{0, false}, {1, false}, {2, false}, {3, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<tv::owner::SweptLeftover> report =
        tv::owner::sweepReport(found, c.removed, c.secondLook);
    ASSERT_EQ(report.size(), c.expected.size());
    for (size_t i = 0; i < report.size(); ++i) {
      const Leftover& want = found[c.expected[i].first];
      EXPECT_EQ(report[i].leftover.name, want.name);
      EXPECT_TRUE(report[i].leftover.where == want.where) << want.name;
      EXPECT_EQ(report[i].leftover.kind, want.kind) << want.name;
      EXPECT_EQ(report[i].leftover.ownerPid, want.ownerPid) << want.name;
      EXPECT_EQ(report[i].removed, c.expected[i].second) << want.name;
    }
  }
}

// An owner that starts sweeps first: what an ended owner left is gone once
// tv_owner_create returns.
TEST_F(OwnerTest, AnOwnerThatStartsSweepsWhatEndedOwnersLeft) {
  const fs::path temp = dir_ / "temp";
  const auto guard = useTempFolder(temp);
  const fs::path left = temp / ("ZARV-TV-Cache-" + std::to_string(endedPid()));
  fs::create_directories(left / "Default");
  tv_owner_config cfg = config("close after 1\n");
  char err[512];
  owner_ = tv_owner_create(&cfg, err, sizeof err);
  ASSERT_NE(owner_, nullptr) << err;
  EXPECT_FALSE(fs::exists(left));
}

// tv-owner clean: the same sweep from the command line, and --dry-run.
TEST_F(OwnerTest, ToolCleansWhatEndedOwnersLeft) {
  config("");
  const fs::path temp = dir_ / "temp";
  const auto guard = useTempFolder(temp);
  const fs::path left = temp / ("ZARV-TV-Cache-" + std::to_string(endedPid()));
  fs::create_directories(left);
  EXPECT_EQ(runTool({"clean", "--dry-run"}), 0);
  EXPECT_TRUE(fs::exists(left));
  EXPECT_EQ(runTool({"clean"}), 0);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_EQ(runTool({"clean", "--all"}), 2);
  EXPECT_EQ(runTool({"help", "clean"}), 0);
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
  EXPECT_EQ(
      runTool({"play", "--video", "dQw4w9WgXcQ", "--playing-seconds", "1", "--snapshot", png}), 0);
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

namespace owner_test {
namespace {

// The scripted engine's sample of a frame on the left channel (scenario.h).
float scriptedLeft(uint64_t frame) { return static_cast<float>(frame % 4096 + 1) / 8192.0f; }

TEST_F(OwnerTest, AnOwnerThatAsksForSoundReadsItWithItsTimeAndLosses) {
  tv_owner_config cfg = config(
      "at 3 audio_start\n"
      "at 4 audio_packets 8\n"
      "at 6 audio_packets 80\n"
      "at 7 audio_stop\n");
  cfg.audio = 1;
  char err[512];
  owner_ = tv_owner_create(&cfg, err, sizeof err);
  ASSERT_NE(owner_, nullptr) << err;
  const std::string audioName = tv_owner_audio_name(owner_);
  EXPECT_NE(audioName, "");
  EXPECT_TRUE(sectionExists(audioName));

  // However the reads fall between the packets, the frames come in order, each once,
  // and those the ring no longer held are counted.
  std::vector<float> samples(size_t{20000} * 2);
  tv_owner_audio_info info;
  uint64_t next = 0, lost = 0, kept = 0;
  ASSERT_TRUE(waitFor(10000, [&] {
    EXPECT_EQ(tv_owner_read_audio(owner_, samples.data(), 20000, &info), TV_OWNER_OK);
    lost += info.frames_lost;
    if (info.frames > 0) {
      EXPECT_EQ(info.position, next + info.frames_lost);
      EXPECT_EQ(info.sample_rate, 48000u);
      EXPECT_EQ(info.channels, 2u);
      for (size_t i = 0; i < info.frames; ++i) {
        EXPECT_EQ(samples[i * 2], scriptedLeft(info.position + i));
        EXPECT_EQ(samples[i * 2 + 1], -scriptedLeft(info.position + i));
      }
      next = info.position + info.frames;
      kept += info.frames;
    }
    return info.state == TV_AUDIO_STOPPED && info.frames == 0;
  })) << journal();
  EXPECT_EQ(info.host_writes, 1);
  EXPECT_EQ(next, 88u * 1024);
  EXPECT_EQ(kept + lost, 88u * 1024) << "every frame was read or counted as lost";
  EXPECT_EQ(info.packets_dropped, 0u);
  EXPECT_EQ(info.stream_errors, 0u);
  // The time is on the owner's clock: the packets were stamped when they were sent, so
  // the newest sound is due about now, not at some other epoch.
  const int64_t now = tv_owner_clock_us();
  EXPECT_GT(info.time_us, 0);
  EXPECT_LT(info.time_us, now + 60'000'000);

  EXPECT_EQ(tv_owner_read_audio(owner_, nullptr, 10, &info), TV_OWNER_INVALID_ARGUMENT);
  EXPECT_EQ(tv_owner_read_audio(owner_, nullptr, 0, &info), TV_OWNER_OK);
  tv_owner_request_close(owner_);
  int code = -1;
  ASSERT_EQ(tv_owner_wait_exit(owner_, 10000, &code), 1);
  EXPECT_EQ(code, 0);
  tv_owner_destroy(owner_);
  owner_ = nullptr;
  EXPECT_FALSE(sectionExists(audioName)) << "the audio block's name goes with the owner";
}

TEST_F(OwnerTest, AnOwnerWithoutSoundHasNoAudioBlock) {
  tv_owner_config cfg = config("at 3 audio_start\n");
  char err[512];
  owner_ = tv_owner_create(&cfg, err, sizeof err);
  ASSERT_NE(owner_, nullptr) << err;
  EXPECT_STREQ(tv_owner_audio_name(owner_), "");
  float sample[2];
  tv_owner_audio_info info;
  EXPECT_EQ(tv_owner_read_audio(owner_, sample, 1, &info), TV_OWNER_NO_AUDIO);
  ASSERT_TRUE(waitFor(10000, [&] {
    return journal().find("skipped event=on_audio_stream_started reason=no-handler") !=
           std::string::npos;
  })) << journal();
  EXPECT_EQ(journal().find("--audio="), std::string::npos) << "the host was asked for sound";
}

TEST_F(OwnerTest, AnAudioNameThatCannotBeUsedIsRefused) {
  struct Case {
    std::string name;
    const char* expected;
  };
  const Case cases[] = {
      {"", "audio block name \"\" cannot be used"},
      {mapping_, "needs a name of its own"},
      {mutex_, "needs a name of its own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tv_owner_config cfg = config("");
    cfg.audio = 1;
    cfg.audio_name = c.name.c_str();
    char err[512] = "untouched";
    tv_owner_t* owner = tv_owner_create(&cfg, err, sizeof err);
    EXPECT_EQ(owner, nullptr);
    tv_owner_destroy(owner);
    EXPECT_NE(std::string(err).find(c.expected), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir_ / "journal.txt")) << "the host was started";
  }
}

TEST_F(OwnerTest, ToolPlayWritesTheSoundToAWavFile) {
  config(
      "on load_url after 2 load_end main 200\n"
      "on load_url after 4 console \"ZARVTV_PLAYING\"\n"
      "at 3 audio_start\n"
      "at 4 audio_packets 5\n"
      "at 6 audio_stop\n"
      "close after 2\n");
  const std::string wav = (dir_ / "sound.wav").string();
  EXPECT_EQ(runTool({"play", "--video", "dQw4w9WgXcQ", "--seconds", "2", "--wav", wav}), 0);
  const std::string bytes = readFile(wav);
  ASSERT_EQ(bytes.size(), 58u + 5u * 1024 * 8) << "a header and five packets of stereo floats";
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  auto u16 = [&](size_t at) {
    uint16_t v = 0;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(u32(4), bytes.size() - 8);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u16(20), 3u) << "IEEE float";
  EXPECT_EQ(u16(22), 2u) << "channels";
  EXPECT_EQ(u32(24), 48000u) << "rate";
  EXPECT_EQ(u16(34), 32u) << "bits";
  EXPECT_EQ(bytes.substr(50, 4), "data");
  EXPECT_EQ(u32(54), 5u * 1024 * 8);
  for (uint64_t frame : {uint64_t{0}, uint64_t{1}, uint64_t{4095}, uint64_t{5119}}) {
    float left = 0, right = 0;
    std::memcpy(&left, bytes.data() + 58 + frame * 8, 4);
    std::memcpy(&right, bytes.data() + 58 + frame * 8 + 4, 4);
    EXPECT_EQ(left, scriptedLeft(frame)) << "frame " << frame;
    EXPECT_EQ(right, -scriptedLeft(frame)) << "frame " << frame;
  }

  // A file that cannot be written stops the tool before anything starts.
  fs::remove(dir_ / "journal.txt");
  EXPECT_EQ(runTool({"play", "--video", "dQw4w9WgXcQ", "--wav", (dir_ / "no" / "x.wav").string()}),
            3);
  EXPECT_FALSE(fs::exists(dir_ / "journal.txt")) << "the host was started";
}

}  // namespace
}  // namespace owner_test
