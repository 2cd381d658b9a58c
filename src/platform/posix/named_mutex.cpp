// The named inter-process mutex on POSIX: a small shared-memory object, "/" + name,
// that holds a process-shared, robust, recursive pthread mutex behind a marker. The
// layout is part of the owner protocol (docs/owner-protocol.md); change neither it
// nor the attributes without changing that document.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/posix/shm_names.h"

namespace tv::platform {

namespace {

// "ZTVM" as it lies in memory, read as one little-endian 32-bit number.
constexpr uint32_t MUTEX_MARKER = 0x4D56545A;
constexpr uint32_t MUTEX_LAYOUT_VERSION = 1;
constexpr size_t MUTEX_OBJECT_BYTES = 64;
// How long an opener waits for a creator that has made the object but not yet
// published the marker. Creation takes microseconds; this only runs out when the
// creator died half-way or the name belongs to something else.
constexpr uint32_t MARKER_WAIT_MS = 500;

struct MutexObject {
  uint32_t marker;      // MUTEX_MARKER, stored last (release) by the creator
  uint32_t version;     // MUTEX_LAYOUT_VERSION
  uint32_t mutexBytes;  // sizeof(pthread_mutex_t) of the creator: 40 on x86-64 glibc
  uint32_t reserved;    // zero
  pthread_mutex_t mutex;
};

static_assert(offsetof(MutexObject, marker) == 0);
static_assert(offsetof(MutexObject, version) == 4);
static_assert(offsetof(MutexObject, mutexBytes) == 8);
static_assert(offsetof(MutexObject, mutex) == 16);
static_assert(sizeof(MutexObject) <= MUTEX_OBJECT_BYTES);
#if defined(__x86_64__) && defined(__GLIBC__)
static_assert(sizeof(pthread_mutex_t) == 40, "the documented layout is glibc x86-64's");
#endif

std::atomic_ref<uint32_t> markerOf(MutexObject* object) {
  return std::atomic_ref<uint32_t>(object->marker);
}

bool initialiseMutex(MutexObject* object) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  // Process-shared because two processes lock it; robust so that a holder that dies
  // hands the next locker EOWNERDEAD instead of a mutex locked for ever (the
  // abandoned case); recursive because a Windows mutex may be taken again by the
  // thread that holds it, and the two systems should behave alike.
  bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutex_init(&object->mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

timespec monotonicDeadline(uint32_t timeoutMs) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t nanos = int64_t{now.tv_nsec} + int64_t{timeoutMs % 1000} * 1'000'000;
  timespec deadline{};
  deadline.tv_sec = now.tv_sec + timeoutMs / 1000 + nanos / 1'000'000'000;
  deadline.tv_nsec = static_cast<long>(nanos % 1'000'000'000);
  return deadline;
}

}  // namespace

struct NamedMutex::Impl {
  int fd = -1;
  MutexObject* object = nullptr;
  std::string shmName;
  bool created = false;
  bool removeOnClose = false;
  pid_t creator = 0;

  ~Impl() {
    if (object != nullptr) munmap(object, MUTEX_OBJECT_BYTES);
    if (fd >= 0) ::close(fd);
    if (removeOnClose && creator == getpid()) posix::removeNow(shmName);
  }
};

NamedMutex::NamedMutex() = default;
NamedMutex::~NamedMutex() = default;
NamedMutex::NamedMutex(NamedMutex&&) noexcept = default;
NamedMutex& NamedMutex::operator=(NamedMutex&&) noexcept = default;

namespace {

// Creates the object under `shmName`. Returns the descriptor and the mapped object,
// or -1 with errno EEXIST when another object has that name.
int createObject(const std::string& shmName, bool removeIfCreated, MutexObject** mapped) {
  const int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return -1;
  // A creation that fails half-way removes its name again: otherwise every later
  // opener would find an object without a marker and fail.
  auto abandon = [&] {
    ::close(fd);
    posix::removeNow(shmName);
    errno = EINVAL;
    return -1;
  };
  if (removeIfCreated) posix::removeAtExit(shmName);
  if (ftruncate(fd, MUTEX_OBJECT_BYTES) != 0) return abandon();
  void* view = mmap(nullptr, MUTEX_OBJECT_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) return abandon();
  auto* object = static_cast<MutexObject*>(view);
  object->version = MUTEX_LAYOUT_VERSION;
  object->mutexBytes = sizeof(pthread_mutex_t);
  if (!initialiseMutex(object)) {
    munmap(view, MUTEX_OBJECT_BYTES);
    return abandon();
  }
  // Published last: an opener that sees the marker sees an initialised mutex.
  markerOf(object).store(MUTEX_MARKER, std::memory_order_release);
  *mapped = object;
  return fd;
}

// Opens the existing object under `shmName` and waits briefly for its marker.
// Returns -1 with errno ENOENT when there is none, or another errno when the object
// is not such a mutex.
int openObject(const std::string& shmName, MutexObject** mapped) {
  const int fd = shm_open(shmName.c_str(), O_RDWR, 0);
  if (fd < 0) return -1;
  const uint32_t start = tickCount();
  for (;;) {
    struct stat st {};
    if (fstat(fd, &st) != 0) break;
    // Size 0 is a creator between its shm_open and its ftruncate; any other size
    // than ours is an object of another kind (a section, say).
    if (st.st_size == static_cast<off_t>(MUTEX_OBJECT_BYTES)) {
      void* view = mmap(nullptr, MUTEX_OBJECT_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (view == MAP_FAILED) break;
      auto* object = static_cast<MutexObject*>(view);
      for (;;) {
        if (markerOf(object).load(std::memory_order_acquire) == MUTEX_MARKER &&
            object->version == MUTEX_LAYOUT_VERSION &&
            object->mutexBytes == sizeof(pthread_mutex_t)) {
          *mapped = object;
          return fd;
        }
        if (tickCount() - start >= MARKER_WAIT_MS) break;
        sleepMs(1);
      }
      munmap(view, MUTEX_OBJECT_BYTES);
      break;
    }
    if (st.st_size != 0 || tickCount() - start >= MARKER_WAIT_MS) break;
    sleepMs(1);
  }
  ::close(fd);
  errno = EINVAL;
  return -1;
}

}  // namespace

NamedMutex NamedMutex::openOrCreate(std::u16string_view name, bool removeIfCreated) {
  NamedMutex result;
  std::optional<std::string> shmName = posix::shmObjectName(name);
  if (!shmName) return result;
  // Creating and opening race with other processes doing the same; the loop settles
  // an object that vanished between our attempts.
  for (int attempt = 0; attempt < 8; ++attempt) {
    MutexObject* object = nullptr;
    int fd = createObject(*shmName, removeIfCreated, &object);
    const bool created = fd >= 0;
    if (!created && errno != EEXIST) return result;
    if (!created) {
      fd = openObject(*shmName, &object);
      if (fd < 0 && errno == ENOENT) continue;
      if (fd < 0) return result;
    }
    result.impl_ = std::make_unique<Impl>();
    result.impl_->fd = fd;
    result.impl_->object = object;
    result.impl_->shmName = std::move(*shmName);
    result.impl_->created = created;
    result.impl_->removeOnClose = created && removeIfCreated;
    result.impl_->creator = getpid();
    return result;
  }
  return result;
}

bool NamedMutex::valid() const { return impl_ != nullptr; }

bool NamedMutex::createdHere() const { return impl_ && impl_->created; }

// The abandoned case: a holder that ended without unlocking leaves the mutex to the
// next locker with EOWNERDEAD. We mark it consistent at once, so the caller owns an
// ordinary mutex again and every later locker sees a plain Acquired. What the dead
// holder was guarding may be half written; the caller decides what to do about it.
NamedMutex::LockResult NamedMutex::lock(uint32_t timeoutMs) {
  if (!impl_) return LockResult::Failed;
  pthread_mutex_t* mutex = &impl_->object->mutex;
  // The deadline is on the monotonic clock, so a change of the system time neither
  // shortens nor stretches the wait.
  const timespec deadline = monotonicDeadline(timeoutMs);
  switch (pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline)) {
    case 0:
      return LockResult::Acquired;
    case EOWNERDEAD:
      if (pthread_mutex_consistent(mutex) != 0) {
        pthread_mutex_unlock(mutex);
        return LockResult::Failed;
      }
      return LockResult::Abandoned;
    case ETIMEDOUT:
      return LockResult::TimedOut;
    default:
      // ENOTRECOVERABLE: a holder gave it up without making it consistent (an owner
      // that does not follow the protocol); EAGAIN: the recursion count is exhausted.
      return LockResult::Failed;
  }
}

void NamedMutex::unlock() {
  if (impl_) pthread_mutex_unlock(&impl_->object->mutex);
}

void NamedMutex::close() { impl_.reset(); }

bool removeMutex(std::u16string_view name) {
  std::optional<std::string> shmName = posix::shmObjectName(name);
  return shmName && shm_unlink(shmName->c_str()) == 0;
}

}  // namespace tv::platform
