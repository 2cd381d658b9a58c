// The owner on Windows: names of the section and the mutex are kernel object names,
// with "Local\" and "Global\" as the only backslashes.
#include <gtest/gtest.h>
#include <windows.h>

#include "owner_fixture.h"

namespace owner_test {
namespace {

TEST_F(OwnerTest, NamesThisSystemCannotOpenAreRefused) {
  const struct {
    const char* what;
    std::string mapping;
    const char* expected;
  } cases[] = {
      {"backslash inside", "tv\\frames", "holds a \"\\\" other than after"},
      {"other namespace", "Session\\1\\frames", "holds a \"\\\" other than after"},
      {"only a namespace", "Local\\", "is empty after its namespace"},
      {"long name", std::string(261, 'n'), "longer than 260 UTF-16 units"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectNamesRefused(c.mapping, mutex_, c.expected);
  }
}

// The owner library accepts every name the host opens: the longest ones, the
// session's namespace, a slash, dots, a control character and text beyond ASCII.
TEST_F(OwnerTest, NamesAtTheEdgeOfTheHostsRuleAreAcceptedAndWork) {
  mapping_ = "Local\\" + uniqueName("edge/slash\ttab-..-");
  mapping_.resize(260, 'x');
  mutex_ = uniqueName("caf\xc3\xa9-");
  while (plat::utf8ToUtf16(mutex_).size() < 260) mutex_ += "\xe2\x82\xac";
  ASSERT_EQ(plat::utf8ToUtf16(mapping_).size(), 260u);
  ASSERT_EQ(plat::utf8ToUtf16(mutex_).size(), 260u);
  expectTheNamesWork();
}

// A leftover cache folder of which something still holds a file open without shared
// deletion (a virus scanner, say) does not hold up an owner's start: the start's sweep
// tries it once and leaves it; an explicit clean waits for the holder as any removal
// does.
TEST_F(OwnerTest, AStartDoesNotWaitForALeftoverFolderThatIsHeld) {
  const fs::path temp = dir_ / "temp";
  const auto guard = useTempFolder(temp);
  const fs::path left = temp / ("ZARV-TV-Cache-" + std::to_string(endedPid()));
  fs::create_directories(left / "Default");
  std::ofstream(left / "Default" / "held") << "x";
  HANDLE held = CreateFileW((left / "Default" / "held").wstring().c_str(), GENERIC_READ,
                            FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  tv_owner_config cfg = config("close after 1\n");
  char err[512];
  const uint32_t started = plat::tickCount();
  owner_ = tv_owner_create(&cfg, err, sizeof err);
  const uint32_t took = plat::tickCount() - started;
  ASSERT_NE(owner_, nullptr) << err;
  EXPECT_LT(took, plat::FOLDER_REMOVAL_RETRY_MS) << "the start waited for the held folder";
  EXPECT_TRUE(fs::exists(left / "Default" / "held"));

  CloseHandle(held);
  EXPECT_GE(tv_owner_clean(0, nullptr, nullptr), 1);
  EXPECT_FALSE(fs::exists(left));
}

}  // namespace
}  // namespace owner_test
