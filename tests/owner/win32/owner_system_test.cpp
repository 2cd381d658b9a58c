// The owner on Windows: names of the section and the mutex are kernel object names,
// with "Local\" and "Global\" as the only backslashes.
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

}  // namespace
}  // namespace owner_test
