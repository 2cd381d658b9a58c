// Every operating-system service the host and its owners use, in the program's own
// terms. One backend per system implements this header (posix/ and win32/); nothing
// above this layer includes a system header or asks which system it runs on.
//
// Text crosses this interface as UTF-16 (std::u16string), the program's own string
// type; backends convert to whatever the system wants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tv::platform {

// ---- Time and process ------------------------------------------------------------

// Milliseconds since an arbitrary start, as an unsigned 32-bit number that wraps
// around. Differences are taken modulo 2^32 by the callers.
uint32_t tickCount();

void sleepMs(uint32_t ms);

// Microseconds on the system's monotonic clock, which system time changes do not move:
// CLOCK_MONOTONIC on Linux, QueryPerformanceCounter on Windows. The audio block's
// presentation times are on this clock, so an owner compares them with this.
int64_t monotonicMicroseconds();

// Microseconds since the Unix epoch on the system's wall clock (CLOCK_REALTIME,
// GetSystemTimePreciseAsFileTime), which CEF's audio packets are stamped with.
int64_t wallClockMicroseconds();

uint32_t currentProcessId();

// Turns the system's polite requests to end this process (SIGTERM, SIGINT and SIGHUP
// on POSIX systems) into a request the program reads with endRequest() and answers by
// ending in order, instead of ending at once. Each of them is caught once: the same
// signal again ends the process as it would have without this (a second Ctrl-C). Call
// it once, from the main thread. Windows asks a GUI program without windows to end in
// no such way (it is ended by force), so there this does nothing.
void catchEndRequests();

// The name of the first request to end that has arrived ("SIGTERM"), or empty when
// none has.
std::string_view endRequest();

// ---- Paths and arguments ---------------------------------------------------------

// Full path of the running executable, or empty when the system will not say.
std::u16string executablePath();

// Full path of the executable or shared library whose code or data holds `address`
// (the running executable for an address of its own), or empty when the system will
// not say. A library keeps the path it was loaded by, resolved to a full path.
std::u16string modulePathOf(const void* address);

// The folder part of `path`: everything before its last separator, or the root itself
// when that is where the separator stands. Only "/" separates on POSIX systems (a
// "\\" is an ordinary character of a file name there); "/" and "\\" both do on
// Windows. Empty when `path` holds no separator.
std::u16string folderOf(std::u16string_view path);

// `folder` and `name` joined by this system's separator (none is added when `folder`
// already ends with one).
std::u16string joinPath(std::u16string_view folder, std::u16string_view name);

// Makes `dir` the working directory. Returns false on failure.
bool setCurrentDirectory(std::u16string_view dir);

// Whether a file (not a folder) is at `path`, a link to one included.
bool isFile(std::u16string_view path);

// The process's arguments as UTF-16, argument 0 (the program) included. Where the
// system hands a program argc and argv (POSIX), they are converted, and bytes that
// are not valid UTF-8 become U+FFFD, so no argument is ever dropped or cut short.
// Windows hands over one UTF-16 command line instead: it is split as the C runtime
// splits it, argc and argv are not used, and every unit arrives unchanged.
std::vector<std::u16string> commandLineArguments(int argc, char** argv);

// The process's arguments as the program's own strings hold text, argument 0 included:
// on POSIX argv exactly as given (a file name's bytes pass through untouched, valid
// UTF-8 or not); on Windows the UTF-16 command line, split as above, in UTF-8, so
// that no letter outside the system's code page is lost.
std::vector<std::string> commandLineArgumentsUtf8(int argc, char** argv);

// Whether this process's standard error is a terminal (rather than a file or a pipe).
bool standardErrorIsTerminal();

// The current user's own temporary folder, ending with a separator; empty when the
// system cannot tell.
std::u16string userTempDirectory();

// Whether `path` may serve as this user's private cache folder: it does not exist
// yet, or it is a real folder (not a link, nor a junction on Windows) owned by this
// user.
bool isUsablePrivateDirectory(std::u16string_view path);

// Creates a new folder of this user only, named `prefix` followed by a unique
// suffix. Returns its path, or empty on failure.
std::u16string makeUniquePrivateDirectory(std::u16string_view prefix);

// Makes `path` a folder of this user only when nothing is there yet, or accepts a real
// folder (not a link) of this user that is already there. False for anything else (a
// link, a file, another user's folder) and on failure.
bool makePrivateDirectory(std::u16string_view path);

// The names of the entries of the folder `dir` that are folders themselves: links
// (and junctions on Windows) are not, whatever they point to. Empty when `dir` cannot
// be read.
std::vector<std::u16string> subfolderNames(std::u16string_view dir);

// Removes the folder `path` and everything in it, but only when `path` is a real
// folder of this user. Links inside are removed as links and never followed, so
// nothing outside the folder is touched. False when `path` was not such a folder or
// something in it could not be removed.
//
// Windows refuses to delete a file while another process holds it open without
// sharing deletion, as CEF's sub-processes do for a moment after the host ends and a
// virus scanner does with any new file: there the removal is tried again for up to
// `retryMs` milliseconds while the folder is still there. POSIX systems delete open
// files, so one pass decides there.
inline constexpr uint32_t FOLDER_REMOVAL_RETRY_MS = 5000;
bool removePrivateDirectoryTree(std::u16string_view path,
                                uint32_t retryMs = FOLDER_REMOVAL_RETRY_MS);

// A running process's claim on a folder: an exclusive lock on a file inside it that
// the system gives up when the process ends, however it ends, so a crashed holder
// never blocks the next one. Move-only; the destructor gives the claim up.
class FolderClaim {
 public:
  FolderClaim();
  ~FolderClaim();
  FolderClaim(FolderClaim&&) noexcept;
  FolderClaim& operator=(FolderClaim&&) noexcept;
  FolderClaim(const FolderClaim&) = delete;
  FolderClaim& operator=(const FolderClaim&) = delete;

  // Name of the lock file the claim keeps inside the folder.
  static constexpr std::u16string_view LOCK_FILE_NAME = u"tv-host.lock";

  // Claims the existing folder `dir`. Invalid when another running process holds the
  // claim, or the lock file cannot be made (or is a link).
  static FolderClaim take(std::u16string_view dir);

  // Whether another running process holds the claim on `dir`, without taking it or
  // making the lock file. A lock file that cannot be checked (a link, say) counts as
  // held, so that a folder is never taken for free on a guess.
  static bool isHeld(std::u16string_view dir);

  bool valid() const;
  void release();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// ---- Engine library --------------------------------------------------------------

// Loads the library at the full path `path`; nothing is searched. Returns an opaque
// handle, or null. Libraries loaded here are never unloaded.
void* loadLibrary(std::u16string_view path);

// Looks up an exported name; null when missing.
void* findSymbol(void* library, const char* name);

// File name of the engine library on this system ("libcef.so", "libcef.dll").
std::u16string_view engineLibraryName();

// ---- The thread's messages and windows ---------------------------------------------

// Dispatches every message waiting in this thread's queue, without waiting for one.
// Systems that give a thread no message queue (Linux) have nothing to do here.
void pumpThreadMessages();

// The window that the engine's off-screen browser names as its parent: the desktop
// window on Windows, 0 where windowless rendering needs none.
uintptr_t parentWindowHandle();

// ---- Names of sections and mutexes -----------------------------------------------

// Why `name` cannot name a shared section or a named mutex on this system, as a
// phrase that follows "the name" ("is empty", "holds a \"/\""), or empty when it can.
// The section and mutex operations below refuse exactly these names, so an owner
// that checks a name here knows whether the host will be able to open it.
std::string objectNameProblem(std::u16string_view name);

// Why the last SharedSection::create or NamedMutex::openOrCreate of `name` on this
// thread failed, as one sentence, where the system tells something an owner can act
// on (Windows: a "Global\" name without the privilege to create global objects).
// Empty when there is nothing more to say than that it failed.
std::string creationFailureReason(std::u16string_view name);

// ---- Named shared-memory sections ------------------------------------------------

// A named section of shared memory and at most one read-write view of it. Move-only;
// the destructor unmaps and closes. A section that this object created is also
// removed from the system's namespace when it is closed, and, should the process end
// early without closing it, when the process exits.
class SharedSection {
 public:
  SharedSection();
  ~SharedSection();
  SharedSection(SharedSection&&) noexcept;
  SharedSection& operator=(SharedSection&&) noexcept;
  SharedSection(const SharedSection&) = delete;
  SharedSection& operator=(const SharedSection&) = delete;

  // Opens an existing section read-write. Invalid when there is none of that name,
  // the name cannot be a section name here, or access is denied.
  static SharedSection open(std::u16string_view name);

  // Creates a section of `bytes` (zero-filled), or opens an existing one of that name
  // without changing its size. Invalid on failure.
  static SharedSection create(std::u16string_view name, size_t bytes);

  bool valid() const;

  // True when create() made a new section rather than opening an existing one.
  bool createdHere() const;

  // Maps the first `bytes` bytes read-write. Null when the section is shorter than
  // `bytes` (checked before mapping, so a short section never faults on access) or
  // the mapping fails. A second call returns the existing view. Windows keeps a
  // section's size in whole pages, and that is the size compared there.
  void* map(size_t bytes);

  void unmap();
  void close();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Removes a named section from the namespace (owners clean up with this). Views and
// handles already open stay usable. Returns false when there was nothing to remove.
// Windows removes a name with its last handle and offers nothing sooner: there this
// only tells whether a section of that name is still there.
bool removeSection(std::u16string_view name);

// ---- Named inter-process mutex ---------------------------------------------------

// A mutex shared between processes by name. If its holder dies, the next lock
// reports Abandoned and owns the mutex, which is then consistent again.
class NamedMutex {
 public:
  enum class LockResult { Acquired, Abandoned, TimedOut, Failed };

  NamedMutex();
  ~NamedMutex();
  NamedMutex(NamedMutex&&) noexcept;
  NamedMutex& operator=(NamedMutex&&) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Opens the mutex of that name, creating it when no object of that name exists.
  // Invalid when the name is unusable or belongs to an object that is not such a
  // mutex. With `removeIfCreated`, a mutex that this call created is removed from
  // the namespace when it is closed or, should the process end early, at exit.
  static NamedMutex openOrCreate(std::u16string_view name, bool removeIfCreated = false);

  bool valid() const;

  // Waits at most `timeoutMs` (on a clock that system time changes do not move).
  // Acquired and Abandoned both leave the caller owning the mutex.
  LockResult lock(uint32_t timeoutMs);
  void unlock();
  void close();

  // True when openOrCreate() made the object rather than opening it.
  bool createdHere() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Removes a named mutex object from the namespace. Returns false when there was none.
// On Windows, as for sections, it only tells whether one is still there.
bool removeMutex(std::u16string_view name);

// ---- Frame wake-up ---------------------------------------------------------------

// Sleeping until a 32-bit counter in a shared section moves, instead of looking at it
// again and again. Whoever changes the counter calls wake() right after; a process
// that waits for the change calls sleepWhile(). A wake() with nobody asleep costs one
// system call and changes nothing in the section.
//
// Linux: the sleepers sleep on the counter's own address (a futex in shared memory;
// FUTEX_WAKE wakes every sleeper of every process that maps the section). Windows: on
// an auto-reset event named after the section (frameWakeEventName), which wakes one
// sleeper per wake() and stays set until a sleeper takes it.
class FrameWake {
 public:
  FrameWake();
  ~FrameWake();
  FrameWake(FrameWake&&) noexcept;
  FrameWake& operator=(FrameWake&&) noexcept;
  FrameWake(const FrameWake&) = delete;
  FrameWake& operator=(const FrameWake&) = delete;

  // The wake-up of `counter`, which lies in this process's view of the section named
  // `sectionName`. Invalid where the system offers none for that section (Windows:
  // the event's name would be too long, or names an object of another kind); then
  // wake() does nothing and sleepWhile() sleeps a millisecond.
  static FrameWake open(std::u16string_view sectionName, const uint32_t* counter);

  bool valid() const;

  // Wakes the sleepers of this counter, in this process and in others.
  void wake();

  enum class SleepResult { Woken, TimedOut };

  // Sleeps until wake() is called for this counter, the counter no longer holds
  // `seen`, or `timeoutMs` pass. It may also return Woken for no reason: the caller
  // looks at the counter again.
  SleepResult sleepWhile(uint32_t seen, uint32_t timeoutMs);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The name of the event that carries the wake-up of the section `sectionName` on this
// system: the section's name followed by FRAME_WAKE_EVENT_SUFFIX on Windows; empty on
// Linux, which needs no named object, and where the name would not be a usable name
// (too long).
std::u16string frameWakeEventName(std::u16string_view sectionName);

inline constexpr std::u16string_view FRAME_WAKE_EVENT_SUFFIX = u".frame";

// ---- Other processes -------------------------------------------------------------

// Watches another process for its end. Good for that only.
class ProcessWatch {
 public:
  ProcessWatch();
  ~ProcessWatch();
  ProcessWatch(ProcessWatch&&) noexcept;
  ProcessWatch& operator=(ProcessWatch&&) noexcept;
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;

  // Invalid for pid 0, a process that does not exist or has already ended, or one we
  // may not watch.
  static ProcessWatch open(uint32_t pid);

  bool valid() const;

  // A zero-time check: true only when the process is known to have ended. A failed
  // check counts as still running.
  bool hasEnded() const;
  void close();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Why the file `path` cannot be started as a program, as a phrase that follows the
// path ("does not exist", "is a folder", "is not executable"), or empty when nothing
// speaks against it.
std::string programProblem(std::u16string_view path);

// A process this program started. Move-only; the destructor does not end it.
class ChildProcess {
 public:
  ChildProcess();
  ~ChildProcess();
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Whether the child shares this process's process group, and with it the
  // terminal's Ctrl-C, or starts a group of its own that the terminal's Ctrl-C does
  // not reach (POSIX: a new process group; Windows: CREATE_NEW_PROCESS_GROUP).
  enum class Group { Shared, OwnGroup };

  // Starts `program` (a full path) with `args` (argument 0 excluded) in `workDir`
  // (empty: this process's). `env` entries "NAME=value" are added to, or replace,
  // this process's environment. Invalid when the program could not be started.
  static ChildProcess start(std::u16string_view program, const std::vector<std::u16string>& args,
                            std::u16string_view workDir = {},
                            const std::vector<std::string>& env = {}, Group group = Group::Shared);

  bool valid() const;
  uint32_t pid() const;

  // Waits at most `timeoutMs` for the end. True when it ended; `exitCode` is then
  // its exit status, or 128 + the signal number when a signal ended it.
  bool wait(uint32_t timeoutMs, int* exitCode);

  // Ends the process at once (SIGKILL / TerminateProcess). Its exit code is then
  // 128 + 9 on every system. On Windows the child runs in a job object of its own,
  // and the processes it started in that job end with it.
  void kill();

  // wait(), and a child still running after `timeoutMs` is killed and waited for
  // (10 s at most) so that nothing is left behind. True only when it ended on its own.
  bool waitOrKill(uint32_t timeoutMs, int* exitCode);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// ---- What ended processes leave behind --------------------------------------------

// Whether the process `pid` has ended: true for pid 0, for a process that does not
// exist (any more) and for one that has ended but not been reaped; false while it
// runs, and also when the system will not say, so that a caller that removes what an
// ended process left keeps it rather than take it from a running one.
bool processHasEnded(uint32_t pid);

// A named section or mutex object that stays until it is removed by name.
struct LingeringObject {
  std::u16string name;        // as SharedSection::open and NamedMutex take it
  uint64_t size = 0;          // in bytes
  std::vector<uint8_t> head;  // its first bytes: as many as asked for, or all it has
  bool inUse = false;         // set by markObjectsInUse
};

// This user's named sections and mutex objects that stay when the processes that made
// them end: on POSIX every regular file of this user in the shared-memory folder
// (a link there is neither listed nor followed). A Windows object goes with its last
// handle, so nothing is listed there.
std::vector<LingeringObject> lingeringObjects(size_t headBytes);

// Sets `inUse` for each of `objects` that a process other than this one has open or
// mapped, as far as the system shows this user.
void markObjectsInUse(std::vector<LingeringObject>& objects);

// ---- Text ------------------------------------------------------------------------

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

}  // namespace tv::platform
