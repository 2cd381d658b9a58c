// The owner on POSIX: names of the section and the mutex are one path component under
// /dev/shm, and a link can be planted where the cache folder goes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>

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

bool shmExists(const std::string& name) {
  struct stat st {};
  return lstat(("/dev/shm/" + name).c_str(), &st) == 0;
}

// A section holding a block of `ownerPid`, `bytes` long, kept open (and mapped) by this
// test: another process's sweep sees it in use, and leaves it to the test's own.
plat::SharedSection makeBlock(const std::string& name, uint32_t ownerPid,
                              size_t bytes = TV_OWNER_FRAME_BYTES + 80) {
  plat::SharedSection section = plat::SharedSection::create(plat::utf8ToUtf16(name), bytes);
  auto* header = static_cast<uint8_t*>(section.map(bytes));
  if (header != nullptr) {
    std::memcpy(header, "ZTV5", 4);
    std::memcpy(header + 4, &ownerPid, 4);
  }
  return section;
}

// What ended owners left in /dev/shm: their blocks and mutex objects go. A running
// owner's, an object another process still has open, objects that are no block or
// mutex object of ours, and a link planted under a library-made name stay.
TEST_F(OwnerTest, CleanTakesTheObjectsOfEndedOwnersOnly) {
  const uint32_t dead = endedPid();
  const uint32_t live = plat::currentProcessId();
  const std::string tag = std::to_string(live) + "-" + std::to_string(plat::tickCount());
  std::vector<plat::SharedSection> sections;
  std::vector<plat::NamedMutex> mutexes;
  // Names a library of an ended owner made carry its pid; these numbers are far from
  // any an owner of this test uses.
  const std::string deadFrame = "zarv-tv-" + std::to_string(dead) + "-90001-frame";
  const std::string deadMutex = "zarv-tv-" + std::to_string(dead) + "-90002-mutex";
  const std::string customBlock = uniqueName("left-block");
  const std::string customMutex = uniqueName("left-mutex");
  sections.push_back(makeBlock(deadFrame, dead));
  sections.push_back(makeBlock(customBlock, dead));
  for (const std::string& name : {deadMutex, customMutex}) {
    mutexes.push_back(plat::NamedMutex::openOrCreate(plat::utf8ToUtf16(name), true));
  }
  const std::map<std::string, std::pair<int, uint32_t>> expected = {
      {deadFrame, {TV_OWNER_LEFTOVER_SECTION, dead}},
      {customBlock, {TV_OWNER_LEFTOVER_SECTION, dead}},
      {deadMutex, {TV_OWNER_LEFTOVER_MUTEX, dead}},
      {customMutex, {TV_OWNER_LEFTOVER_MUTEX, 0}},
  };

  const std::string liveBlock = uniqueName("live-block");
  const std::string liveNamedBlock = "zarv-tv-" + std::to_string(live) + "-90003-frame";
  const std::string usedBlock = uniqueName("used-block");
  const std::string shortBlock = uniqueName("short-block");
  const std::string blankObject = uniqueName("blank-64");
  const std::string liveMutex = "zarv-tv-" + std::to_string(live) + "-90004-mutex";
  const std::string plantedLink = "zarv-tv-" + std::to_string(dead) + "-90005-frame";
  sections.push_back(makeBlock(liveBlock, live));
  sections.push_back(makeBlock(liveNamedBlock, dead));
  sections.push_back(makeBlock(usedBlock, dead));
  sections.push_back(makeBlock(shortBlock, dead, 4096));
  sections.push_back(plat::SharedSection::create(plat::utf8ToUtf16(blankObject), 64));
  mutexes.push_back(plat::NamedMutex::openOrCreate(plat::utf8ToUtf16(liveMutex), true));
  ASSERT_EQ(symlink(("/dev/shm/" + deadFrame).c_str(), ("/dev/shm/" + plantedLink).c_str()), 0);
  const std::vector<std::string> kept = {liveBlock,   liveNamedBlock, usedBlock,  shortBlock,
                                         blankObject, liveMutex,      plantedLink};
  // Another process holds the used block open.
  const std::string ready = (dir_ / "holding").string();
  auto holder = plat::ChildProcess::start(
      u"/bin/sh", {u"-c", plat::utf8ToUtf16("exec 3</dev/shm/" + usedBlock + "; : >" + ready +
                                            "; exec sleep 300")});
  ASSERT_TRUE(waitFor(10000, [&] { return fs::exists(ready); }));

  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "clean");
    Leftovers found;
    tv_owner_clean(dryRun ? 1 : 0, Leftovers::collect, &found);
    std::map<std::string, std::pair<int, uint32_t>> ours;
    std::set<std::string> listed;
    for (const Leftovers::Entry& e : found.entries) {
      listed.insert(e.name);
      if (expected.count(e.name) == 0) continue;
      ours[e.name] = {e.kind, e.ownerPid};
      EXPECT_EQ(e.removed, dryRun ? 0 : 1) << e.name;
    }
    EXPECT_EQ(ours, expected);
    for (const auto& [name, what] : expected) EXPECT_EQ(shmExists(name), dryRun) << name;
    for (const std::string& name : kept) {
      EXPECT_TRUE(shmExists(name)) << name;
      EXPECT_EQ(listed.count(name), 0u) << name;
    }
  }
  holder.kill();
  holder.wait(10000, nullptr);
  for (const std::string& name : kept) unlink(("/dev/shm/" + name).c_str());
}

// The sweep when an owner starts takes objects as tv_owner_clean does.
TEST_F(OwnerTest, AnOwnerThatStartsSweepsTheObjectsOfEndedOwners) {
  const std::string left = "zarv-tv-" + std::to_string(endedPid()) + "-90006-frame";
  plat::SharedSection block = makeBlock(left, endedPid());
  ASSERT_TRUE(shmExists(left));
  tv_owner_config cfg = config("close after 1\n");
  char err[512];
  owner_ = tv_owner_create(&cfg, err, sizeof err);
  ASSERT_NE(owner_, nullptr) << err;
  EXPECT_FALSE(shmExists(left));
}

// A host path names a program: what it is otherwise is said, before anything starts.
TEST_F(OwnerTest, AHostThatIsNoProgramIsNamed) {
  std::ofstream(dir_ / "plain") << "#!/bin/sh\n";
  const std::string plain = (dir_ / "plain").string();
  tv_owner_config cfg = config("");
  cfg.host_path = plain.c_str();
  char err[512];
  EXPECT_EQ(tv_owner_create(&cfg, err, sizeof err), nullptr);
  EXPECT_NE(std::string(err).find("is not executable"), std::string::npos) << err;
  EXPECT_FALSE(sectionExists(mapping_));
}

}  // namespace
}  // namespace owner_test
