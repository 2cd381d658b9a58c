// The scripted engine's own checks, driven directly: what it reports when a host leaks a
// string, clears one twice, or keeps references. A correct host never shows these, so
// without this test nothing would prove the integration tests could see them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/cef_capi.h"
#include "harness.h"
#include "test_environment.h"

namespace fs = std::filesystem;
namespace platform = tv::platform;

namespace it {
namespace {

void noAddRef(cef_base_ref_counted_t*) {}
int noRelease(cef_base_ref_counted_t*) { return 0; }
int yes(cef_base_ref_counted_t*) { return 1; }

template <class T>
void staticBase(T& record) {
  record.base.size = sizeof(T);
  record.base.add_ref = noAddRef;
  record.base.release = noRelease;
  record.base.has_one_ref = yes;
  record.base.has_at_least_one_ref = yes;
}

cef_browser_t* keptBrowser = nullptr;
cef_command_line_t* keptCommandLine = nullptr;

// A careless client: it keeps the command line and takes two browser references.
void keepCommandLine(cef_app_t*, const cef_string_t*, cef_command_line_t* commandLine) {
  commandLine->base.add_ref(&commandLine->base);
  keptCommandLine = commandLine;
}

void takeBrowserTwice(cef_life_span_handler_t*, cef_browser_t* browser) {
  browser->base.add_ref(&browser->base);
  browser->base.add_ref(&browser->base);
  keptBrowser = browser;
}

cef_life_span_handler_t lifeSpan{};
cef_life_span_handler_t* getLifeSpan(cef_client_t*) { return &lifeSpan; }

template <class Fn>
Fn symbol(void* library, const char* name) {
  return reinterpret_cast<Fn>(platform::findSymbol(library, name));
}

TEST(ScriptedEngine, ReportsLeakedStringsDoubleClearsAndKeptReferences) {
  HostRun folder;  // only for its fresh folder with a copy of the engine in it
  const std::string journalPath = folder.path("direct-journal.txt");
  const std::string scenarioPath = folder.path("direct-scenario.txt");
  std::ofstream(scenarioPath) << "# a comment\nat 2 paint view 10 10 fill 0x01020304\n"
                              << "at 3 no_such_event\n";
  tv::testing::setEnvironmentVariable("TV_SCRIPTED_JOURNAL", journalPath);
  tv::testing::setEnvironmentVariable("TV_SCRIPTED_SCENARIO", scenarioPath);
  // A copy under a path of its own is a library instance of its own.
  void* library = platform::loadLibrary(
      u16(folder.path(platform::utf16ToUtf8(std::u16string(platform::engineLibraryName())))));
  tv::testing::setEnvironmentVariable("TV_SCRIPTED_JOURNAL", std::nullopt);
  tv::testing::setEnvironmentVariable("TV_SCRIPTED_SCENARIO", std::nullopt);
  ASSERT_NE(library, nullptr);

  auto initialize = symbol<cef_initialize_fn>(library, "cef_initialize");
  auto create =
      symbol<cef_browser_host_create_browser_fn>(library, "cef_browser_host_create_browser");
  auto work = symbol<cef_do_message_loop_work_fn>(library, "cef_do_message_loop_work");
  auto shutdown = symbol<cef_shutdown_fn>(library, "cef_shutdown");
  auto set = symbol<cef_string_utf16_set_fn>(library, "cef_string_utf16_set");
  auto clear = symbol<cef_string_utf16_clear_fn>(library, "cef_string_utf16_clear");
  ASSERT_TRUE(initialize && create && work && shutdown && set && clear);

  const cef_main_args_t args = ownMainArgs();
  cef_settings_t settings{};
  settings.size = sizeof settings;
  cef_app_t app{};
  staticBase(app);
  app.on_before_command_line_processing = keepCommandLine;
  ASSERT_EQ(initialize(&args, &settings, &app, nullptr), 1);

  staticBase(lifeSpan);
  lifeSpan.on_after_created = takeBrowserTwice;
  cef_client_t client{};
  staticBase(client);
  client.get_life_span_handler = getLifeSpan;
  cef_window_info_t window{};
  cef_browser_settings_t browserSettings{};
  browserSettings.size = sizeof browserSettings;
  ASSERT_EQ(create(&window, &client, nullptr, &browserSettings, nullptr, nullptr), 1);
  for (int i = 0; i < 3; ++i) work();
  ASSERT_NE(keptBrowser, nullptr);
  keptBrowser->base.release(&keptBrowser->base);                  // gives back one of its two
  cef_browser_host_t* host = keptBrowser->get_host(keptBrowser);  // and never this one

  const std::u16string leaked = u"left behind \u0141";
  cef_string_t kept{};
  set(leaked.data(), leaked.size(), &kept, 1);
  cef_string_t twice{};
  set(u"twice", 5, &twice, 1);
  const cef_string_t copy = twice;
  clear(&twice);
  cef_string_t again = copy;
  clear(&again);  // the same text a second time, through a copy of the record
  cef_string_t empty{};
  clear(&empty);
  shutdown();
  ASSERT_NE(host, nullptr);

  const Journal j = parseJournal(readFile(journalPath));
  ASSERT_FALSE(j.empty());
  // The scenario: comments skipped, a bad line reported, a paint without a render handler
  // skipped rather than delivered.
  ASSERT_EQ(countOf(j, "scenario_error"), 1u);
  EXPECT_NE(linesOf(j, "scenario_error")[0]->get("what").find("line 3"), std::string::npos);
  bool skippedPaint = false;
  for (const JournalLine* l : linesOf(j, "skipped")) {
    skippedPaint =
        skippedPaint || (l->get("event") == "on_paint" && l->get("reason") == "no-handler");
  }
  EXPECT_TRUE(skippedPaint);
  EXPECT_EQ(linesOf(j, "command_line.done")[0]->num("held"), 1);

  const auto refs = linesOf(j, "refs");
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0]->get("at"), "shutdown");
  EXPECT_EQ(refs[0]->num("browser"), 1);
  EXPECT_EQ(refs[0]->num("host"), 1);
  EXPECT_EQ(refs[0]->num("main_frame"), 0);
  EXPECT_EQ(refs[0]->num("command_line"), 1);

  const auto strings = linesOf(j, "strings");
  ASSERT_EQ(strings.size(), 1u);
  EXPECT_EQ(strings[0]->num("live"), 1);
  const auto leaks = linesOf(j, "string_leak");
  ASSERT_EQ(leaks.size(), 1u);
  EXPECT_EQ(leaks[0]->get("text"), "left behind \xC5\x81");
  const auto clears = linesOf(j, "string_clear");
  ASSERT_EQ(clears.size(), 3u);
  EXPECT_EQ(clears[0]->get("text"), "twice");
  EXPECT_TRUE(clears[1]->has("stale"));
  EXPECT_TRUE(clears[2]->has("empty"));
  size_t errors = 0;
  for (const JournalLine* l : linesOf(j, "error"))
    errors += l->get("what") == "string cleared twice";
  EXPECT_EQ(errors, 1u);
  // The double clear is the only misuse here that the engine calls an error.
  EXPECT_EQ(countOf(j, "error"), 1u);
  clear(&kept);
}

}  // namespace
}  // namespace it
