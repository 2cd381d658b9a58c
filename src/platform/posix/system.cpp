// Time, paths, arguments and the engine library on POSIX.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/posix/native_path.h"

namespace tv::platform {

// ---- Time and process ------------------------------------------------------------

uint32_t tickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms = uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1'000'000;
  return static_cast<uint32_t>(ms);
}

int64_t monotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

int64_t wallClockMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return int64_t(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

void sleepMs(uint32_t ms) {
  timespec remaining{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
  // A signal handler that returns cuts the sleep short; sleep the rest.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

uint32_t currentProcessId() { return static_cast<uint32_t>(getpid()); }

// ---- Paths and arguments ---------------------------------------------------------

// Paths cross this interface as UTF-16 and reach the system as the bytes they came
// from (native_path.h), so a folder whose name is not UTF-8 is still found.
using posix::nativePath;
using posix::pathFromNative;

std::u16string executablePath() {
  std::string buffer(PATH_MAX, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return pathFromNative(buffer);
    }
    buffer.resize(buffer.size() * 2);  // it may have been cut short
  }
}

std::u16string modulePathOf(const void* address) {
  Dl_info info{};
  void* extra = nullptr;
  if (dladdr1(address, &info, &extra, RTLD_DL_LINKMAP) == 0 || extra == nullptr) return {};
  // The running executable's map has an empty name (dladdr would give argv[0] for it).
  const char* name = static_cast<const link_map*>(extra)->l_name;
  if (name == nullptr || name[0] == '\0') return executablePath();
  // A library loaded by a relative path keeps that path; it is resolved against the
  // working directory, which is where the loader found it unless it changed since.
  char* resolved = realpath(name, nullptr);
  if (resolved == nullptr) return {};
  std::u16string path = pathFromNative(resolved);
  free(resolved);
  return path;
}

namespace {

// A path with U+0000 in it would reach the system cut short, naming another place.
bool holdsNul(std::u16string_view path) { return path.find(u'\0') != std::u16string_view::npos; }

}  // namespace

std::u16string folderOf(std::u16string_view path) {
  const size_t separator = path.rfind(u'/');
  if (separator == std::u16string_view::npos) return {};
  return std::u16string(path.substr(0, separator == 0 ? 1 : separator));
}

std::u16string joinPath(std::u16string_view folder, std::u16string_view name) {
  std::u16string path(folder);
  if (path.empty() || path.back() != u'/') path.push_back(u'/');
  path += name;
  return path;
}

bool setCurrentDirectory(std::u16string_view dir) {
  return !dir.empty() && !holdsNul(dir) && chdir(nativePath(dir).c_str()) == 0;
}

std::vector<std::string> commandLineArgumentsUtf8(int argc, char** argv) {
  if (argv == nullptr) return {};
  return std::vector<std::string>(argv, argv + argc);
}

bool isFile(std::u16string_view path) {
  struct stat info {};
  return !path.empty() && !holdsNul(path) && stat(nativePath(path).c_str(), &info) == 0 &&
         S_ISREG(info.st_mode);
}

std::vector<std::u16string> commandLineArguments(int argc, char** argv) {
  std::vector<std::u16string> args;
  if (argv == nullptr) return args;
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) args.push_back(utf8ToUtf16(argv[i]));
  return args;
}

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

// $XDG_RUNTIME_DIR, then $TMPDIR, then /tmp: the first that is a folder this user can
// make entries in wins, and a candidate that does not exist or is not such a folder is
// passed over for the next one. Only absolute values count: the host changes its
// working directory at start, so a relative one would name another folder than the
// user meant.
std::u16string userTempDirectory() {
  auto usable = [](const std::string& dir) {
    struct stat st {};
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           access(dir.c_str(), W_OK | X_OK) == 0;
  };
  std::vector<std::string> candidates;
  for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = getenv(variable);
    if (value != nullptr && value[0] == '/') candidates.emplace_back(value);
  }
  candidates.emplace_back("/tmp");
  for (const std::string& candidate : candidates) {
    if (!usable(candidate)) continue;
    std::u16string dir = pathFromNative(candidate);
    if (dir.back() != u'/') dir.push_back(u'/');
    return dir;
  }
  return {};
}

namespace {

// The path as the system takes it, without trailing separators: "link/" would name
// what the link points to, and these checks are about the name itself.
std::string nativeFolderPath(std::u16string_view path) {
  std::string native = nativePath(path);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  return native;
}

bool isOwnRealFolder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

// Empties the folder open as `dirFd` and closes it. Entries are looked at without
// following links, and folders are opened with O_NOFOLLOW, so a link planted inside
// is removed as a link.
bool removeFolderContents(int dirFd) {
  DIR* dir = fdopendir(dirFd);
  if (dir == nullptr) {
    ::close(dirFd);
    return false;
  }
  // Names first: removing entries while reading the folder may skip some.
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  bool removedAll = true;
  for (const std::string& name : names) {
    struct stat st {};
    if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) removedAll = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      const int sub =
          openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0 || !removeFolderContents(sub) ||
          unlinkat(dirfd(dir), name.c_str(), AT_REMOVEDIR) != 0) {
        removedAll = false;
      }
    } else if (unlinkat(dirfd(dir), name.c_str(), 0) != 0 && errno != ENOENT) {
      removedAll = false;
    }
  }
  closedir(dir);
  return removedAll;
}

}  // namespace

bool isUsablePrivateDirectory(std::u16string_view path) {
  const std::string native = nativeFolderPath(path);
  if (native.empty()) return false;
  struct stat st {};
  if (lstat(native.c_str(), &st) != 0) return errno == ENOENT;
  return isOwnRealFolder(st);
}

bool makePrivateDirectory(std::u16string_view path) {
  const std::string native = nativeFolderPath(path);
  if (native.empty()) return false;
  if (mkdir(native.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st {};
  return lstat(native.c_str(), &st) == 0 && isOwnRealFolder(st);
}

std::vector<std::u16string> subfolderNames(std::u16string_view dir) {
  std::vector<std::u16string> names;
  DIR* folder = opendir(nativePath(dir).c_str());
  if (folder == nullptr) return names;
  while (const dirent* entry = readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (fstatat(dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode)) {
      names.push_back(pathFromNative(name));
    }
  }
  closedir(folder);
  return names;
}

bool removePrivateDirectoryTree(std::u16string_view path, uint32_t) {
  const std::string native = nativeFolderPath(path);
  if (native.empty()) return false;
  const int fd = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !isOwnRealFolder(st)) {
    ::close(fd);
    return false;
  }
  const bool emptied = removeFolderContents(fd);
  return rmdir(native.c_str()) == 0 && emptied;
}

std::u16string makeUniquePrivateDirectory(std::u16string_view prefix) {
  std::string pattern = nativePath(prefix) + "XXXXXX";
  // mkdtemp makes the folder with mode 0700.
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pathFromNative(pattern);
}

// ---- Folder claims ---------------------------------------------------------------

// flock: the lock belongs to the open file, which the kernel closes when the process
// ends, and O_CLOEXEC keeps it out of the programs this process starts, so nobody
// else can keep it alive.
struct FolderClaim::Impl {
  int fd = -1;
  ~Impl() {
    if (fd >= 0) ::close(fd);
  }
};

FolderClaim::FolderClaim() = default;
FolderClaim::~FolderClaim() = default;
FolderClaim::FolderClaim(FolderClaim&&) noexcept = default;
FolderClaim& FolderClaim::operator=(FolderClaim&&) noexcept = default;

FolderClaim FolderClaim::take(std::u16string_view dir) {
  FolderClaim claim;
  const std::string lockPath = nativePath(joinPath(dir, LOCK_FILE_NAME));
  const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return claim;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return claim;
  }
  claim.impl_ = std::make_unique<Impl>();
  claim.impl_->fd = fd;
  return claim;
}

bool FolderClaim::isHeld(std::u16string_view dir) {
  const std::string lockPath = nativePath(joinPath(dir, LOCK_FILE_NAME));
  const int fd = open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;
  // A shared lock is refused while a claim holds its exclusive one, and is given up
  // at once otherwise. Anything but a file is no lock file a claim could have made.
  struct stat st {};
  const bool held =
      fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flock(fd, LOCK_SH | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

bool FolderClaim::valid() const { return impl_ != nullptr; }

void FolderClaim::release() { impl_.reset(); }

// ---- Engine library --------------------------------------------------------------

void* loadLibrary(std::u16string_view path) {
  if (holdsNul(path)) return nullptr;
  const std::string native = nativePath(path);
  // dlopen searches for a name without "/", and gives the main program for an empty
  // one; neither is what a caller of this function asked for.
  if (native.find('/') == std::string::npos) return nullptr;
  return dlopen(native.c_str(), RTLD_NOW);
}

void* findSymbol(void* library, const char* name) {
  // A null handle would be RTLD_DEFAULT and search every loaded object.
  if (library == nullptr || name == nullptr) return nullptr;
  return dlsym(library, name);
}

std::u16string_view engineLibraryName() { return u"libcef.so"; }

// ---- The thread's messages and windows -------------------------------------------

// Linux gives a thread no message queue; the engine's work all happens in
// cef_do_message_loop_work.
void pumpThreadMessages() {}

// Windowless rendering needs no parent window here.
uintptr_t parentWindowHandle() { return 0; }

}  // namespace tv::platform
