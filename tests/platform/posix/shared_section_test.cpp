// Named sections as POSIX shared-memory objects: the names they take, their files
// under /dev/shm, the exact size check before mapping, and the removal of what this
// process created.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "shm_paths.h"
#include "test_support.h"

namespace tv::platform {
namespace {

using testing::fileExists;
using testing::shmPath;
using testing::uniqueName;

// The size of the shared frame block; the platform layer itself knows no sizes.
constexpr size_t BLOCK = 2'073'680;

off_t sizeOnDisk(const std::u16string& name) {
  struct stat st {};
  return stat(shmPath(name).c_str(), &st) == 0 ? st.st_size : -1;
}

struct NameCase {
  const char* label;
  std::u16string name;
  const char* problem;  // what objectNameProblem() says
};

// Test names and failure messages show the label, not the bytes of the case.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class UnusableSectionName : public ::testing::TestWithParam<NameCase> {};

// Such names cannot be one file name under /dev/shm, or would meet another name in
// one object; they are refused before the system is asked, and the owner library
// learns why from objectNameProblem().
TEST_P(UnusableSectionName, CannotBeOpenedCreatedOrRemoved) {
  EXPECT_EQ(objectNameProblem(GetParam().name), GetParam().problem);
  EXPECT_FALSE(SharedSection::open(GetParam().name).valid());
  SharedSection created = SharedSection::create(GetParam().name, 4096);
  EXPECT_FALSE(created.valid());
  EXPECT_FALSE(removeSection(GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnusableSectionName,
    ::testing::Values(
        NameCase{"Empty", u"", "is empty"}, NameCase{"Dot", u".", "is \".\" or \"..\""},
        NameCase{"DotDot", u"..", "is \".\" or \"..\""}, NameCase{"Slash", u"/", "holds a \"/\""},
        NameCase{"LeadingSlash", u"/tv-section", "holds a \"/\""},
        NameCase{"InnerSlash", u"tv/section", "holds a \"/\""},
        NameCase{"TrailingSlash", u"tv/", "holds a \"/\""},
        NameCase{"Nul", std::u16string(u"tv\0x", 4), "holds a NUL character"},
        NameCase{"LoneHighSurrogate", std::u16string{u't', 0xD83D, u'v'},
                 "holds an unpaired surrogate"},
        NameCase{"LoneLowSurrogate", std::u16string{u't', 0xDCFA}, "holds an unpaired surrogate"},
        NameCase{"256Bytes", std::u16string(256, u'a'), "is longer than 255 bytes in UTF-8"},
        NameCase{"256BytesOfUtf8", std::u16string(128, u'\u00E9'),
                 "is longer than 255 bytes in UTF-8"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SharedSection, TheLongestNamesWork) {
  std::u16string ascii = uniqueName("long");
  ascii.resize(255, u'x');
  std::u16string wide = uniqueName("wide");
  while (utf16ToUtf8(wide).size() + 3 <= 255) wide.push_back(u'\u20AC');  // 3 bytes each
  wide.resize(wide.size() + (255 - utf16ToUtf8(wide).size()), u'y');
  for (const std::u16string& name : {ascii, wide}) {
    ASSERT_EQ(utf16ToUtf8(name).size(), 255u);
    EXPECT_EQ(objectNameProblem(name), "");
    SharedSection section = SharedSection::create(name, 4096);
    EXPECT_TRUE(section.createdHere());
    EXPECT_TRUE(fileExists(shmPath(name)));
  }
}

TEST(SharedSection, ANameIsItsUtf8FormUnderDevShm) {
  const std::u16string name = uniqueName("caf\u00E9-\U0001F4FA-\uFFFD-Local\\back");
  EXPECT_EQ(objectNameProblem(name), "");
  SharedSection section = SharedSection::create(name, 4096);
  ASSERT_TRUE(section.createdHere());
  EXPECT_TRUE(fileExists(shmPath(name)));
  EXPECT_TRUE(SharedSection::open(name).valid());
}

TEST(SharedSection, CreateMakesANewZeroFilledSectionOfThisUserOnly) {
  const std::u16string name = uniqueName("new");
  SharedSection section = SharedSection::create(name, BLOCK);
  ASSERT_TRUE(section.valid());
  EXPECT_TRUE(section.createdHere());
  struct stat st {};
  ASSERT_EQ(stat(shmPath(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, off_t(BLOCK));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  auto* bytes = static_cast<const uint8_t*>(section.map(BLOCK));
  ASSERT_NE(bytes, nullptr);
  EXPECT_TRUE(std::all_of(bytes, bytes + BLOCK, [](uint8_t b) { return b == 0; }));
}

TEST(SharedSection, CreateOpensAnExistingSectionWithoutResizingIt) {
  const std::u16string name = uniqueName("existing");
  SharedSection first = SharedSection::create(name, 4096);
  ASSERT_TRUE(first.createdHere());
  std::memcpy(first.map(4096), "ZTV5", 4);

  SharedSection second = SharedSection::create(name, BLOCK);
  ASSERT_TRUE(second.valid());
  EXPECT_FALSE(second.createdHere());
  EXPECT_EQ(sizeOnDisk(name), 4096);
  EXPECT_EQ(second.map(BLOCK), nullptr);  // too short: the "view not mappable" case
  void* view = second.map(4096);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::memcmp(view, "ZTV5", 4), 0);
}

// Mapping past the end of a shared-memory object would succeed and then fault on
// the first access; the size check makes a short section a plain failure.
TEST(SharedSection, AShortSectionIsNotMapped) {
  const std::u16string name = uniqueName("short");
  SharedSection owner = SharedSection::create(name, BLOCK / 2);
  SharedSection host = SharedSection::open(name);
  EXPECT_EQ(host.map(BLOCK), nullptr);
  EXPECT_EQ(host.map(BLOCK / 2 + 1), nullptr);
  auto* half = static_cast<uint8_t*>(host.map(BLOCK / 2));
  ASSERT_NE(half, nullptr);
  half[BLOCK / 2 - 1] = 1;
}

TEST(SharedSection, AnObjectOfSizeZeroIsNotMapped) {
  const std::u16string name = uniqueName("zero");
  const int fd = shm_open(("/" + utf16ToUtf8(name)).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  SharedSection host = SharedSection::open(name);
  ASSERT_TRUE(host.valid());
  EXPECT_EQ(host.map(1), nullptr);
  EXPECT_EQ(host.map(0), nullptr);
  EXPECT_TRUE(removeSection(name));
}

TEST(SharedSection, OnlyTheCreatorRemovesTheName) {
  const std::u16string name = uniqueName("lifetime");
  SharedSection owner = SharedSection::create(name, 4096);
  SharedSection host = SharedSection::open(name);
  auto* hostView = static_cast<uint8_t*>(host.map(4096));
  ASSERT_NE(hostView, nullptr);

  SharedSection::open(name).close();
  SharedSection::create(name, 4096).close();  // opened, not created
  EXPECT_TRUE(fileExists(shmPath(name)));

  owner.close();
  EXPECT_FALSE(fileExists(shmPath(name)));
  hostView[0] = 1;  // what is mapped stays usable
  EXPECT_FALSE(owner.valid());
  EXPECT_EQ(owner.map(4096), nullptr);
}

TEST(SharedSection, AMovedSectionIsRemovedOnceByItsLastHolder) {
  const std::u16string name = uniqueName("moved");
  SharedSection kept;
  {
    SharedSection created = SharedSection::create(name, 4096);
    kept = std::move(created);
  }
  EXPECT_TRUE(kept.createdHere());
  EXPECT_TRUE(fileExists(shmPath(name)));
  kept = SharedSection();
  EXPECT_FALSE(fileExists(shmPath(name)));
}

TEST(SharedSection, ACreatedSectionIsRemovedWhenTheProcessExits) {
  for (const char* how : {"exit", "return"}) {
    const std::u16string name = uniqueName(how);
    EXPECT_EQ(testing::runHelper({"create-section", utf16ToUtf8(name), how}), 0) << how;
    EXPECT_FALSE(fileExists(shmPath(name))) << how;
  }
  // _exit() runs no exit handlers; nothing can remove the name then.
  const std::u16string name = uniqueName("_exit");
  EXPECT_EQ(testing::runHelper({"create-section", utf16ToUtf8(name), "_exit"}), 0);
  EXPECT_TRUE(fileExists(shmPath(name)));
  EXPECT_TRUE(removeSection(name));
}

TEST(SharedSection, AForkedChildLeavesItsParentsSectionAlone) {
  const std::u16string name = uniqueName("fork");
  SharedSection section = SharedSection::create(name, 4096);
  ASSERT_TRUE(section.createdHere());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    section.close();
    std::exit(0);  // runs the exit handlers of the copy of this process
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(fileExists(shmPath(name)));
}

// What ended processes leave: every regular object of this user under /dev/shm with
// its size and first bytes, never a link, and whether a process other than this one
// has it open or mapped.
TEST(LingeringObjects, ListsThisUsersObjectsAndWhichOthersUse) {
  const std::u16string mine = uniqueName("lingering");
  const std::u16string used = uniqueName("lingering-used");
  const std::u16string link = uniqueName("lingering-link");
  SharedSection section = SharedSection::create(mine, 4096);
  auto* bytes = static_cast<uint8_t*>(section.map(4096));
  ASSERT_NE(bytes, nullptr);
  std::memcpy(bytes, "ZTV5abc", 7);
  SharedSection other = SharedSection::create(used, 4096);
  ASSERT_NE(other.map(4096), nullptr);
  ASSERT_EQ(symlink(shmPath(mine).c_str(), shmPath(link).c_str()), 0);

  testing::ScratchDir dir;
  ChildProcess user = testing::startHelper({"open-forever", utf16ToUtf8(used), dir.file("ready")});
  ASSERT_TRUE(testing::waitForFile(dir.file("ready")));

  std::vector<LingeringObject> found;
  for (LingeringObject& object : lingeringObjects(4)) {
    EXPECT_NE(object.name, link) << "a link was listed";
    if (object.name == mine || object.name == used) found.push_back(std::move(object));
  }
  ASSERT_EQ(found.size(), 2u);
  if (found[0].name != mine) std::swap(found[0], found[1]);
  EXPECT_EQ(found[0].size, 4096u);
  EXPECT_EQ(found[0].head, (std::vector<uint8_t>{'Z', 'T', 'V', '5'}));
  EXPECT_EQ(found[1].head, (std::vector<uint8_t>{0, 0, 0, 0}));
  markObjectsInUse(found);
  EXPECT_FALSE(found[0].inUse) << "only this process uses it";
  EXPECT_TRUE(found[1].inUse) << "the helper has it mapped";

  user.kill();
  ASSERT_TRUE(user.wait(10000, nullptr));
  markObjectsInUse(found);
  EXPECT_FALSE(found[1].inUse);
  unlink(shmPath(link).c_str());
}

TEST(RemoveSection, RemovesTheNameOnce) {
  const std::u16string name = uniqueName("remove");
  SharedSection owner = SharedSection::create(name, 4096);
  auto* view = static_cast<uint8_t*>(owner.map(4096));
  EXPECT_TRUE(removeSection(name));
  EXPECT_FALSE(removeSection(name));
  EXPECT_FALSE(SharedSection::open(name).valid());
  view[0] = 1;
}

}  // namespace
}  // namespace tv::platform
