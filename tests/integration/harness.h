// What the integration tests share: a fresh folder with a copy of the built host beside
// the chosen engine library, the host started as a real child process, the test process
// playing the owner (section, header, frame mutex), and readers for the host's event log
// and the scripted engine's journal.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "block/shared_frame_block.h"
#include "engine/cef_capi.h"
#include "platform/platform.h"

namespace it {

enum class EngineChoice { Scripted, NoRequestCreate, None };

// A name no other test (in this or another process) uses: "tvit-<pid>-<n>-<tag>".
std::string uniqueName(const std::string& tag);

std::u16string u16(const std::string& utf8);

// Milliseconds on the clock the scripted engine stamps its journal with.
double nowMs();

// ---- The scripted engine's journal -----------------------------------------------------

struct JournalLine {
  std::string event;
  std::map<std::string, std::string> kv;  // quoted values decoded (\uXXXX as UTF-8)
  uint64_t pass = 0;
  double t = 0;
  std::string raw;

  bool has(const std::string& key) const { return kv.count(key) != 0; }
  std::string get(const std::string& key) const;
  long long num(const std::string& key) const;
};

using Journal = std::vector<JournalLine>;

Journal parseJournal(const std::string& text);
std::vector<const JournalLine*> linesOf(const Journal& j, const std::string& event);
size_t countOf(const Journal& j, const std::string& event);
// Index of the first line of that event at or after `from`, or -1.
long indexOf(const Journal& j, const std::string& event, size_t from = 0);

// ---- The host's event log --------------------------------------------------------------

struct LogLine {
  uint32_t tick = 0;
  std::string text;
};

// ---- One run of the host in a folder of its own -------------------------------------------

class HostRun {
 public:
  explicit HostRun(EngineChoice engine = EngineChoice::Scripted);
  ~HostRun();
  HostRun(const HostRun&) = delete;
  HostRun& operator=(const HostRun&) = delete;

  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const;
  // The copy of the host in the folder (tv-host, or tv-host.exe on Windows).
  std::string hostPath() const;
  // The user temporary folder the host is given (where its cache folder goes): a
  // folder of this run unless set otherwise before start(). Ends with a separator.
  const std::string& tempDir() const { return tempDir_; }
  void setTempDir(const std::string& dir) { tempDir_ = dir; }

  void setScenario(const std::string& text);
  // Adds an entry "NAME=value" to the environment the host is started with.
  void addEnvironment(const std::string& entry) { extraEnvironment_.push_back(entry); }
  // Starts the copied host with these arguments; the scenario (if any) and the journal
  // reach the engine through the environment.
  void start(const std::vector<std::u16string>& args);
  // Starts `program` instead (a helper that execs the host with raw arguments).
  void startVia(const std::string& program, const std::vector<std::u16string>& args);
  uint32_t pid() const { return child_.pid(); }
  bool running();

  // Exit code, or nullopt when the host did not end within `timeoutMs`.
  std::optional<int> waitExit(uint32_t timeoutMs);
  void kill();

  Journal journal() const;
  // Polls the journal until `done` holds; false on time-out.
  bool waitJournal(const std::function<bool(const Journal&)>& done, uint32_t timeoutMs) const;
  bool waitJournalEvent(const std::string& event, uint32_t timeoutMs, size_t count = 1) const;

  bool logExists() const;
  // The event log's lines. A line that is not a tick in decimal, a space and the
  // text, ended by "\n" alone, fails the test.
  std::vector<LogLine> log() const;
  std::vector<std::string> logTexts() const;
  bool waitLog(const std::string& text, uint32_t timeoutMs) const;

 private:
  std::string dir_;
  std::string tempDir_;
  bool hasScenario_ = false;
  std::vector<std::string> extraEnvironment_;
  tv::platform::ChildProcess child_;
  bool exited_ = false;
  int exitCode_ = -1;
};

// ---- The test process as owner -----------------------------------------------------------

class Owner {
 public:
  Owner();
  ~Owner();
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  std::string mappingName;
  std::string mutexName;

  // Creates the section (`bytes` long) and writes magic "ZTV5", ownerPid (this process),
  // 960 x 540 into it. The frame mutex is created too unless `withMutex` is false.
  void create(size_t bytes = tv::BLOCK_BYTES, bool withMutex = true);
  tv::SharedFrameBlock* block() const { return block_; }

  std::vector<std::u16string> args() const;

  // Takes the frame mutex for at most `timeoutMs` and copies `pixels`.
  std::optional<std::vector<uint8_t>> readFrame(uint32_t timeoutMs = 1000);
  tv::platform::NamedMutex& mutex() { return mutex_; }

  uint32_t frameCount() const;
  int32_t playerState() const;

 private:
  tv::platform::SharedSection section_;
  tv::platform::NamedMutex mutex_;
  tv::SharedFrameBlock* block_ = nullptr;
};

// The helper process of these tests.
std::string peerPath();

// ---- What the system gives the host ------------------------------------------------

// Whether CEF's main arguments carry the instance handle (Windows) rather than argc
// and argv; the scripted engine journals whichever there are.
bool mainArgsCarryInstance();

// Main arguments for a test that calls the engine itself, as this process's own.
cef_main_args_t ownMainArgs();

// The environment entries ("NAME=value") that make `dir` the host's temporary folder.
std::vector<std::string> temporaryFolderEnvironment(const std::string& dir);

// Runs the helper to its end and returns its exit code (nullopt on time-out).
std::optional<int> runPeer(const std::vector<std::u16string>& args, uint32_t timeoutMs = 20000);

// The one pixel value a scripted "fill pass" paint of that pass has.
inline uint32_t passFill(uint64_t pass) {
  return 0xFF000000u | static_cast<uint32_t>(pass & 0xFFFFFF);
}

std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

}  // namespace it

namespace it {

// What every orderly run must leave in the journal: no engine or scenario errors, every
// reference the host took given back (the browser's own included), no string left set or
// cleared twice, and nothing after cef_shutdown but the process end.
void expectCleanEnd(const Journal& j);

// The lines of the log that are not one of the host's fixed events (the page's status
// messages).
std::vector<std::string> statusLines(const std::vector<std::string>& log);

}  // namespace it
