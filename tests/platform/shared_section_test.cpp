// Named sections: what every system does alike with them. posix/ and win32/ hold the
// names each system takes and how names go away.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "test_support.h"

namespace tv::platform {
namespace {

using testing::uniqueName;

// The size of the shared frame block; the platform layer itself knows no sizes.
constexpr size_t BLOCK = 2'073'680;

TEST(SharedSection, NamesThatCanNameNothingAreRefusedEverywhere) {
  for (const std::u16string& name :
       {std::u16string(), std::u16string(u"tv\0x", 4), std::u16string(1000, u'n')}) {
    EXPECT_NE(objectNameProblem(name), "") << name.size();
    EXPECT_FALSE(SharedSection::open(name).valid()) << name.size();
    EXPECT_FALSE(SharedSection::create(name, 4096).valid()) << name.size();
    EXPECT_FALSE(removeSection(name)) << name.size();
  }
}

TEST(SharedSection, CreateMakesANewZeroFilledSection) {
  const std::u16string name = uniqueName("new");
  SharedSection section = SharedSection::create(name, BLOCK);
  ASSERT_TRUE(section.valid());
  EXPECT_TRUE(section.createdHere());
  auto* bytes = static_cast<const uint8_t*>(section.map(BLOCK));
  ASSERT_NE(bytes, nullptr);
  EXPECT_TRUE(std::all_of(bytes, bytes + BLOCK, [](uint8_t b) { return b == 0; }));
}

TEST(SharedSection, CreateOpensAnExistingSectionAndKeepsItsSize) {
  const std::u16string name = uniqueName("existing");
  SharedSection first = SharedSection::create(name, 4096);
  ASSERT_TRUE(first.createdHere());
  std::memcpy(first.map(4096), "ZTV5", 4);

  SharedSection second = SharedSection::create(name, BLOCK);
  ASSERT_TRUE(second.valid());
  EXPECT_FALSE(second.createdHere());
  EXPECT_EQ(second.map(BLOCK), nullptr);  // too short: the "view not mappable" case
  void* view = second.map(4096);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::memcmp(view, "ZTV5", 4), 0);
}

TEST(SharedSection, CreateRefusesAnEmptySection) {
  EXPECT_FALSE(SharedSection::create(uniqueName("empty"), 0).valid());
}

TEST(SharedSection, OpenFindsOnlyWhatExists) {
  const std::u16string name = uniqueName("open");
  EXPECT_FALSE(SharedSection::open(name).valid());
  SharedSection owner = SharedSection::create(name, BLOCK);
  SharedSection host = SharedSection::open(name);
  ASSERT_TRUE(host.valid());
  EXPECT_FALSE(host.createdHere());
}

// A section half as long as the block: the host's exit 24, found before any access.
TEST(SharedSection, AHalfLengthSectionIsNotMappedWhole) {
  const std::u16string name = uniqueName("half");
  SharedSection owner = SharedSection::create(name, BLOCK / 2);
  SharedSection host = SharedSection::open(name);
  ASSERT_TRUE(host.valid());
  EXPECT_EQ(host.map(BLOCK), nullptr);
  auto* half = static_cast<uint8_t*>(host.map(BLOCK / 2));
  ASSERT_NE(half, nullptr);
  half[BLOCK / 2 - 1] = 1;
}

TEST(SharedSection, ViewsOfOneSectionShareTheirBytes) {
  const std::u16string name = uniqueName("shared");
  SharedSection owner = SharedSection::create(name, BLOCK);
  SharedSection host = SharedSection::open(name);
  auto* ownerView = static_cast<uint8_t*>(owner.map(BLOCK));
  auto* hostView = static_cast<uint8_t*>(host.map(BLOCK));
  ASSERT_NE(ownerView, nullptr);
  ASSERT_NE(hostView, nullptr);
  EXPECT_NE(ownerView, hostView);
  hostView[BLOCK - 1] = 0xA5;
  EXPECT_EQ(ownerView[BLOCK - 1], 0xA5);
  // A second map() gives the view there is; after unmap() a new one.
  EXPECT_EQ(host.map(BLOCK), hostView);
  host.unmap();
  auto* again = static_cast<uint8_t*>(host.map(BLOCK));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again[BLOCK - 1], 0xA5);
}

// The owner's case: the host goes, and what the owner mapped stays usable.
TEST(SharedSection, AViewOutlivesTheOtherHoldersHandle) {
  const std::u16string name = uniqueName("outlives");
  SharedSection owner = SharedSection::create(name, 4096);
  auto* ownerView = static_cast<uint8_t*>(owner.map(4096));
  ASSERT_NE(ownerView, nullptr);
  {
    SharedSection host = SharedSection::open(name);
    static_cast<uint8_t*>(host.map(4096))[7] = 42;
  }
  EXPECT_EQ(ownerView[7], 42);
  EXPECT_TRUE(SharedSection::open(name).valid());
  owner.close();
  EXPECT_FALSE(owner.valid());
  EXPECT_EQ(owner.map(4096), nullptr);
}

TEST(SharedSection, ACreatorThatEndsWithoutClosingLeavesNoSection) {
  for (const char* how : {"exit", "return"}) {
    const std::u16string name = uniqueName(how);
    EXPECT_EQ(testing::runHelper({"create-section", utf16ToUtf8(name), how}), 0) << how;
    EXPECT_FALSE(SharedSection::open(name).valid()) << how;
  }
}

}  // namespace
}  // namespace tv::platform
