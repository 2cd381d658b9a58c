// The scripted engine's own checks, driven directly: what it reports when a host leaks a
// string, clears one twice, keeps references or gives back the reference of a callback
// argument twice. A correct host never shows these, so without these tests nothing would
// prove the integration tests could see them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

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

// A careless client: it keeps the command line it was handed, and keeps the browser of
// on_after_created with a reference of its own on top.
void keepCommandLine(cef_app_t*, const cef_string_t*, cef_command_line_t* commandLine) {
  keptCommandLine = commandLine;
}

void takeBrowserTwice(cef_life_span_handler_t*, cef_browser_t* browser) {
  browser->base.add_ref(&browser->base);
  keptBrowser = browser;
}

cef_life_span_handler_t lifeSpan{};
cef_life_span_handler_t* getLifeSpan(cef_client_t*) { return &lifeSpan; }

template <class Fn>
Fn symbol(void* library, const char* name) {
  return reinterpret_cast<Fn>(platform::findSymbol(library, name));
}

// Loads a copy of the scripted engine of its own (a copy under a path of its own is a
// library instance of its own) that plays `scenario` and journals to `journalPath`.
void* loadEngineCopy(const HostRun& folder, const std::string& scenario,
                     const std::string& journalPath) {
  const std::string scenarioPath = folder.path("direct-scenario.txt");
  std::ofstream(scenarioPath) << scenario;
  tv::testing::setEnvironmentVariable("TV_SCRIPTED_JOURNAL", journalPath);
  tv::testing::setEnvironmentVariable("TV_SCRIPTED_SCENARIO", scenarioPath);
  void* library = platform::loadLibrary(
      u16(folder.path(platform::utf16ToUtf8(std::u16string(platform::engineLibraryName())))));
  tv::testing::setEnvironmentVariable("TV_SCRIPTED_JOURNAL", std::nullopt);
  tv::testing::setEnvironmentVariable("TV_SCRIPTED_SCENARIO", std::nullopt);
  return library;
}

TEST(ScriptedEngine, ReportsLeakedStringsDoubleClearsAndKeptReferences) {
  HostRun folder;  // only for its fresh folder with a copy of the engine in it
  const std::string journalPath = folder.path("direct-journal.txt");
  void* library = loadEngineCopy(
      folder, "# a comment\nat 2 paint view 10 10 fill 0x01020304\nat 3 no_such_event\n",
      journalPath);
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
  // Of the argument references, the command line's and one of the browser's two were
  // never given back; each is named with the callback it came with.
  const auto argSummary = linesOf(j, "args");
  ASSERT_EQ(argSummary.size(), 1u);
  EXPECT_EQ(argSummary[0]->num("kept"), 3);
  EXPECT_EQ(argSummary[0]->num("not_given_back"), 2);
  EXPECT_EQ(argSummary[0]->num("given_back_twice"), 0);
  std::set<std::string> leakedArgs;
  for (const JournalLine* l : linesOf(j, "arg_leak"))
    leakedArgs.insert(l->get("callback") + "/" + l->get("obj"));
  EXPECT_EQ(leakedArgs, (std::set<std::string>{"on_before_command_line_processing/command_line",
                                               "on_after_created/browser"}));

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

// A client that keeps get_view_rect's browser (as a host that never releases its
// arguments would) and gives back the frame of on_load_end twice.
cef_render_handler_t render{};
cef_load_handler_t load{};
cef_render_handler_t* getRender(cef_client_t*) { return &render; }
cef_load_handler_t* getLoad(cef_client_t*) { return &load; }
void keepViewRectBrowser(cef_render_handler_t*, cef_browser_t*, cef_rect_t* rect) {
  *rect = cef_rect_t{0, 0, 960, 540};
}
void releaseFrameTwice(cef_load_handler_t*, cef_browser_t* browser, cef_frame_t* frame, int) {
  browser->base.release(&browser->base);
  frame->base.release(&frame->base);
  frame->base.release(&frame->base);
}
void keepAndGiveBackLater(cef_life_span_handler_t*, cef_browser_t* browser) {
  keptBrowser = browser;
}

TEST(ScriptedEngine, ReportsArgumentReferencesNotGivenBackOrGivenBackTwice) {
  HostRun folder;
  const std::string journalPath = folder.path("direct-journal.txt");
  void* library = loadEngineCopy(folder, "at 2 load_end main 200\n", journalPath);
  ASSERT_NE(library, nullptr);
  auto initialize = symbol<cef_initialize_fn>(library, "cef_initialize");
  auto create =
      symbol<cef_browser_host_create_browser_fn>(library, "cef_browser_host_create_browser");
  auto work = symbol<cef_do_message_loop_work_fn>(library, "cef_do_message_loop_work");
  auto shutdown = symbol<cef_shutdown_fn>(library, "cef_shutdown");
  ASSERT_TRUE(initialize && create && work && shutdown);

  cef_main_args_t args{};
  cef_settings_t settings{};
  settings.size = sizeof settings;
  ASSERT_EQ(initialize(&args, &settings, nullptr, nullptr), 1);
  staticBase(lifeSpan);
  lifeSpan.on_after_created = keepAndGiveBackLater;
  staticBase(render);
  render.get_view_rect = keepViewRectBrowser;
  staticBase(load);
  load.on_load_end = releaseFrameTwice;
  cef_client_t client{};
  staticBase(client);
  client.get_life_span_handler = getLifeSpan;
  client.get_render_handler = getRender;
  client.get_load_handler = getLoad;
  cef_window_info_t window{};
  cef_browser_settings_t browserSettings{};
  browserSettings.size = sizeof browserSettings;
  keptBrowser = nullptr;
  ASSERT_EQ(create(&window, &client, nullptr, &browserSettings, nullptr, nullptr), 1);
  for (int i = 0; i < 3; ++i) work();
  ASSERT_NE(keptBrowser, nullptr);
  keptBrowser->base.release(&keptBrowser->base);  // the kept one, given back in time
  shutdown();

  const Journal j = parseJournal(readFile(journalPath));
  const auto summary = linesOf(j, "args");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0]->num("not_given_back"), 1);
  EXPECT_EQ(summary[0]->num("given_back_twice"), 1);
  const auto leaks = linesOf(j, "arg_leak");
  ASSERT_EQ(leaks.size(), 1u);
  EXPECT_EQ(leaks[0]->get("callback"), "get_view_rect");
  EXPECT_EQ(leaks[0]->get("obj"), "browser");
  bool twiceReported = false;
  for (const JournalLine* l : linesOf(j, "error")) {
    twiceReported =
        twiceReported || (l->get("callback") == "on_load_end" && l->get("obj") == "main_frame");
  }
  EXPECT_TRUE(twiceReported);
}

// Dialogs as CEF treats them: without a handler, or with one that leaves a dialog to
// CEF, CEF's own runner shows it (journaled as dialog_shown); a callback run twice is a
// misuse.
int leaveToCef(cef_jsdialog_handler_t*, cef_browser_t* browser, const cef_string_t*,
               cef_jsdialog_type_t, const cef_string_t*, const cef_string_t*,
               cef_jsdialog_callback_t* callback, int* suppress) {
  *suppress = 0;
  browser->base.release(&browser->base);
  callback->base.release(&callback->base);
  return 0;
}
int answerTwice(cef_jsdialog_handler_t*, cef_browser_t* browser, const cef_string_t*, int,
                cef_jsdialog_callback_t* callback) {
  callback->cont(callback, 1, nullptr);
  callback->cont(callback, 0, nullptr);
  browser->base.release(&browser->base);
  callback->base.release(&callback->base);
  return 1;
}
cef_jsdialog_handler_t jsDialog{};
cef_jsdialog_handler_t* getJsDialog(cef_client_t*) { return &jsDialog; }

TEST(ScriptedEngine, ShowsTheDialogsThatNoHandlerTakesAsCefDoes) {
  const std::string scenario =
      "at 2 dialog alert \"hello\"\n"
      "at 3 dialog confirm \"sure?\"\n"
      "at 4 dialog prompt \"name?\" \"nobody\"\n"
      "at 5 dialog beforeunload \"stay?\" reload\n"
      "at 6 file_dialog save \"Save as\"\n";
  for (const bool withHandler : {false, true}) {
    SCOPED_TRACE(withHandler ? "a handler that leaves dialogs to CEF" : "no dialog handler");
    HostRun folder;
    const std::string journalPath = folder.path("direct-journal.txt");
    void* library = loadEngineCopy(folder, scenario, journalPath);
    ASSERT_NE(library, nullptr);
    auto initialize = symbol<cef_initialize_fn>(library, "cef_initialize");
    auto create =
        symbol<cef_browser_host_create_browser_fn>(library, "cef_browser_host_create_browser");
    auto work = symbol<cef_do_message_loop_work_fn>(library, "cef_do_message_loop_work");
    auto shutdown = symbol<cef_shutdown_fn>(library, "cef_shutdown");
    ASSERT_TRUE(initialize && create && work && shutdown);
    cef_main_args_t args{};
    cef_settings_t settings{};
    settings.size = sizeof settings;
    ASSERT_EQ(initialize(&args, &settings, nullptr, nullptr), 1);
    cef_client_t client{};
    staticBase(client);
    staticBase(jsDialog);
    jsDialog.on_jsdialog = leaveToCef;
    jsDialog.on_before_unload_dialog = answerTwice;
    if (withHandler) client.get_jsdialog_handler = getJsDialog;
    cef_window_info_t window{};
    cef_browser_settings_t browserSettings{};
    browserSettings.size = sizeof browserSettings;
    ASSERT_EQ(create(&window, &client, nullptr, &browserSettings, nullptr, nullptr), 1);
    for (int i = 0; i < 8; ++i) work();
    shutdown();

    const Journal j = parseJournal(readFile(journalPath));
    EXPECT_EQ(countOf(j, "scenario_error"), 0u);
    std::vector<std::string> shown;
    for (const JournalLine* l : linesOf(j, "dialog_shown")) shown.push_back(l->get("kind"));
    const std::vector<std::string> expected =
        withHandler
            ? std::vector<std::string>{"alert", "confirm", "prompt", "file"}
            : std::vector<std::string>{"alert", "confirm", "prompt", "beforeunload", "file"};
    EXPECT_EQ(shown, expected);
    size_t twice = 0;
    for (const JournalLine* l : linesOf(j, "error")) {
      twice += l->get("what") == "a dialog callback was run twice";
    }
    EXPECT_EQ(twice, withHandler ? 1u : 0u);
    if (withHandler) {
      const auto prompt = linesOf(j, "on_jsdialog");
      ASSERT_EQ(prompt.size(), 3u);
      EXPECT_EQ(prompt[2]->get("type"), "prompt");
      EXPECT_EQ(prompt[2]->get("default"), "nobody");
      const auto unload = linesOf(j, "on_before_unload_dialog");
      ASSERT_EQ(unload.size(), 1u);
      EXPECT_EQ(unload[0]->num("reload"), 1);
      EXPECT_EQ(countOf(j, "jsdialog_callback.cont"), 1u) << "only the first answer counts";
    }
    const auto refs = linesOf(j, "refs");
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0]->num("dialog_callback"), 0);
  }
}

}  // namespace
}  // namespace it
