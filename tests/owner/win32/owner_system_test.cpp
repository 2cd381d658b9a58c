// The owner on Windows: names of the section and the mutex are kernel object names,
// with "Local\" and "Global\" as the only backslashes.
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
  tv_owner_config cfg = config("");
  // The scenario names no block here: its quoting has escapes of its own.
  std::ofstream(dir_ / "scenario.txt", std::ios::trunc) << "close after 1\n";
  char err[512];
  owner_ = tv_owner_create(&cfg, err, sizeof err);
  ASSERT_NE(owner_, nullptr) << err;
  EXPECT_EQ(plat::utf8ToUtf16(tv_owner_mapping_name(owner_)).size(), 260u);
  EXPECT_EQ(plat::utf8ToUtf16(tv_owner_mutex_name(owner_)).size(), 260u);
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

}  // namespace
}  // namespace owner_test
