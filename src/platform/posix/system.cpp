// Time, paths, arguments and the engine library on POSIX.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"

namespace tv::platform {

// ---- Time and process ------------------------------------------------------------

uint32_t tickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms = uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1'000'000;
  return static_cast<uint32_t>(ms);
}

void sleepMs(uint32_t ms) {
  timespec remaining{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
  // A signal handler that returns cuts the sleep short; sleep the rest.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

uint32_t currentProcessId() { return static_cast<uint32_t>(getpid()); }

// ---- Paths and arguments ---------------------------------------------------------

// Paths cross this interface as UTF-16 and reach the system as UTF-8. A path that is
// not valid UTF-8 comes back with U+FFFD in it and then names nothing.

std::u16string executablePath() {
  std::string buffer(PATH_MAX, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return utf8ToUtf16(buffer);
    }
    buffer.resize(buffer.size() * 2);  // it may have been cut short
  }
}

namespace {

// A path with U+0000 in it would reach the system cut short, naming another place.
bool holdsNul(std::u16string_view path) { return path.find(u'\0') != std::u16string_view::npos; }

}  // namespace

bool setCurrentDirectory(std::u16string_view dir) {
  return !dir.empty() && !holdsNul(dir) && chdir(utf16ToUtf8(dir).c_str()) == 0;
}

std::vector<std::u16string> commandLineArguments(int argc, char** argv) {
  std::vector<std::u16string> args;
  if (argv == nullptr) return args;
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) args.push_back(utf8ToUtf16(argv[i]));
  return args;
}

// Like GetTempPathW, the first usable variable wins and the folder is not checked
// here. Only absolute values count: the host changes its working directory at start,
// so a relative one would name another folder than the user meant.
std::u16string userTempDirectory() {
  for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = getenv(variable);
    if (value != nullptr && value[0] == '/') {
      std::u16string dir = utf8ToUtf16(value);
      if (dir.back() != u'/') dir.push_back(u'/');
      return dir;
    }
  }
  return u"/tmp/";
}

bool isUsablePrivateDirectory(std::u16string_view path) {
  std::string native = utf16ToUtf8(path);
  // lstat of "link/" follows the link; look at the name itself.
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  if (native.empty()) return false;
  struct stat st {};
  if (lstat(native.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

std::u16string makeUniquePrivateDirectory(std::u16string_view prefix) {
  std::string pattern = utf16ToUtf8(prefix) + "XXXXXX";
  // mkdtemp makes the folder with mode 0700.
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return utf8ToUtf16(pattern);
}

// ---- Engine library --------------------------------------------------------------

void* loadLibrary(std::u16string_view path) {
  if (holdsNul(path)) return nullptr;
  const std::string native = utf16ToUtf8(path);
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
