// Named sections as POSIX shared-memory objects: "/" + name, under /dev/shm on Linux.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/shm_names.h"

namespace tv::platform {

struct SharedSection::Impl {
  int fd = -1;
  std::string shmName;
  bool created = false;
  // The process that created the object; only it removes the name (a forked child
  // closing its copy must not).
  pid_t creator = 0;
  void* view = nullptr;
  size_t viewBytes = 0;

  ~Impl() {
    unmap();
    if (fd >= 0) ::close(fd);
    if (created && creator == getpid()) posix::removeNow(shmName);
  }

  void unmap() {
    if (view != nullptr) munmap(view, viewBytes);
    view = nullptr;
    viewBytes = 0;
  }
};

SharedSection::SharedSection() = default;
SharedSection::~SharedSection() = default;
SharedSection::SharedSection(SharedSection&&) noexcept = default;
SharedSection& SharedSection::operator=(SharedSection&&) noexcept = default;

SharedSection SharedSection::open(std::u16string_view name) {
  SharedSection section;
  std::optional<std::string> shmName = posix::shmObjectName(name);
  if (!shmName) return section;
  // glibc adds O_NOFOLLOW and O_CLOEXEC itself.
  const int fd = shm_open(shmName->c_str(), O_RDWR, 0);
  if (fd < 0) return section;
  section.impl_ = std::make_unique<Impl>();
  section.impl_->fd = fd;
  section.impl_->shmName = std::move(*shmName);
  return section;
}

SharedSection SharedSection::create(std::u16string_view name, size_t bytes) {
  SharedSection section;
  std::optional<std::string> shmName = posix::shmObjectName(name);
  if (!shmName || bytes == 0) return section;
  // Either we make the object (and size it) or we open the one that exists. The
  // loop covers an object removed between our two attempts.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = shm_open(shmName->c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      // Register before sizing, so that not even a failed creation leaves a name behind.
      posix::removeAtExit(*shmName);
      section.impl_ = std::make_unique<Impl>();
      section.impl_->fd = fd;
      section.impl_->shmName = *shmName;
      section.impl_->created = true;
      section.impl_->creator = getpid();
      if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) section.impl_.reset();
      return section;
    }
    if (errno != EEXIST) return section;
    // An existing object keeps its size; a too short one fails at map().
    fd = shm_open(shmName->c_str(), O_RDWR, 0);
    if (fd >= 0) {
      section.impl_ = std::make_unique<Impl>();
      section.impl_->fd = fd;
      section.impl_->shmName = std::move(*shmName);
      return section;
    }
    if (errno != ENOENT) return section;
  }
  return section;
}

bool SharedSection::valid() const { return impl_ != nullptr; }

bool SharedSection::createdHere() const { return impl_ && impl_->created; }

void* SharedSection::map(size_t bytes) {
  if (!impl_ || bytes == 0) return nullptr;
  if (impl_->view != nullptr) return impl_->view;
  // Mapping past the end of a shared-memory object succeeds and then raises SIGBUS
  // on the first access, so the size is checked first: a short section fails here.
  struct stat st {};
  if (fstat(impl_->fd, &st) != 0 || st.st_size < 0 || static_cast<size_t>(st.st_size) < bytes) {
    return nullptr;
  }
  void* view = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, impl_->fd, 0);
  if (view == MAP_FAILED) return nullptr;
  impl_->view = view;
  impl_->viewBytes = bytes;
  return view;
}

void SharedSection::unmap() {
  if (impl_) impl_->unmap();
}

void SharedSection::close() { impl_.reset(); }

bool removeSection(std::u16string_view name) {
  std::optional<std::string> shmName = posix::shmObjectName(name);
  return shmName && shm_unlink(shmName->c_str()) == 0;
}

// ---- What ended processes leave behind ----------------------------------------------

std::vector<LingeringObject> lingeringObjects(size_t headBytes) {
  std::vector<LingeringObject> found;
  const int folder = open(posix::SHM_FOLDER, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return found;
  DIR* dir = fdopendir(folder);
  if (dir == nullptr) {
    ::close(folder);
    return found;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Sections and mutexes are made only with names of valid UTF-8 (shmObjectName);
    // another name could not be handed back to remove it.
    if (utf16ToUtf8(utf8ToUtf16(name)) != name) continue;
    // O_NOFOLLOW: a link is opened as nothing, never as what it points to.
    const int fd = openat(dirfd(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
      LingeringObject object;
      object.name = utf8ToUtf16(name);
      object.size = static_cast<uint64_t>(st.st_size);
      object.head.resize(std::min<uint64_t>(headBytes, object.size));
      const ssize_t got = pread(fd, object.head.data(), object.head.size(), 0);
      object.head.resize(got > 0 ? static_cast<size_t>(got) : 0);
      found.push_back(std::move(object));
    }
    ::close(fd);
  }
  closedir(dir);
  return found;
}

namespace {

// The object name of a path in the shared-memory folder ("/dev/shm/x" gives "x"), as
// /proc shows it. An object whose name is gone shows as "x (deleted)": another object
// than the one the name "x" may now have.
std::optional<std::string> shmNameOfPath(std::string_view path) {
  const std::string_view folder = posix::SHM_FOLDER;
  if (!path.starts_with(folder) || path.size() <= folder.size() + 1 || path[folder.size()] != '/') {
    return std::nullopt;
  }
  return std::string(path.substr(folder.size() + 1));
}

}  // namespace

void markObjectsInUse(std::vector<LingeringObject>& objects) {
  if (objects.empty()) return;
  // Every object that another process has mapped (its maps) or open (its descriptors).
  // /proc shows those of this user's processes; another user cannot open a 0600
  // object of this user in the first place.
  std::set<std::string> used;
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (proc == nullptr) {
    // Nothing can be told: every object counts as used.
    for (LingeringObject& object : objects) object.inUse = true;
    return;
  }
  while (const dirent* entry = readdir(proc)) {
    pid_t pid = 0;
    const std::string_view name = entry->d_name;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid == self) continue;
    const std::string base = "/proc/" + std::string(name);
    std::ifstream maps(base + "/maps");
    for (std::string line; std::getline(maps, line);) {
      // The path is the last field; it begins with the first "/" after the five others.
      const size_t at = line.find(" /");
      if (at != std::string::npos) {
        if (auto shm = shmNameOfPath(std::string_view(line).substr(at + 1))) used.insert(*shm);
      }
    }
    if (DIR* fds = opendir((base + "/fd").c_str())) {
      while (const dirent* fd = readdir(fds)) {
        char target[PATH_MAX];
        const ssize_t n = readlinkat(dirfd(fds), fd->d_name, target, sizeof target);
        if (n <= 0) continue;
        if (auto shm = shmNameOfPath(std::string_view(target, static_cast<size_t>(n)))) {
          used.insert(*shm);
        }
      }
      closedir(fds);
    }
  }
  closedir(proc);
  for (LingeringObject& object : objects) {
    const std::string name = utf16ToUtf8(object.name);
    // A name that /proc would show escaped (a line break in it) cannot be looked up
    // there, so it counts as used.
    object.inUse = used.count(name) != 0 || name.find('\n') != std::string::npos;
  }
}

}  // namespace tv::platform
