// Start-up of the built host: every early exit code, the sub-process dispatch, and the
// configuration it hands the engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

#include "engine/cef_capi.h"
#include "harness.h"

namespace platform = tv::platform;

namespace it {
namespace {

constexpr uint32_t kExitWaitMs = 20000;

enum class Block {
  None,       // no section at all
  Normal,     // the owner's section, header and mutex
  NoMutex,    // the owner's section and header; the mutex left to the host
  Half,       // a section half as long as the block
  Reversed,   // magic bytes in reverse order
  Big,        // right magic, 1920 x 1080
  GoneOwner,  // ownerPid of a process that has ended
  Unreaped,   // ownerPid of a process that has ended but that nobody has waited for yet
};

struct StartCase {
  const char* name;
  EngineChoice engine;
  Block block;
  std::function<std::vector<std::string>(const Owner&)> args;
  std::string scenario;
  int exitCode;
  std::vector<std::string> log;  // expected event log; empty: no log file at all
};

std::vector<std::string> ownerArgs(const Owner& o) {
  return {"--mapping=" + o.mappingName, "--mutex=" + o.mutexName};
}

uint32_t pidOfEndedProcess() {
  auto child = platform::ChildProcess::start(u16(peerPath()), {u"exit", u"0"});
  int code = -1;
  child.wait(10000, &code);
  return child.pid();
}

// A process that has ended and is kept unreaped by `child` (a zombie on POSIX; on
// Windows our handle keeps the process object).
uint32_t pidOfUnreapedProcess(platform::ChildProcess& child) {
  child = platform::ChildProcess::start(u16(peerPath()), {u"exit", u"0"});
  const platform::ProcessWatch watch = platform::ProcessWatch::open(child.pid());
  const uint32_t start = platform::tickCount();
  while (watch.valid() && !watch.hasEnded() && platform::tickCount() - start < 10000) {
    platform::sleepMs(5);
  }
  return child.pid();
}

void setUpBlock(Owner& owner, Block block, platform::ChildProcess& keep) {
  switch (block) {
    case Block::None:
      return;
    case Block::Normal:
      owner.create();
      return;
    case Block::NoMutex:
      owner.create(tv::BLOCK_BYTES, false);
      return;
    case Block::Half:
      owner.create(tv::BLOCK_BYTES / 2);
      return;
    case Block::Reversed:
      owner.create();
      std::memcpy(owner.block()->magic, "5VTZ", 4);
      return;
    case Block::Big:
      owner.create();
      owner.block()->width = 1920;
      owner.block()->height = 1080;
      return;
    case Block::GoneOwner:
      owner.create();
      owner.block()->ownerPid = pidOfEndedProcess();
      return;
    case Block::Unreaped:
      owner.create();
      owner.block()->ownerPid = pidOfUnreapedProcess(keep);
      return;
  }
}

const StartCase kStartCases[] = {
    {"NoEngineBesideHost", EngineChoice::None, Block::Normal, ownerArgs, "", 20, {}},
    {"EngineWithoutRequestCreate",
     EngineChoice::NoRequestCreate,
     Block::Normal,
     ownerArgs,
     "",
     21,
     {}},
    {"NoArguments",
     EngineChoice::Scripted,
     Block::Normal,
     [](const Owner&) { return std::vector<std::string>{}; },
     "",
     22,
     {}},
    {"MutexMissing",
     EngineChoice::Scripted,
     Block::Normal,
     [](const Owner& o) { return std::vector<std::string>{"--mapping=" + o.mappingName}; },
     "",
     22,
     {}},
    {"MutexEmpty",
     EngineChoice::Scripted,
     Block::Normal,
     [](const Owner& o) {
       return std::vector<std::string>{"--mapping=" + o.mappingName, "--mutex="};
     },
     "",
     22,
     {}},
    {"SecondMappingEmpty",
     EngineChoice::Scripted,
     Block::Normal,
     [](const Owner& o) {
       return std::vector<std::string>{"--mapping=" + o.mappingName, "--mutex=" + o.mutexName,
                                       "--mapping="};
     },
     "",
     22,
     {}},
    {"OptionsInOtherCase",
     EngineChoice::Scripted,
     Block::Normal,
     [](const Owner& o) {
       return std::vector<std::string>{"--Mapping=" + o.mappingName, "--MUTEX=" + o.mutexName};
     },
     "",
     22,
     {}},
    {"OptionsWithoutEquals",
     EngineChoice::Scripted,
     Block::Normal,
     [](const Owner& o) {
       return std::vector<std::string>{"--mapping", o.mappingName, "--mutex", o.mutexName};
     },
     "",
     22,
     {}},
    {"SelfTestWithoutMutex",
     EngineChoice::Scripted,
     Block::None,
     [](const Owner& o) {
       return std::vector<std::string>{"--test", "--mapping=" + o.mappingName};
     },
     "",
     22,
     {}},
    {"NoSectionOfThatName", EngineChoice::Scripted, Block::None, ownerArgs, "", 23, {}},
    {"LastMappingWinsAndIsMissing",
     EngineChoice::Scripted,
     Block::Normal,
     [](const Owner& o) {
       return std::vector<std::string>{"--mapping=" + o.mappingName, "--mutex=" + o.mutexName,
                                       "--mapping=" + o.mappingName + "-other"};
     },
     "",
     23,
     {}},
    {"NameHoldingSlash",
     EngineChoice::Scripted,
     Block::Normal,
     [](const Owner& o) {
       return std::vector<std::string>{"--mapping=" + o.mappingName + "/x",
                                       "--mutex=" + o.mutexName};
     },
     "",
     23,
     {}},
    {"NameTooLong",
     EngineChoice::Scripted,
     Block::Normal,
     [](const Owner& o) {
       return std::vector<std::string>{"--mapping=" + o.mappingName + std::string(300, 'a'),
                                       "--mutex=" + o.mutexName};
     },
     "",
     23,
     {}},
    {"SectionHalfAsLong", EngineChoice::Scripted, Block::Half, ownerArgs, "", 24, {}},
    {"MagicReversed", EngineChoice::Scripted, Block::Reversed, ownerArgs, "", 25, {}},
    {"HeaderOf1920x1080", EngineChoice::Scripted, Block::Big, ownerArgs, "", 25, {}},
    {"OwnerAlreadyGone", EngineChoice::Scripted, Block::GoneOwner, ownerArgs, "", 26, {}},
    {"OwnerEndedButNotReaped", EngineChoice::Scripted, Block::Unreaped, ownerArgs, "", 26, {}},
    {"MutexNameIsTheSectionName",
     EngineChoice::Scripted,
     Block::NoMutex,
     [](const Owner& o) {
       return std::vector<std::string>{"--mapping=" + o.mappingName, "--mutex=" + o.mappingName};
     },
     "",
     26,
     {}},
    {"InitializeFails",
     EngineChoice::Scripted,
     Block::Normal,
     ownerArgs,
     "initialize 0\n",
     27,
     {"initializing", "CEF initialize failed"}},
    {"BrowserCreationFails",
     EngineChoice::Scripted,
     Block::Normal,
     ownerArgs,
     "create_browser 0\n",
     28,
     {"initializing"}},
};

// Test names say which case it is; the record itself is not worth printing.
void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class StartUp : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartUp, EndsWithItsExitCode) {
  const StartCase& c = GetParam();
  Owner owner;
  platform::ChildProcess unreaped;
  setUpBlock(owner, c.block, unreaped);
  HostRun host(c.engine);
  if (!c.scenario.empty()) host.setScenario(c.scenario);
  std::vector<std::u16string> args;
  for (const std::string& a : c.args(owner)) args.push_back(u16(a));
  host.start(args);
  ASSERT_EQ(host.waitExit(kExitWaitMs), c.exitCode);

  if (c.log.empty()) {
    EXPECT_FALSE(host.logExists()) << "an early exit must not even create the event log";
  } else {
    EXPECT_EQ(host.logTexts(), c.log);
  }
  // Early exits write nothing into the owner's block.
  if (owner.block() != nullptr && c.block == Block::Normal) {
    EXPECT_EQ(owner.playerState(), 0);
    EXPECT_EQ(owner.frameCount(), 0u);
  }

  const Journal j = host.journal();
  if (c.engine == EngineChoice::None) {
    EXPECT_TRUE(j.empty());
    return;
  }
  if (c.exitCode == 21) {
    // Every entry point is looked up before CEF is asked anything.
    EXPECT_EQ(countOf(j, "cef_execute_process"), 0u);
    EXPECT_EQ(countOf(j, "load"), 1u);
    return;
  }
  ASSERT_EQ(countOf(j, "cef_execute_process"), 1u);
  EXPECT_EQ(linesOf(j, "cef_execute_process.result")[0]->num("value"), -1);
  EXPECT_EQ(countOf(j, "cef_request_create"), 0u) << "present, but never called";
  if (c.exitCode <= 26) {
    EXPECT_EQ(countOf(j, "cef_initialize"), 0u);
    EXPECT_EQ(countOf(j, "cef_shutdown"), 0u);
  }
  if (c.exitCode == 27) {
    ASSERT_EQ(countOf(j, "cef_initialize.result"), 1u);
    EXPECT_EQ(countOf(j, "cef_browser_host_create_browser"), 0u);
    EXPECT_EQ(countOf(j, "cef_shutdown"), 0u) << "a failed initialize is not shut down";
    // The four settings strings are given back whatever the result.
    const long init = indexOf(j, "cef_initialize.result");
    size_t clears = 0;
    for (size_t i = static_cast<size_t>(init); i < j.size(); ++i) {
      clears += j[i].event == "string_clear" && j[i].has("text");
    }
    EXPECT_EQ(clears, 4u);
  }
  if (c.exitCode == 28) {
    const long created = indexOf(j, "cef_browser_host_create_browser.result");
    ASSERT_GE(created, 0);
    const long shutdown = indexOf(j, "cef_shutdown", static_cast<size_t>(created));
    EXPECT_GT(shutdown, created) << "cef_shutdown runs after the failed creation";
    EXPECT_EQ(countOf(j, "cef_do_message_loop_work"), 0u);
    const long clear = indexOf(j, "string_clear", static_cast<size_t>(created));
    ASSERT_GE(clear, 0);
    EXPECT_EQ(j[static_cast<size_t>(clear)].get("text"), "about:blank");
  }
  if (std::string(c.name) == "SelfTestWithoutMutex") {
    EXPECT_FALSE(platform::SharedSection::open(u16(owner.mappingName)).valid())
        << "no section may exist after a self-test that lacked --mutex=";
  }
}

INSTANTIATE_TEST_SUITE_P(ExitCodes, StartUp, ::testing::ValuesIn(kStartCases),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                           return std::string(info.param.name);
                         });

// CEF starts its sub-processes from the host's own executable: such a process ends with
// CEF's result before any option is looked at, and never touches the log.
TEST(SubProcess, EndsWithTheEngineResultBeforeReadingOptions) {
  const std::vector<std::vector<std::u16string>> argLists = {{},
                                                             {u"--type=renderer", u"--lang=en-US"}};
  for (const auto& args : argLists) {
    SCOPED_TRACE(args.size());
    HostRun host;
    host.setScenario("execute_process 7\nprocess_type \"renderer\"\n");
    host.start(args);
    ASSERT_EQ(host.waitExit(kExitWaitMs), 7);
    EXPECT_FALSE(host.logExists());
    const Journal j = host.journal();
    EXPECT_EQ(countOf(j, "cef_initialize"), 0u);
    // The switch hook still runs, inside cef_execute_process.
    const auto hooks = linesOf(j, "app.on_before_command_line_processing");
    ASSERT_EQ(hooks.size(), 1u);
    EXPECT_EQ(hooks[0]->get("during"), "execute_process");
    EXPECT_EQ(hooks[0]->get("process_type"), "renderer");
    EXPECT_EQ(countOf(j, "command_line.append_switch_with_value"), 1u);
    EXPECT_EQ(countOf(j, "command_line.append_switch"), 2u);
    for (const JournalLine* l : linesOf(j, "strings")) EXPECT_EQ(l->num("live"), 0) << l->raw;
  }
}

std::set<std::string> keysOf(const JournalLine& l) {
  std::set<std::string> keys;
  for (const auto& [k, v] : l.kv) {
    if (k != "pass" && k != "t") keys.insert(k);
  }
  return keys;
}

// The whole configuration the host hands the engine, read from one ordinary run.
TEST(Configuration, SettingsSwitchesWindowAndHandlersAsJournaled) {
  Owner owner;
  owner.create();
  HostRun host;  // no scenario: the engine's defaults
  host.start(owner.args());
  ASSERT_TRUE(host.waitJournalEvent("on_after_created", 10000));
  owner.block()->closeRequested = 1;
  ASSERT_EQ(host.waitExit(kExitWaitMs), 0);
  const Journal j = host.journal();
  expectCleanEnd(j);

  // Main arguments are the process's own: argc and argv, or on Windows the
  // instance handle of the executable (CEF reads the arguments from the process).
  const JournalLine& exec = *linesOf(j, "cef_execute_process")[0];
  EXPECT_EQ(exec.has("instance"), mainArgsCarryInstance());
  if (mainArgsCarryInstance()) {
    EXPECT_EQ(exec.get("instance"), "executable");
  }
  EXPECT_EQ(exec.num("argc"), 3);
  EXPECT_EQ(exec.get("argv1"), "--mapping=" + owner.mappingName);
  EXPECT_EQ(exec.get("argv2"), "--mutex=" + owner.mutexName);
  EXPECT_EQ(exec.get("app"), "set");
  EXPECT_EQ(exec.get("sandbox"), "null");
  const JournalLine& init = *linesOf(j, "cef_initialize")[0];
  EXPECT_EQ(init.num("argc"), 3);
  EXPECT_EQ(init.get("sandbox"), "null");

  // The app record: only the switch hook.
  for (const JournalLine* app : linesOf(j, "app")) {
    EXPECT_EQ(app->num("size"), static_cast<long long>(sizeof(cef_app_t)));
    EXPECT_EQ(app->get("base"), "add_ref,release,has_one_ref,has_at_least_one_ref");
    EXPECT_EQ(app->get("set"), "on_before_command_line_processing");
  }

  // Settings: exactly these members are non-zero.
  const auto settings = linesOf(j, "settings");
  ASSERT_EQ(settings.size(), 1u);
  const JournalLine& s = *settings[0];
  const std::string cache =
      host.tempDir() + "ZARV-TV-Cache-" + std::to_string(platform::currentProcessId());
  EXPECT_EQ(s.num("size"), static_cast<long long>(sizeof(cef_settings_t)));
  EXPECT_EQ(s.num("no_sandbox"), 1);
  EXPECT_EQ(s.num("windowless_rendering_enabled"), 1);
  EXPECT_EQ(s.get("cache_path"), cache);
  EXPECT_EQ(s.get("locale"), "en-US");
  EXPECT_EQ(s.num("log_severity"), 4);
  EXPECT_EQ(s.get("resources_dir_path"), host.dir());
  EXPECT_EQ(s.get("locales_dir_path"), host.dir());
  EXPECT_EQ(keysOf(s), (std::set<std::string>{"size", "no_sandbox", "windowless_rendering_enabled",
                                              "cache_path", "locale", "log_severity",
                                              "resources_dir_path", "locales_dir_path"}));

  // Switches, appended during cef_initialize, each string given back right after its call:
  // the value first, then the name.
  const auto hooks = linesOf(j, "app.on_before_command_line_processing");
  ASSERT_EQ(hooks.size(), 1u);
  EXPECT_EQ(hooks[0]->get("during"), "initialize");
  EXPECT_EQ(hooks[0]->get("process_type"), "");
  long i = indexOf(j, "command_line.append_switch_with_value");
  ASSERT_GE(i, 0);
  EXPECT_EQ(j[i].get("name"), "autoplay-policy");
  EXPECT_EQ(j[i].get("value"), "no-user-gesture-required");
  EXPECT_EQ(j[i + 1].event, "string_clear");
  EXPECT_EQ(j[i + 1].get("text"), "no-user-gesture-required");
  EXPECT_EQ(j[i + 2].get("text"), "autoplay-policy");
  std::vector<std::string> plain;
  for (const JournalLine* l : linesOf(j, "command_line.append_switch"))
    plain.push_back(l->get("name"));
  EXPECT_EQ(plain, (std::vector<std::string>{"disable-gpu", "disable-gpu-compositing"}));
  for (long k = indexOf(j, "command_line.append_switch"); k >= 0;
       k = indexOf(j, "command_line.append_switch", static_cast<size_t>(k) + 1)) {
    EXPECT_EQ(j[k + 1].event, "string_clear");
    EXPECT_EQ(j[k + 1].get("text"), j[k].get("name"));
  }
  EXPECT_EQ(linesOf(j, "command_line.done")[0]->num("switches"), 3);
  EXPECT_EQ(linesOf(j, "command_line.done")[0]->num("held"), 0);

  // The settings strings are given back right after cef_initialize, in this order.
  i = indexOf(j, "cef_initialize.result");
  ASSERT_GE(i, 0);
  std::vector<std::string> cleared;
  for (long k = i + 1; k < static_cast<long>(j.size()) && j[k].event == "string_clear"; ++k) {
    cleared.push_back(j[k].get("text"));
  }
  EXPECT_EQ(cleared, (std::vector<std::string>{host.dir(), host.dir(), "en-US", cache}));

  // Window info and browser settings.
  const JournalLine& w = *linesOf(j, "window_info")[0];
  EXPECT_EQ(w.get("bounds"), "0,0,960,540");
  // The desktop window on Windows; none on Linux.
  EXPECT_EQ(static_cast<uintptr_t>(w.num("parent_window")), platform::parentWindowHandle());
  EXPECT_EQ(w.num("windowless_rendering_enabled"), 1);
  EXPECT_EQ(keysOf(w),
            (std::set<std::string>{"bounds", "parent_window", "windowless_rendering_enabled"}));
  const JournalLine& b = *linesOf(j, "browser_settings")[0];
  EXPECT_EQ(b.num("size"), static_cast<long long>(sizeof(cef_browser_settings_t)));
  EXPECT_EQ(b.num("windowless_frame_rate"), 24);
  EXPECT_EQ(keysOf(b), (std::set<std::string>{"size", "windowless_frame_rate"}));

  // Browser creation: "about:blank", no extra info, the global request context; the URL
  // string is given back right after the call.
  const JournalLine& create = *linesOf(j, "cef_browser_host_create_browser")[0];
  EXPECT_EQ(create.get("url"), "about:blank");
  EXPECT_EQ(create.get("extra_info"), "null");
  EXPECT_EQ(create.get("request_context"), "null");
  i = indexOf(j, "cef_browser_host_create_browser.result");
  EXPECT_EQ(j[i + 1].event, "string_clear");
  EXPECT_EQ(j[i + 1].get("text"), "about:blank");

  // The client and its handlers.
  const JournalLine& client = *linesOf(j, "client")[0];
  EXPECT_EQ(client.num("size"), static_cast<long long>(sizeof(cef_client_t)));
  EXPECT_EQ(client.get("base"), "add_ref,release,has_one_ref,has_at_least_one_ref");
  EXPECT_EQ(client.get("set"),
            "get_dialog_handler,get_display_handler,get_jsdialog_handler,get_life_span_handler,"
            "get_load_handler,get_render_handler");
  std::map<std::string, std::pair<long long, std::string>> handlers;
  for (const JournalLine* h : linesOf(j, "handler")) {
    EXPECT_EQ(h->get("base"), "add_ref,release,has_one_ref,has_at_least_one_ref");
    handlers[h->get("kind")] = {h->num("size"), h->get("set")};
  }
  using Expected = std::pair<long long, std::string>;
  EXPECT_EQ(handlers["display"], Expected(sizeof(cef_display_handler_t), "on_console_message"));
  EXPECT_EQ(handlers["life_span"], Expected(sizeof(cef_life_span_handler_t),
                                            "on_before_popup,on_after_created,on_before_close"));
  EXPECT_EQ(handlers["load"], Expected(sizeof(cef_load_handler_t), "on_load_end,on_load_error"));
  EXPECT_EQ(handlers["render"], Expected(sizeof(cef_render_handler_t), "get_view_rect,on_paint"));
  EXPECT_EQ(handlers["jsdialog"],
            Expected(sizeof(cef_jsdialog_handler_t), "on_jsdialog,on_before_unload_dialog"));
  EXPECT_EQ(handlers["dialog"], Expected(sizeof(cef_dialog_handler_t), "on_file_dialog"));
  EXPECT_EQ(handlers.size(), 6u);

  // The view is 960 x 540 at the origin.
  for (const JournalLine* r : linesOf(j, "get_view_rect")) EXPECT_EQ(r->get("rect"), "0,0,960,540");
  EXPECT_GE(countOf(j, "get_view_rect"), 1u);

  const auto log = host.logTexts();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "initializing");
  EXPECT_EQ(log.back(), "shutdown complete");
}

}  // namespace
}  // namespace it

namespace it {
namespace {

// CEF's distribution keeps its locale files in a folder "locales": the host names that
// folder when it holds the locale's file, and its own folder otherwise (files copied
// there loose, as the host once expected them).
TEST(Configuration, LocalesComeFromTheDistributionsFolderWhenItHoldsTheLocale) {
  const struct {
    const char* what;
    std::vector<std::string> files;  // made under the host's folder before it starts
    std::vector<std::string> folders;
    bool inLocales;
  } cases[] = {
      {"no locales folder", {}, {}, false},
      {"the distribution's layout", {"locales/en-US.pak", "locales/ro.pak"}, {"locales"}, true},
      {"a locales folder without the locale", {"locales/ro.pak"}, {"locales"}, false},
      {"loose files beside the host", {"en-US.pak"}, {}, false},
      {"a folder under the locale's name", {}, {"locales", "locales/en-US.pak"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Owner owner;
    owner.create();
    HostRun host;
    for (const std::string& folder : c.folders) {
      ASSERT_TRUE(platform::makePrivateDirectory(u16(host.path(folder))));
    }
    for (const std::string& file : c.files) {
      std::FILE* f = std::fopen(host.path(file).c_str(), "wb");
      ASSERT_NE(f, nullptr) << file;
      std::fclose(f);
    }
    host.setScenario("observe_block \"" + owner.mappingName +
                     "\"\nat 3 block_set closeRequested 1\n");
    host.start(owner.args());
    ASSERT_EQ(host.waitExit(kExitWaitMs), 0);
    const Journal j = host.journal();
    const auto settings = linesOf(j, "settings");
    ASSERT_EQ(settings.size(), 1u);
    const std::string expected =
        c.inLocales ? platform::utf16ToUtf8(platform::joinPath(u16(host.dir()), u"locales"))
                    : host.dir();
    EXPECT_EQ(settings[0]->get("locales_dir_path"), expected);
    EXPECT_EQ(settings[0]->get("resources_dir_path"), host.dir());
  }
}

}  // namespace
}  // namespace it
