// Named sections as Windows file mappings: the names they take, sizes in whole pages,
// and names that go with the last handle.
#include <gtest/gtest.h>
#include <windows.h>
// After <windows.h>, which it builds on.
#include <sddl.h>

#include <cstring>

#include <optional>

#include "platform/platform.h"
#include "platform/win32/objects.h"
#include "test_support.h"

namespace tv::platform {
namespace {

using testing::uniqueName;

constexpr size_t BLOCK = 2'073'680;

size_t pageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

TEST(SharedSection, NamesOfUpToMaxPathUnitsWork) {
  std::u16string longest = uniqueName("long");
  longest.resize(MAX_PATH, u'x');
  EXPECT_EQ(objectNameProblem(longest), "");
  EXPECT_EQ(objectNameProblem(longest + u"x"), "is longer than 260 UTF-16 units");
  SharedSection section = SharedSection::create(longest, 4096);
  EXPECT_TRUE(section.createdHere());
  EXPECT_TRUE(SharedSection::open(longest).valid());
  EXPECT_FALSE(SharedSection::create(longest + u"x", 4096).valid());
}

// The kernel compares names unit by unit: slashes, dots and unpaired surrogates are
// plain parts of a name, and no two different names meet in one object.
TEST(SharedSection, ANameIsTakenUnitForUnit) {
  const std::u16string base = uniqueName("units");
  const std::u16string names[] = {base + u"/x",
                                  base + u"-.",
                                  base + u"-\u00E9\U0001F4FA",
                                  base + std::u16string(1, char16_t(0xD800)),
                                  base + std::u16string(1, char16_t(0xDBFF)),
                                  base + std::u16string(1, char16_t(0xDC00))};
  std::vector<SharedSection> sections;
  for (const std::u16string& name : names) {
    sections.push_back(SharedSection::create(name, 4096));
    EXPECT_TRUE(sections.back().createdHere()) << sections.size();
    static_cast<uint8_t*>(sections.back().map(4096))[0] = static_cast<uint8_t>(sections.size());
  }
  for (size_t i = 0; i < std::size(names); ++i) {
    SharedSection again = SharedSection::open(names[i]);
    ASSERT_TRUE(again.valid()) << i;
    EXPECT_EQ(static_cast<uint8_t*>(again.map(4096))[0], i + 1) << i;
  }
}

// "Local\" names an object in this session's namespace, which is where a name
// without a prefix lands too.
TEST(SharedSection, ALocalPrefixNamesTheSameObject) {
  const std::u16string name = uniqueName("local");
  SharedSection plain = SharedSection::create(name, 4096);
  ASSERT_TRUE(plain.createdHere());
  SharedSection local = SharedSection::create(u"Local\\" + name, 4096);
  ASSERT_TRUE(local.valid());
  EXPECT_FALSE(local.createdHere());
  static_cast<uint8_t*>(plain.map(4096))[1] = 9;
  EXPECT_EQ(static_cast<uint8_t*>(local.map(4096))[1], 9);
}

TEST(SharedSection, TheNameOfAMutexIsNotASection) {
  const std::u16string name = uniqueName("mutex");
  NamedMutex mutex = NamedMutex::openOrCreate(name);
  ASSERT_TRUE(mutex.createdHere());
  EXPECT_FALSE(SharedSection::open(name).valid());
  EXPECT_FALSE(SharedSection::create(name, 4096).valid());
}

// Windows keeps a section's size in whole pages: a view of the last page maps, one
// byte more does not.
// A failed creation says what the owner can do about it where the system's answer
// tells that much: a "Global\" name needs a privilege that a program in a user's
// session lacks, and the system answers it with "access denied".
TEST(SharedSection, AFailedCreationSaysWhyWhereTheSystemTells) {
  const struct {
    DWORD error;
    std::u16string name;
    const char* says;  // part of the sentence; empty when there is none
  } cases[] = {
      {ERROR_ACCESS_DENIED, u"Global\\zarv-tv-frame", "SeCreateGlobalPrivilege"},
      {ERROR_ACCESS_DENIED, u"Local\\zarv-tv-frame", "another user's object"},
      {ERROR_ACCESS_DENIED, u"zarv-tv-frame", "another user's object"},
      {ERROR_INVALID_HANDLE, u"Global\\zarv-tv-frame", ""},
      {ERROR_NOT_ENOUGH_MEMORY, u"zarv-tv-frame", ""},
  };
  for (const auto& c : cases) {
    const std::string text = win32::creationFailureText(c.error, c.name);
    if (*c.says == '\0') {
      EXPECT_EQ(text, "") << c.error;
    } else {
      EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
  }

  // The creating function keeps the system's answer for it: a section of that name
  // whose security grants nobody anything answers "access denied".
  const std::u16string name = uniqueName("denied");
  PSECURITY_DESCRIPTOR nobody = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:", SDDL_REVISION_1, &nobody,
                                                                   nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nobody, FALSE};
  HANDLE held = CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, 4096,
                                   win32::toWide(name).c_str());
  LocalFree(nobody);
  ASSERT_NE(held, nullptr);
  EXPECT_FALSE(SharedSection::create(name, BLOCK).valid());
  EXPECT_NE(creationFailureReason(name).find("another user's object"), std::string::npos);
  EXPECT_EQ(creationFailureReason(u"Global\\" + name).find("Access"), std::string::npos);
  CloseHandle(held);
}

TEST(SharedSection, SizesCountInWholePages) {
  const size_t page = pageSize();
  const size_t asked = BLOCK / 2 + 1;
  const size_t pages = (asked + page - 1) / page * page;
  const std::u16string name = uniqueName("pages");
  SharedSection owner = SharedSection::create(name, asked);
  SharedSection host = SharedSection::open(name);
  EXPECT_EQ(SharedSection::open(name).map(pages + 1), nullptr);
  auto* view = static_cast<uint8_t*>(host.map(pages));
  ASSERT_NE(view, nullptr);
  view[pages - 1] = 1;
}

// What the faked size query below reports.
uint64_t reportedSize = 0;
std::optional<uint64_t> reportSize(HANDLE) { return reportedSize; }

// Windows documents the size that NtQuerySection reports as the one given at creation;
// Wine reports it rounded up to whole pages. The check says the same for both: a
// section of as many whole pages as the block is mapped, one of fewer is refused
// before any access, and a view of it works to its last byte.
TEST(SharedSection, TheSizeCheckAnswersAlikeForExactAndWholePageSizes) {
  const size_t page = pageSize();
  const size_t blockPages = (BLOCK + page - 1) / page * page;
  const struct {
    const char* what;
    size_t bytes;
    bool mapped;
  } cases[] = {
      {"the block's size", BLOCK, true},
      {"a few bytes short, same pages", BLOCK - 10, true},
      {"the first byte of the last page", blockPages - page + 1, true},
      {"one page short", blockPages - page, false},
      {"half", BLOCK / 2, false},
      {"larger", BLOCK + page, true},
  };
  for (const auto& c : cases) {
    for (const bool exact : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (exact ? ", reported exactly" : ", reported in pages"));
      const std::u16string name = uniqueName("size");
      SharedSection owner = SharedSection::create(name, c.bytes);
      ASSERT_TRUE(owner.createdHere());
      reportedSize = exact ? c.bytes : (c.bytes + page - 1) / page * page;
      const win32::SectionSizeQuery previous = win32::replaceSectionSizeQuery(reportSize);
      SharedSection host = SharedSection::open(name);
      auto* view = static_cast<uint8_t*>(host.map(BLOCK));
      win32::replaceSectionSizeQuery(previous);
      EXPECT_EQ(view != nullptr, c.mapped);
      if (view != nullptr) {
        // The block's last byte lies in the section's pages, which both views share.
        view[BLOCK - 1] = 7;
        auto* ownerView = static_cast<uint8_t*>(owner.map(c.bytes));
        ASSERT_NE(ownerView, nullptr);
        EXPECT_EQ(ownerView[BLOCK - 1], 7);
      }
    }
  }
}

// Unlike a POSIX name, the name stays while any handle is open and goes with the
// last one, whoever created it.
TEST(SharedSection, TheNameGoesWithTheLastHandle) {
  const std::u16string name = uniqueName("last-handle");
  SharedSection owner = SharedSection::create(name, 4096);
  SharedSection host = SharedSection::open(name);
  owner.close();
  EXPECT_TRUE(SharedSection::open(name).valid());
  SharedSection moved = std::move(host);
  EXPECT_TRUE(SharedSection::open(name).valid());
  moved = SharedSection();
  EXPECT_FALSE(SharedSection::open(name).valid());
}

// Not even _Exit, which runs no exit handlers, leaves a name behind.
TEST(SharedSection, ACreatorThatEndsAtOnceLeavesNoSection) {
  const std::u16string name = uniqueName("_exit");
  EXPECT_EQ(testing::runHelper({"create-section", utf16ToUtf8(name), "_exit"}), 0);
  EXPECT_FALSE(SharedSection::open(name).valid());
}

// A Windows object goes with its last handle, so nothing ever lingers to be listed.
TEST(LingeringObjects, AreNoneOnWindows) {
  SharedSection section = SharedSection::create(uniqueName("lingering"), 4096);
  ASSERT_TRUE(section.valid());
  EXPECT_TRUE(lingeringObjects(16).empty());
}

TEST(RemoveSection, TellsWhetherASectionOfThatNameIsThere) {
  const std::u16string name = uniqueName("remove");
  EXPECT_FALSE(removeSection(name));
  SharedSection owner = SharedSection::create(name, 4096);
  auto* view = static_cast<uint8_t*>(owner.map(4096));
  EXPECT_TRUE(removeSection(name));
  EXPECT_TRUE(removeSection(name)) << "a name cannot be taken away from its holder";
  view[0] = 1;
  owner.close();
  EXPECT_FALSE(removeSection(name));
}

}  // namespace
}  // namespace tv::platform
