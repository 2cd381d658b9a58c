// The named mutex as a POSIX shared-memory object: the names it takes, the object's
// layout (an external interface), an owner that makes it by hand, and the removal of
// its name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "mutex_support.h"
#include "platform/platform.h"
#include "shm_paths.h"
#include "test_support.h"

namespace tv::platform {
namespace {

using testing::fileExists;
using testing::lockFromAnotherThread;
using testing::shmPath;
using testing::uniqueName;
using LockResult = NamedMutex::LockResult;

constexpr size_t MUTEX_OBJECT_BYTES = 64;
constexpr uint32_t MUTEX_MARKER = 0x4D56545A;  // "ZTVM"

// An owner that follows docs/owner-protocol.md without this library: it makes the
// object by hand. `beforeMarker` runs after sizing and before the marker is stored.
pthread_mutex_t* createByHand(const std::u16string& name, void (*beforeMarker)() = nullptr) {
  const int fd = shm_open(("/" + utf16ToUtf8(name)).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0 || ftruncate(fd, MUTEX_OBJECT_BYTES) != 0) return nullptr;
  void* view = mmap(nullptr, MUTEX_OBJECT_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (view == MAP_FAILED) return nullptr;
  auto* bytes = static_cast<uint8_t*>(view);
  const uint32_t version = 1, mutexBytes = sizeof(pthread_mutex_t);
  std::memcpy(bytes + 4, &version, 4);
  std::memcpy(bytes + 8, &mutexBytes, 4);
  auto* mutex = reinterpret_cast<pthread_mutex_t*>(bytes + 16);
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (beforeMarker != nullptr) beforeMarker();
  __atomic_store_n(reinterpret_cast<uint32_t*>(bytes), MUTEX_MARKER, __ATOMIC_RELEASE);
  return mutex;
}

TEST(NamedMutex, UnusableNamesGiveNoMutex) {
  for (const std::u16string& name :
       {std::u16string(u""), std::u16string(u"."), std::u16string(u".."), std::u16string(u"a/b"),
        std::u16string(u"/lead"), std::u16string(256, u'm'), std::u16string{u'm', 0xD800},
        std::u16string(u"m\0n", 3)}) {
    NamedMutex mutex = NamedMutex::openOrCreate(name, true);
    EXPECT_FALSE(mutex.valid()) << utf16ToUtf8(name);
    EXPECT_EQ(mutex.lock(0), LockResult::Failed);
    mutex.unlock();  // harmless on an invalid mutex
    EXPECT_FALSE(removeMutex(name));
  }
}

// The object is what an owner in another language has to find or make.
TEST(NamedMutex, TheObjectHasTheDocumentedLayout) {
  const std::u16string name = uniqueName("layout");
  NamedMutex mutex = NamedMutex::openOrCreate(name, true);
  ASSERT_TRUE(mutex.valid());
  struct stat st {};
  ASSERT_EQ(stat(shmPath(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, off_t(MUTEX_OBJECT_BYTES));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  uint8_t bytes[MUTEX_OBJECT_BYTES] = {};
  FILE* f = std::fopen(shmPath(name).c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fread(bytes, 1, sizeof bytes, f), sizeof bytes);
  std::fclose(f);
  auto word = [&](int offset) {
    uint32_t value;
    std::memcpy(&value, bytes + offset, sizeof value);  // little-endian, as on x86-64
    return value;
  };
  EXPECT_EQ(std::memcmp(bytes, "ZTVM", 4), 0);
  EXPECT_EQ(word(0), MUTEX_MARKER);
  EXPECT_EQ(word(4), 1u);   // version
  EXPECT_EQ(word(8), 40u);  // sizeof(pthread_mutex_t)
  EXPECT_EQ(word(12), 0u);
  for (size_t i = 56; i < MUTEX_OBJECT_BYTES; ++i) EXPECT_EQ(bytes[i], 0) << i;
}

TEST(NamedMutex, AMutexMadeByHandAfterTheDocumentIsOpenedAndShared) {
  const std::u16string name = uniqueName("by-hand");
  pthread_mutex_t* byHand = createByHand(name);
  ASSERT_NE(byHand, nullptr);
  NamedMutex mutex = NamedMutex::openOrCreate(name);
  ASSERT_TRUE(mutex.valid());
  EXPECT_FALSE(mutex.createdHere());
  ASSERT_EQ(pthread_mutex_lock(byHand), 0);
  EXPECT_EQ(lockFromAnotherThread(mutex, 0), LockResult::TimedOut);
  ASSERT_EQ(pthread_mutex_unlock(byHand), 0);
  EXPECT_EQ(lockFromAnotherThread(mutex, 0), LockResult::Acquired);
  munmap(reinterpret_cast<uint8_t*>(byHand) - 16, MUTEX_OBJECT_BYTES);
  EXPECT_TRUE(removeMutex(name));
}

// A creator is between making the object and publishing the marker: the opener waits
// for it rather than failing.
TEST(NamedMutex, AnOpenerWaitsForACreatorThatIsStillInitialising) {
  const std::u16string name = uniqueName("slow-creator");
  std::thread creator([&] { createByHand(name, [] { sleepMs(150); }); });
  while (!fileExists(shmPath(name))) sleepMs(1);
  NamedMutex mutex = NamedMutex::openOrCreate(name);
  creator.join();
  ASSERT_TRUE(mutex.valid());
  EXPECT_FALSE(mutex.createdHere());
  EXPECT_EQ(mutex.lock(0), LockResult::Acquired);
  mutex.unlock();
  EXPECT_TRUE(removeMutex(name));
}

// The name of an object of another kind cannot be a mutex: the section's own name
// is the usual mistake. The answer comes at once for a wrong size, and after the
// brief wait for a marker that never comes.
TEST(NamedMutex, AnObjectOfAnotherKindIsNotAMutex) {
  const std::u16string sectionName = uniqueName("section");
  SharedSection section = SharedSection::create(sectionName, 2'073'680);
  ASSERT_TRUE(section.createdHere());
  uint32_t start = tickCount();
  EXPECT_FALSE(NamedMutex::openOrCreate(sectionName).valid());
  EXPECT_LT(tickCount() - start, 400u);

  for (size_t bytes : {size_t{0}, MUTEX_OBJECT_BYTES}) {
    const std::u16string name = uniqueName(bytes == 0 ? "size-0" : "no-marker");
    SharedSection object = SharedSection::create(name, bytes == 0 ? 1 : bytes);
    if (bytes == 0) {
      ASSERT_EQ(truncate(shmPath(name).c_str(), 0), 0);
    }
    start = tickCount();
    EXPECT_FALSE(NamedMutex::openOrCreate(name).valid()) << bytes;
    const uint32_t waited = tickCount() - start;
    EXPECT_GE(waited, 400u) << bytes;
    EXPECT_LT(waited, 3000u) << bytes;
  }
  // Nothing of the failed attempts was removed or changed.
  EXPECT_TRUE(SharedSection::open(sectionName).valid());
  EXPECT_NE(SharedSection::open(sectionName).map(2'073'680), nullptr);
}

TEST(NamedMutex, OnlyACreatorThatAskedForItRemovesTheName) {
  const std::u16string kept = uniqueName("kept");
  NamedMutex::openOrCreate(kept).close();
  EXPECT_TRUE(fileExists(shmPath(kept)));
  NamedMutex::openOrCreate(kept, true).close();  // opened, not created
  EXPECT_TRUE(fileExists(shmPath(kept)));
  EXPECT_TRUE(removeMutex(kept));
  EXPECT_FALSE(removeMutex(kept));

  const std::u16string removed = uniqueName("removed");
  NamedMutex creator = NamedMutex::openOrCreate(removed, true);
  NamedMutex opener = NamedMutex::openOrCreate(removed, true);
  opener.close();
  EXPECT_TRUE(fileExists(shmPath(removed)));
  NamedMutex moved = std::move(creator);
  EXPECT_TRUE(fileExists(shmPath(removed)));
  moved.close();
  EXPECT_FALSE(fileExists(shmPath(removed)));
}

TEST(NamedMutex, ACreatedMutexIsRemovedWhenTheProcessExits) {
  for (const char* how : {"exit", "return"}) {
    const std::u16string name = uniqueName(how);
    EXPECT_EQ(testing::runHelper({"create-mutex", utf16ToUtf8(name), how}), 0) << how;
    EXPECT_FALSE(fileExists(shmPath(name))) << how;
  }
}

}  // namespace
}  // namespace tv::platform
