/*
 * Runs the built host as a real process for the integration tests and checks what it leaves
 * behind. A HostRun copies the host, and an engine library if one is chosen, into a folder of its
 * own, starts it there with the scenario and journal paths in its environment, and later reads the
 * journal and the event log back from that folder. An Owner plays the other side: it creates the
 * shared block and the frame mutex whose names the host gets as arguments, so create() comes
 * before start(). Tests wait by reading the files again until a condition holds, and
 * expectCleanEnd then checks the finished journal for leaked references and strings.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_environment.h"

namespace fs = std::filesystem;
namespace platform = tv::platform;

namespace it {

namespace {

// Atomic, so that names taken from several threads of one test process still differ; the process
// id in the name separates test processes.
std::atomic<unsigned> nameCounter{0};

// An empty path means that no engine goes into the run's folder; the HostRun constructor tests for
// it.
std::string enginePath(EngineChoice engine) {
  switch (engine) {
    case EngineChoice::Scripted:
      return tv::testing::buildPath(TV_SCRIPTED_ENGINE_PATH);
    case EngineChoice::NoRequestCreate:
      return tv::testing::buildPath(TV_SCRIPTED_NO_REQUEST_CREATE_ENGINE_PATH);
    case EngineChoice::None:
      return {};
  }
  return {};
}

// Four hex digits reach at most 0xFFFF, so three bytes are enough. For example, 0xE9 becomes 0xC3
// 0xA9: 0xC0 with the upper bits (3), then 0x80 with the lower six (0x29).
void appendUtf8(std::string& out, unsigned unit) {
  if (unit < 0x80) {
    out += static_cast<char>(unit);
  } else if (unit < 0x800) {
    out += static_cast<char>(0xC0 | (unit >> 6));
    out += static_cast<char>(0x80 | (unit & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (unit >> 12));
    out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (unit & 0x3F));
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Splits a line into the event name and key=value pairs, where a value with spaces stands in
// quotes. For example, on_paint.done pass=10 kind="a b" gives the event on_paint.done, pass 10 and
// the kind "a b" without its quotes. A repeated key keeps its last value.
JournalLine parseLine(const std::string& line) {
  JournalLine out;
  out.raw = line;
  size_t i = line.find(' ');
  out.event = line.substr(0, i);
  while (i != std::string::npos && i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t eq = line.find('=', i);
    // Text after the last pair that holds no equals sign is dropped here, but stays readable in
    // raw.
    if (eq == std::string::npos) break;
    const std::string key = line.substr(i, eq - i);
    std::string value;
    size_t j = eq + 1;
    if (j < line.size() && line[j] == '"') {
      ++j;
      while (j < line.size() && line[j] != '"') {
        if (line[j] == '\\' && j + 1 < line.size()) {
          const char e = line[j + 1];
          // The backslash is at j, so the last of the four digits is at j + 5 and must still be in
          // the line; the whole escape is six characters long.
          if (e == 'u' && j + 5 < line.size()) {
            unsigned unit = 0;
            for (size_t d = 0; d < 4; ++d) unit = unit * 16 + hexDigit(line[j + 2 + d]);
            appendUtf8(value, unit);
            j += 6;
          } else if (e == 'x' && j + 3 < line.size()) {
            value += static_cast<char>(hexDigit(line[j + 2]) * 16 + hexDigit(line[j + 3]));
            j += 4;
          } else {
            // Any other escaped character stands for itself, which is how a quote or a backslash
            // gets into a value without ending it.
            value += e;
            j += 2;
          }
        } else {
          value += line[j++];
        }
      }
      ++j;  // closing quote
    } else {
      while (j < line.size() && line[j] != ' ') value += line[j++];
    }
    out.kv[key] = value;
    // Without a closing quote j ends one past the line's length, so the outer loop has to compare
    // with less-than, not with inequality.
    i = j;
  }
  // Both stay in kv as well, so get() and num() find them like any other key.
  if (out.has("pass")) out.pass = std::stoull(out.kv["pass"]);
  if (out.has("t")) out.t = std::stod(out.kv["t"]);
  return out;
}

}  // namespace

// For process 4711 the first call with the tag "map" gives tvit-4711-0-map, the next one with "mx"
// tvit-4711-1-mx.
std::string uniqueName(const std::string& tag) {
  return "tvit-" + std::to_string(platform::currentProcessId()) + "-" +
         std::to_string(nameCounter.fetch_add(1)) + "-" + tag;
}

std::u16string u16(const std::string& utf8) { return platform::utf8ToUtf16(utf8); }

// A steady clock does not jump when the system time is set. The frame tests compare these values
// with the journal's t, so both have to count from the same start.
double nowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A file that does not exist reads as empty, so a journal can be polled before the host has
// written it. Binary mode keeps carriage returns, which log() looks for.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// With the error code the call does not throw; a path that cannot be examined counts as absent.
bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// A missing key gives a marker text rather than an empty string, so a comparison with an empty
// value still fails and the output shows why.
std::string JournalLine::get(const std::string& key) const {
  auto it = kv.find(key);
  return it == kv.end() ? std::string("<missing>") : it->second;
}

// Base 0 accepts decimal and 0x values alike: 0xff112233 gives 4279312947, which a 32-bit int
// could not hold. A missing key gives -999999, so checks against small expected numbers fail
// instead of passing by chance.
long long JournalLine::num(const std::string& key) const {
  auto it = kv.find(key);
  if (it == kv.end()) return -999999;
  return std::stoll(it->second, nullptr, 0);
}

Journal parseJournal(const std::string& text) {
  Journal out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(parseLine(line));
  }
  return out;
}

// The pointers lead into j, so the journal has to be kept in a variable and left unchanged while
// they are used; passing host.journal() directly would leave them dangling.
std::vector<const JournalLine*> linesOf(const Journal& j, const std::string& event) {
  std::vector<const JournalLine*> out;
  for (const JournalLine& l : j) {
    if (l.event == event) out.push_back(&l);
  }
  return out;
}

size_t countOf(const Journal& j, const std::string& event) { return linesOf(j, event).size(); }

// The search includes the line at from. The result is signed so that -1 can say there is none.
long indexOf(const Journal& j, const std::string& event, size_t from) {
  for (size_t i = from; i < j.size(); ++i) {
    if (j[i].event == event) return static_cast<long>(i);
  }
  return -1;
}

// ---- HostRun ---------------------------------------------------------------------------

HostRun::HostRun(EngineChoice engine) {
  // Throws on failure because the fatal googletest assertions cannot be used in a constructor.
  const std::u16string made =
      platform::makeUniquePrivateDirectory(u16((fs::temp_directory_path() / "tvit-").string()));
  if (made.empty()) throw std::runtime_error("cannot make a test folder");
  // The host reports its folder as the kernel names it, so compare with the real path.
  dir_ = fs::canonical(platform::utf16ToUtf8(made)).string();
  // Each run has its own copy of the host, so runs side by side do not share a log, a journal or
  // an engine.
  fs::copy_file(tv::testing::buildPath(TV_HOST_PATH), hostPath());
  fs::permissions(hostPath(), fs::perms::owner_all, fs::perm_options::add);
  const std::string engineFile = enginePath(engine);
  if (!engineFile.empty()) {
    // The copy takes the platform's library name whatever the built file is called, so every
    // engine choice looks the same to the host.
    fs::copy_file(engineFile, fs::path(dir_) / fs::path(platform::engineLibraryName()));
  }
  // The host's cache folder lands in here rather than in the user's own temporary
  // folder, and goes with the run's folder.
  fs::create_directory(path("tmp"));
  // Joining with an empty name adds a trailing separator; expectedCacheFolder appends the folder
  // name straight to this string.
  tempDir_ = (fs::path(path("tmp")) / "").string();
}

std::string HostRun::path(const std::string& name) const {
  return (fs::path(dir_) / name).string();
}

std::string HostRun::hostPath() const {
  return path(fs::path(tv::testing::buildPath(TV_HOST_PATH)).filename().string());
}

HostRun::~HostRun() {
  // A host still running is ended and waited for first, since it could otherwise hold or write
  // files in the folder that is removed below.
  if (child_.valid() && !exited_) {
    child_.kill();
    int code = 0;
    child_.wait(10000, &code);
  }
  std::error_code ec;
  // This asks about the whole test, so when a test has two hosts, a failure keeps the folders of
  // both.
  if (::testing::Test::HasFailure()) {
    // Keep what the failed run left and show the end of it in the test output.
    std::printf("host folder kept: %s\n", dir_.c_str());
    const std::string log = readFile(path("zarv-tv-host.log"));
    std::printf("--- event log ---\n%s", log.c_str());
    const Journal j = journal();
    std::printf("--- journal (last lines of %zu) ---\n", j.size());
    // The comparison comes before the subtraction because the size is unsigned: 200 lines start at
    // 140, while 10 lines start at 0 instead of wrapping around.
    for (size_t i = j.size() > 60 ? j.size() - 60 : 0; i < j.size(); ++i) {
      std::printf("%s\n", j[i].raw.c_str());
    }
    return;
  }
  // The error code keeps a failed removal from throwing out of the destructor.
  fs::remove_all(dir_, ec);
}

// Call it before start(), which passes the scenario's path on only if one was set. A second call
// replaces the text.
void HostRun::setScenario(const std::string& text) {
  std::ofstream(path("scenario.txt"), std::ios::binary) << text;
  hasScenario_ = true;
}

void HostRun::start(const std::vector<std::u16string>& args) { startVia(hostPath(), args); }

// One HostRun serves one start: exited_ is not reset here, so after an exit the later calls would
// report the old one. Taking the program as a parameter lets a test start something other than the
// copied host.
void HostRun::startVia(const std::string& program, const std::vector<std::u16string>& args) {
  std::vector<std::string> env = {
      "TV_SCRIPTED_JOURNAL=" + path("journal.txt"),
      "TV_SCRIPTED_SCENARIO=" + (hasScenario_ ? path("scenario.txt") : std::string()),
  };
  for (const std::string& entry : temporaryFolderEnvironment(tempDir_)) env.push_back(entry);
  env.insert(env.end(), extraEnvironment_.begin(), extraEnvironment_.end());
  // Under Wine on a loaded machine, starting the host failed once for a reason we
  // could not find; a real failure to start fails every try.
  platform::ChildProcess child;
  for (int attempt = 0; attempt < 3 && !child.valid(); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    child = platform::ChildProcess::start(u16(program), args, u16(dir_), env);
  }
  if (!child.valid()) throw std::runtime_error("cannot start " + program);
  child_ = std::move(child);
}

// A wait of zero only polls. An exit seen here is stored with its code, so a later waitExit
// returns it without waiting on the process again.
bool HostRun::running() {
  if (exited_) return false;
  int code = 0;
  if (child_.wait(0, &code)) {
    exited_ = true;
    exitCode_ = code;
  }
  return !exited_;
}

// A timeout gives no value, which equals no exit code, so comparing the result with 0 fails for a
// hanging host too. The host is left running and can be waited for again.
std::optional<int> HostRun::waitExit(uint32_t timeoutMs) {
  if (!exited_) {
    int code = 0;
    if (!child_.wait(timeoutMs, &code)) return std::nullopt;
    exited_ = true;
    exitCode_ = code;
  }
  return exitCode_;
}

void HostRun::kill() {
  if (exited_ || !child_.valid()) return;
  child_.kill();
  // The wait lets a test start the next host knowing that this one is normally gone, along with
  // its claim on the cache folder.
  waitExit(10000);
}

// Reads the whole file anew on each call; the result is a snapshot that does not grow with the
// file.
Journal HostRun::journal() const { return parseJournal(readFile(path("journal.txt"))); }

bool HostRun::waitJournal(const std::function<bool(const Journal&)>& done,
                          uint32_t timeoutMs) const {
  const double end = nowMs() + timeoutMs;
  for (;;) {
    // The condition is tested before the time, so even a timeout of 0 gets one look. The end of
    // the host does not stop the wait.
    if (done(journal())) return true;
    if (nowMs() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool HostRun::waitJournalEvent(const std::string& event, uint32_t timeoutMs, size_t count) const {
  // At least count lines are enough, since a running host may write more between two looks.
  return waitJournal([&](const Journal& j) { return countOf(j, event) >= count; }, timeoutMs);
}

bool HostRun::logExists() const { return fileExists(path("zarv-tv-host.log")); }

std::vector<LogLine> HostRun::log() const {
  std::vector<LogLine> out;
  const std::string text = readFile(path("zarv-tv-host.log"));
  // Checked on every read, also while waitLog polls a running host, so the log's lines have to
  // arrive whole.
  if (!text.empty() && text.back() != '\n') ADD_FAILURE() << "the log's last line has no end";
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    LogLine l;
    const size_t space = line.find(' ');
    const std::string tick = line.substr(0, space);
    // The tick is an unsigned 32-bit number in plain decimal, the same on every system.
    const bool digits = !tick.empty() && tick.size() <= 10 &&
                        tick.find_first_not_of("0123456789") == std::string::npos;
    // The order matters: at most ten digits are known to be there before stoull runs, so it cannot
    // throw. Ten digits can still be too many, as in 4294967296, hence the comparison with
    // UINT32_MAX. A bad line fails the test but does not end the reading.
    if (!digits || space == std::string::npos || std::stoull(tick) > UINT32_MAX ||
        line.find('\r') != std::string::npos) {
      ADD_FAILURE() << "not a log line: \"" << line << "\"";
      continue;
    }
    l.tick = static_cast<uint32_t>(std::stoull(tick));
    l.text = line.substr(space + 1);
    out.push_back(l);
  }
  return out;
}

std::vector<std::string> HostRun::logTexts() const {
  std::vector<std::string> out;
  for (const LogLine& l : log()) out.push_back(l.text);
  return out;
}

bool HostRun::waitLog(const std::string& text, uint32_t timeoutMs) const {
  const double end = nowMs() + timeoutMs;
  for (;;) {
    for (const std::string& t : logTexts()) {
      // The whole text has to match, not just a part of it.
      if (t == text) return true;
    }
    if (nowMs() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// ---- Owner -----------------------------------------------------------------------------

Owner::Owner() : mappingName(uniqueName("map")), mutexName(uniqueName("mx")) {}

// The handles are closed before the names are removed. Shared memory on POSIX stays until its name
// is removed, even after the process ends.
Owner::~Owner() {
  mutex_.close();
  section_.close();
  platform::removeSection(u16(mappingName));
  platform::removeMutex(u16(mutexName));
}

void Owner::create(size_t bytes, bool withMutex) {
  section_ = platform::SharedSection::create(u16(mappingName), bytes);
  if (!section_.valid()) throw std::runtime_error("cannot create section " + mappingName);
  auto* view = static_cast<uint8_t*>(section_.map(bytes));
  if (view == nullptr) throw std::runtime_error("cannot map section " + mappingName);
  // A short section is still given a valid header, so that its length is its only fault.
  tv::SharedFrameBlock header{};
  std::memcpy(header.magic, "ZTV5", 4);
  header.ownerPid = platform::currentProcessId();
  header.width = tv::FRAME_WIDTH;
  header.height = tv::FRAME_HEIGHT;
  // Copies no more than the section holds: a section of 16 bytes gets the first 16 bytes of the
  // header.
  std::memcpy(view, &header, std::min(bytes, tv::BLOCK_HEADER_BYTES));
  // The block pointer is set only when a whole block fits, so readFrame(), frameCount() and
  // playerState() need a section of full size.
  if (bytes >= tv::BLOCK_BYTES) block_ = reinterpret_cast<tv::SharedFrameBlock*>(view);
  if (withMutex) {
    mutex_ = platform::NamedMutex::openOrCreate(u16(mutexName), true);
    if (!mutex_.valid()) throw std::runtime_error("cannot create mutex " + mutexName);
  }
}

std::vector<std::u16string> Owner::args() const {
  return {u16("--mapping=" + mappingName), u16("--mutex=" + mutexName)};
}

std::optional<std::vector<uint8_t>> Owner::readFrame(uint32_t timeoutMs) {
  const auto r = mutex_.lock(timeoutMs);
  // An abandoned mutex was left by a holder that died, but the lock is ours all the same, so the
  // frame is read and the mutex unlocked as usual.
  if (r != platform::NamedMutex::LockResult::Acquired &&
      r != platform::NamedMutex::LockResult::Abandoned) {
    return std::nullopt;
  }
  // The pixels are copied out so that the mutex is held only for the copy and not while the test
  // examines them.
  std::vector<uint8_t> pixels(block_->pixels, block_->pixels + tv::FRAME_BYTES);
  mutex_.unlock();
  return pixels;
}

uint32_t Owner::frameCount() const {
  // The host changes this field from another process, so it is loaded atomically; the mutex is not
  // needed for a single number.
  return __atomic_load_n(&block_->frameCount, __ATOMIC_SEQ_CST);
}

int32_t Owner::playerState() const {
  return __atomic_load_n(&block_->playerState, __ATOMIC_SEQ_CST);
}

std::string peerPath() { return tv::testing::buildPath(TV_TEST_PEER_PATH); }

// No value means that the peer did not start or ran out of time, in which case it is killed;
// either way a comparison with 0 fails.
std::optional<int> runPeer(const std::vector<std::u16string>& args, uint32_t timeoutMs) {
  auto child = platform::ChildProcess::start(u16(peerPath()), args);
  if (!child.valid()) return std::nullopt;
  int code = 0;
  if (!child.waitOrKill(timeoutMs, &code)) return std::nullopt;
  return code;
}

}  // namespace it

namespace it {

// Call it once the host has exited, since it expects the summaries written at the exit. Most
// checks do not stop at a failure, so one run shows every leak.
void expectCleanEnd(const Journal& j) {
  for (const JournalLine& l : j) {
    EXPECT_NE(l.event, "error") << l.raw;
    EXPECT_NE(l.event, "scenario_error") << l.raw;
    if (l.event == "string_clear") {
      EXPECT_FALSE(l.has("stale")) << "a string was cleared twice: " << l.raw;
    }
  }
  const long shutdown = indexOf(j, "cef_shutdown");
  ASSERT_GE(shutdown, 0) << "no cef_shutdown";
  EXPECT_EQ(countOf(j, "cef_shutdown"), 1u);
  for (const JournalLine* l : linesOf(j, "refs")) {
    // A counter missing from the line reads as -999999 and fails as well.
    EXPECT_EQ(l->num("browser"), 0) << l->raw;
    EXPECT_EQ(l->num("host"), 0) << l->raw;
    EXPECT_EQ(l->num("main_frame"), 0) << l->raw;
    EXPECT_EQ(l->num("sub_frame"), 0) << l->raw;
    EXPECT_EQ(l->num("command_line"), 0) << l->raw;
    EXPECT_EQ(l->num("dialog_callback"), 0) << l->raw;
  }
  // Every reference that came with a callback argument was given back once (the
  // browser of on_after_created after the main loop).
  for (const JournalLine* l : linesOf(j, "args")) {
    EXPECT_EQ(l->num("not_given_back"), 0) << l->raw;
    EXPECT_EQ(l->num("given_back_twice"), 0) << l->raw;
  }
  EXPECT_EQ(countOf(j, "args"), 2u) << "one summary at cef_shutdown and one at the exit";
  EXPECT_EQ(countOf(j, "arg_leak"), 0u);
  for (const JournalLine* l : linesOf(j, "ref.kept")) {
    EXPECT_EQ(l->get("callback"), "on_after_created") << "only the browser is kept: " << l->raw;
  }
  for (const JournalLine* l : linesOf(j, "strings")) EXPECT_EQ(l->num("live"), 0) << l->raw;
  EXPECT_EQ(countOf(j, "string_leak"), 0u);
  EXPECT_EQ(countOf(j, "strings"), 2u) << "one summary at cef_shutdown and one at the exit";
  // Every string the host had copied was given back once.
  size_t copies = 0, clears = 0;
  // Only sets marked as copies and clears that carry a text are counted, so other string events do
  // not upset the balance.
  for (const JournalLine& l : j) {
    if (l.event == "string_set" && l.get("copy") == "1") ++copies;
    if (l.event == "string_clear" && l.has("text")) ++clears;
  }
  EXPECT_EQ(copies, clears);
  // The browser: the reference handed with on_after_created is the one the host keeps,
  // and it is given back before cef_shutdown; the host takes none of its own.
  if (countOf(j, "on_after_created") != 0) {
    size_t kept = 0;
    for (const JournalLine* l : linesOf(j, "ref.kept")) kept += l->get("obj") == "browser";
    EXPECT_EQ(kept, 1u);
    for (const JournalLine* l : linesOf(j, "ref.add"))
      EXPECT_NE(l->get("obj"), "browser") << l->raw;
  }
  // After cef_shutdown the host calls nothing but string functions and the exit.
  for (size_t i = static_cast<size_t>(shutdown) + 1; i < j.size(); ++i) {
    const std::string& e = j[i].event;
    const bool allowed = e == "refs" || e == "args" || e == "strings" || e == "string_leak" ||
                         e == "unload" || e == "string_set" || e == "string_clear";
    EXPECT_TRUE(allowed) << "after cef_shutdown: " << j[i].raw;
  }
}

// Returns, in order, the lines that are neither one of the fixed messages nor a load error detail.
// For example, "initializing", "alert suppressed", "shutdown complete" leaves just "alert
// suppressed".
std::vector<std::string> statusLines(const std::vector<std::string>& log) {
  static const char* const kFixed[] = {
      "initializing",      "CEF initialize failed", "browser created",    "browser closed",
      "main frame loaded", "frame load failed",     "navigate requested", "shutdown complete"};
  std::vector<std::string> out;
  for (const std::string& line : log) {
    // The detail event of a failed load comes from the host too.
    bool fixed = line.starts_with("load error ");
    // Fixed messages match as whole lines, so a line that merely starts like one is kept.
    for (const char* f : kFixed) fixed = fixed || line == f;
    if (!fixed) out.push_back(line);
  }
  return out;
}

}  // namespace it
