// Names on a POSIX command line: bytes, which need not be UTF-8.
#include <gtest/gtest.h>

#include "harness.h"

namespace it {
namespace {

constexpr uint32_t kExitWaitMs = 20000;

// A name whose bytes are not UTF-8 cannot name a section here.
TEST(StartUpNames, BytesThatAreNotUtf8GiveNoSectionAndNoLog) {
  Owner owner;
  owner.create();
  HostRun host;
  auto hex = [](const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::u16string out;
    for (const char c : bytes) {
      out += static_cast<char16_t>(digits[(static_cast<unsigned char>(c) >> 4) & 0xF]);
      out += static_cast<char16_t>(digits[static_cast<unsigned char>(c) & 0xF]);
    }
    return out;
  };
  host.startVia(peerPath(),
                {u"exec", u16(host.hostPath()), hex("--mapping=" + owner.mappingName + "\xff\xfe"),
                 hex("--mutex=" + owner.mutexName)});
  ASSERT_EQ(host.waitExit(kExitWaitMs), 23);
  EXPECT_FALSE(host.logExists());
}

}  // namespace
}  // namespace it
