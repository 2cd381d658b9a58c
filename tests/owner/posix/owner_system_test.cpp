// The owner on POSIX: names of the section and the mutex are one path component under
// /dev/shm, and a link can be planted where the cache folder goes.
#include <gtest/gtest.h>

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
  ASSERT_EQ(mapping_.size(), 255u);
  ASSERT_EQ(mutex_.size(), 255u);
  expectTheNamesWork();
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
