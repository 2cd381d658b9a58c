// playerState in the built host: moves from load ends and load errors, from the page's
// console status messages, and popups that are refused. Each table runs in one host; the
// engine writes the state a case starts from into the block between two passes, fires the
// event, and journals the state it finds right after the callback.
#include <gtest/gtest.h>

#include "harness.h"

namespace it {
namespace {

// Upper bound in milliseconds for one host to play a whole table and exit; running past it fails
// the test's exit check.
constexpr uint32_t kWaitMs = 20000;
// Case i of a table runs on pass kFirstPass + kStep * i, so case 0 is on pass 10 and case 3 on
// pass 16.
constexpr uint64_t kFirstPass = 10;
// A step of 2 leaves the odd passes free between cases; the load test puts its popup on pass 11,
// between cases 0 and 1.
constexpr uint64_t kStep = 2;

// Unscoped with an int base so that the values go straight into the int fields of the tables and
// into std::to_string. The tables also use -1 and 7, which have no name here, to cover values
// below and above the known range.
enum : int { Idle = 0, Navigating = 1, Loaded = 2, Failed = 3, Playing = 4 };

struct StateCase {
  const char* what;
  int before;
  const char* event;  // scripted event
  int after;
};

// Main-frame ends with a status below 400 (0, 200, 399) raise the state to Loaded but never lower
// it: Failed, Playing and 7 stay. From 400 up the result is Failed, unless the page is already
// Playing. Sub-frame ends change nothing, while a load error in either frame gives Failed even
// from Playing, with -3 as the exception. The first row has to end in Loaded, because the popup
// check reads the state it leaves behind.
const StateCase kLoadCases[] = {
    {"main 200 from Navigating", Navigating, "load_end main 200", Loaded},
    {"main 399", Navigating, "load_end main 399", Loaded},
    {"main 0", Navigating, "load_end main 0", Loaded},
    {"main 400", Navigating, "load_end main 400", Failed},
    {"main 404", Navigating, "load_end main 404", Failed},
    {"main 500 from Loaded", Loaded, "load_end main 500", Failed},
    {"main 200 from Idle", Idle, "load_end main 200", Loaded},
    {"main 200 from a negative value", -1, "load_end main 200", Loaded},
    {"main 200 keeps Failed", Failed, "load_end main 200", Failed},
    {"main 200 keeps Playing", Playing, "load_end main 200", Playing},
    {"main 404 keeps Playing", Playing, "load_end main 404", Playing},
    {"main 200 keeps a value above Playing", 7, "load_end main 200", 7},
    {"sub 200 changes nothing", Navigating, "load_end sub 200", Navigating},
    {"sub 404 changes nothing", Loaded, "load_end sub 404", Loaded},
    {"error in main frame", Playing, "load_error main -105", Failed},
    {"error in sub frame", Playing, "load_error sub -105", Failed},
    {"error in sub frame from Loaded", Loaded, "load_error sub -2", Failed},
    {"aborted main load", Loaded, "load_error main -3", Loaded},
    {"aborted sub load", Playing, "load_error sub -3", Playing},
};

// Turns a table into scenario text, with one pass per case. Both vectors are indexed together, so
// before needs at least as many entries as events.
std::string tableScenario(const std::string& mapping, const std::vector<std::string>& events,
                          const std::vector<int>& before) {
  std::string s = "observe_block \"" + mapping + "\"\n";
  for (size_t i = 0; i < events.size(); ++i) {
    const std::string pass = std::to_string(kFirstPass + kStep * i);
    // Each case gets its own starting state on the same pass, ahead of its event, so no result
    // depends on what the previous case left in the block.
    s += "at " + pass + " block_set playerState " + std::to_string(before[i]) + "\n";
    s += "at " + pass + " " + events[i] + "\n";
  }
  // The close request comes one step after the last case: 19 cases end on pass 46 and the close is
  // on pass 48. The exit that the tests wait for comes from this line.
  s += "at " + std::to_string(kFirstPass + kStep * events.size()) + " block_set closeRequested 1\n";
  return s;
}

TEST(PlayerState, LoadEndsAndErrorsMoveItByTheTable) {
  Owner owner;
  owner.create();
  HostRun host;
  std::vector<std::string> events;
  std::vector<int> before;
  for (const StateCase& c : kLoadCases) {
    events.push_back(c.event);
    before.push_back(c.before);
  }
  std::string scenario = tableScenario(owner.mappingName, events, before);
  // A popup asked for in between: refused, and nothing else happens.
  scenario += "at " + std::to_string(kFirstPass + 1) + " popup \"https://popup.invalid/ad\"\n";
  host.setScenario(scenario);
  host.start(owner.args());
  ASSERT_EQ(host.waitExit(kWaitMs), 0);
  const Journal j = host.journal();
  expectCleanEnd(j);

  // Load ends and load errors go into one list in journal order, so that done[i] belongs to row i.
  // The pointers refer into j, which has to outlive them.
  std::vector<const JournalLine*> done;
  for (const JournalLine& l : j) {
    if (l.event == "on_load_end.done" || l.event == "on_load_error.done") done.push_back(&l);
  }
  // Fatal on a mismatch, since the loop below indexes done by table row.
  ASSERT_EQ(done.size(), std::size(kLoadCases));
  size_t mainLoads = 0, failures = 0;
  for (size_t i = 0; i < std::size(kLoadCases); ++i) {
    const StateCase& c = kLoadCases[i];
    SCOPED_TRACE(c.what);
    // The pass ties the entry to its row; a callback missing in one place and doubled in another
    // would keep the count right but fail here.
    EXPECT_EQ(done[i]->pass, kFirstPass + kStep * i);
    EXPECT_EQ(done[i]->num("player_state"), c.after);
    const std::string e = c.event;
    // rfind with position 0 is a prefix test, and the bool adds 0 or 1. Main-frame ends count
    // whatever their status, so a 404 also expects its log line; this table gives 12 of them and 3
    // counted errors.
    mainLoads += e.rfind("load_end main", 0) == 0;
    failures += e.rfind("load_error", 0) == 0 && e.find(" -3") == std::string::npos;
  }
  // The load-end hook asks the frame whether it is the main frame.
  EXPECT_GE(countOf(j, "frame.is_main"), 1u);

  const auto popups = linesOf(j, "on_before_popup.done");
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0]->num("result"), 1) << "every popup is refused";
  // On pass 11 the block still holds the Loaded that the first case produced on pass 10; the
  // second case overwrites it on pass 12.
  EXPECT_EQ(popups[0]->num("player_state"), Loaded);
  EXPECT_EQ(countOf(j, "frame.load_url"), 1u)
      << "only the first navigation; the popup loads nothing";

  // Each main-frame load end logs "main frame loaded", each counted error "frame load failed".
  size_t loadedLines = 0, failedLines = 0;
  for (const std::string& line : host.logTexts()) {
    loadedLines += line == "main frame loaded";
    failedLines += line == "frame load failed";
  }
  EXPECT_EQ(loadedLines, mainLoads);
  EXPECT_EQ(failedLines, failures);
  // No console event is scripted in this run, so load events alone must not produce a status line.
  EXPECT_TRUE(statusLines(host.logTexts()).empty());
}

// Each counted load error logs "frame load failed" and, on the very next line, the
// detail: CEF's code, the URL and the error text, each control character a space. An
// aborted load logs neither.
TEST(PlayerState, EachLoadErrorIsFollowedByItsDetail) {
  // In the last row the error text and the URL both contain a newline; as a space it keeps the "1
  // shutdown complete" part inside the detail line instead of starting a line of its own.
  const struct {
    const char* event;
    const char* detail;  // nullptr: nothing logged
  } cases[] = {
      {"load_error main -202 \"net::ERR_CERT_AUTHORITY_INVALID\" "
       "\"https://localhost:8443/p.html?video=abcdefghijk\"",
       "load error -202 url=https://localhost:8443/p.html?video=abcdefghijk "
       "text=net::ERR_CERT_AUTHORITY_INVALID"},
      {"load_error main -102 \"ERR_CONNECTION_REFUSED\" \"https://localhost:8443/\"",
       "load error -102 url=https://localhost:8443/ text=ERR_CONNECTION_REFUSED"},
      {"load_error main -105 \"ERR_NAME_NOT_RESOLVED\" \"https://no.such.host.invalid/\"",
       "load error -105 url=https://no.such.host.invalid/ text=ERR_NAME_NOT_RESOLVED"},
      {"load_error sub -2 \"ERR_FAILED\" \"https://ads.example/frame\"",
       "load error -2 url=https://ads.example/frame text=ERR_FAILED"},
      {"load_error main -3 \"ERR_ABORTED\" \"https://localhost:8443/\"", nullptr},
      {"load_error main -118 \"\" \"\"", "load error -118 url= text="},
      {"load_error main -7 \"line\\nbreak\" \"https://h/\\n1 shutdown complete\"",
       "load error -7 url=https://h/ 1 shutdown complete text=line break"},
  };
  Owner owner;
  owner.create();
  HostRun host;
  std::vector<std::string> events;
  std::vector<int> before;
  for (const auto& c : cases) {
    events.push_back(c.event);
    // The starting state plays no part in the result here, as only the log is compared.
    before.push_back(Playing);
  }
  host.setScenario(tableScenario(owner.mappingName, events, before));
  host.start(owner.args());
  ASSERT_EQ(host.waitExit(kWaitMs), 0);
  expectCleanEnd(host.journal());

  // Two lines for each counted error: seven cases, one of them aborted, give twelve.
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    if (c.detail == nullptr) continue;
    expected.push_back("frame load failed");
    expected.push_back(c.detail);
  }
  // Both kinds of line are kept in one list in log order, so a swapped pair, a missing detail or a
  // line for the aborted load breaks the comparison.
  std::vector<std::string> seen;
  for (const std::string& line : host.logTexts()) {
    if (line == "frame load failed" || line.starts_with("load error")) seen.push_back(line);
  }
  EXPECT_EQ(seen, expected);
}

struct ConsoleCase {
  const char* what;
  const char* message;  // scenario text of the console event
  int after;            // from Loaded
  const char* logged;   // nullptr: nothing logged
};

// Only text starting with exactly "ZARVTV_" is logged. Of that, the whole text "ZARVTV_PLAYING"
// gives Playing, anything beginning with "ZARVTV_ERROR:" gives Failed, and the rest leaves the
// state alone. Each UTF-16 unit is cut to its low byte: U+0141 becomes 0x41 "A" and U+4E42 becomes
// 0x42 "B", while U+0100 becomes a zero that ends the line before its "B".
const ConsoleCase kConsoleCases[] = {
    {"playing", "\"ZARVTV_PLAYING\"", Playing, "ZARVTV_PLAYING"},
    {"playing with a space after", "\"ZARVTV_PLAYING \"", Loaded, "ZARVTV_PLAYING "},
    {"error prefix alone", "\"ZARVTV_ERROR:\"", Failed, "ZARVTV_ERROR:"},
    {"error with detail", "\"ZARVTV_ERROR:decode 42 \\\"x\\\"\"", Failed,
     "ZARVTV_ERROR:decode 42 \"x\""},
    {"error without colon", "\"ZARVTV_ERROR\"", Loaded, "ZARVTV_ERROR"},
    {"prefix alone", "\"ZARVTV_\"", Loaded, "ZARVTV_"},
    {"prefix in other case", "\"zarvtv_PLAYING\"", Loaded, nullptr},
    {"prefix after a space", "\" ZARVTV_PLAYING\"", Loaded, nullptr},
    {"shorter than the prefix", "\"ZARV\"", Loaded, nullptr},
    {"empty", "\"\"", Loaded, nullptr},
    {"null text", "null", Loaded, nullptr},
    {"ordinary output", "\"hello from the page\" level 2 source \"https://p/\" line 9", Loaded,
     nullptr},
    {"units above U+00FF keep their low byte", "\"ZARVTV_\\u0141\\u4e42Z\"", Loaded, "ZARVTV_ABZ"},
    {"a unit with a zero low byte ends the line", "\"ZARVTV_A\\u0100B\"", Loaded, "ZARVTV_A"},
    {"playing at another level", "\"ZARVTV_PLAYING\" level 4", Playing, "ZARVTV_PLAYING"},
    {"line breaks cannot forge log lines",
     "\"ZARVTV_ERROR:x\\n99999 shutdown complete\\x0d\\n1 initializing\"", Failed,
     "ZARVTV_ERROR:x 99999 shutdown complete  1 initializing"},
};

TEST(PlayerState, ConsoleStatusMessagesAreLoggedAndMoveIt) {
  Owner owner;
  owner.create();
  HostRun host;
  std::vector<std::string> events;
  std::vector<int> before;
  for (const ConsoleCase& c : kConsoleCases) {
    events.push_back(std::string("console ") + c.message);
    before.push_back(Loaded);
  }
  // Then the later message wins: Failed after Playing, Playing after Failed.
  events.push_back("console \"ZARVTV_PLAYING\"");
  before.push_back(Failed);
  events.push_back("console \"ZARVTV_ERROR:x\"");
  before.push_back(Playing);
  host.setScenario(tableScenario(owner.mappingName, events, before));
  host.start(owner.args());
  ASSERT_EQ(host.waitExit(kWaitMs), 0);
  const Journal j = host.journal();
  expectCleanEnd(j);

  const auto done = linesOf(j, "on_console_message.done");
  // The count includes the two events added after the table, which are read by index below.
  ASSERT_EQ(done.size(), events.size());
  std::vector<std::string> expectedLog;
  for (size_t i = 0; i < std::size(kConsoleCases); ++i) {
    const ConsoleCase& c = kConsoleCases[i];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(done[i]->num("result"), 0) << "no message is suppressed";
    EXPECT_EQ(done[i]->num("player_state"), c.after);
    if (c.logged != nullptr) expectedLog.push_back(c.logged);
  }
  // The two extra events follow the last table row, so their entries sit at the table's size and
  // one past it.
  EXPECT_EQ(done[std::size(kConsoleCases)]->num("player_state"), Playing);
  EXPECT_EQ(done[std::size(kConsoleCases) + 1]->num("player_state"), Failed);
  expectedLog.push_back("ZARVTV_PLAYING");
  expectedLog.push_back("ZARVTV_ERROR:x");
  // The whole list is compared in order, so a line logged for a row that expects none fails here
  // as well.
  EXPECT_EQ(statusLines(host.logTexts()), expectedLog);
}

}  // namespace
}  // namespace it
