// The owner on POSIX: names of the section and the mutex are one path component under
// /dev/shm, and a link can be planted where the cache folder goes.
#include <gtest/gtest.h>

#include <cstring>

#include "owner_fixture.h"

namespace owner_test {
namespace {

TEST_F(OwnerTest, NamesThisSystemCannotOpenAreRefused) {
  const struct {
    const char* what;
    std::string mapping;
    const char* expected;
  } cases[] = {
      {"slash in a name", "a/b", "holds a \"/\""},
      {"long name", std::string(256, 'n'), "longer than 255 bytes"},
      {"dot dot", "..", "is \".\" or \"..\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectNamesRefused(c.mapping, mutex_, c.expected);
  }
}

// The owner library accepts every name the host opens: the longest ones, a
// backslash (no namespace on Linux), a control character and text beyond ASCII.
TEST_F(OwnerTest, NamesAtTheEdgeOfTheHostsRuleAreAcceptedAndWork) {
  mapping_ = uniqueName("edge\\back\ttab-");
  mapping_.resize(255, 'x');
  mutex_ = uniqueName("caf\xc3\xa9-");
  while (mutex_.size() + 3 <= 255) mutex_ += "\xe2\x82\xac";  // three bytes each
  mutex_.resize(255, 'y');
  tv_owner_config cfg = config("");
  // The scenario names no block here: its quoting has escapes of its own.
  std::ofstream(dir_ / "scenario.txt", std::ios::trunc) << "close after 1\n";
  char err[512];
  owner_ = tv_owner_create(&cfg, err, sizeof err);
  ASSERT_NE(owner_, nullptr) << err;
  EXPECT_EQ(std::strlen(tv_owner_mapping_name(owner_)), 255u);
  EXPECT_EQ(std::strlen(tv_owner_mutex_name(owner_)), 255u);
  // The host's first navigation shows in the block the owner made.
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

// A link under the name of the owner's cache folder, to a folder with a file of its
// own inside: the host refuses it, and the last owner leaves the link, the folder and
// the file alone.
TEST_F(OwnerTest, TheLastOwnerNeverRemovesTheCacheFolderThroughALink) {
  const fs::path cache = plat::utf16ToUtf8(plat::userTempDirectory()) + "ZARV-TV-Cache-" +
                         std::to_string(plat::currentProcessId());
  std::error_code ec;
  fs::remove_all(cache, ec);
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere / "inner");
  std::ofstream(elsewhere / "inner" / "keep.txt") << "keep";
  fs::create_directory_symlink(elsewhere, cache);
  tv_owner_config cfg = config("close after 2\n");
  char err[512];
  owner_ = tv_owner_create(&cfg, err, sizeof err);
  ASSERT_NE(owner_, nullptr) << err;
  ASSERT_TRUE(waitFor(10000, [&] {
    return journal().find("on_after_created") != std::string::npos;
  })) << journal();
  tv_owner_destroy(owner_);
  owner_ = nullptr;
  EXPECT_TRUE(fs::is_symlink(cache));
  EXPECT_TRUE(fs::exists(elsewhere / "inner" / "keep.txt"));
  fs::remove(cache, ec);
}

}  // namespace
}  // namespace owner_test
