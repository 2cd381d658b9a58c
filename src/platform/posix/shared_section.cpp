// Named sections as POSIX shared-memory objects: "/" + name, under /dev/shm on Linux.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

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

}  // namespace tv::platform
