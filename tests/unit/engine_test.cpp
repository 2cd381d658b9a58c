/*
 * Tests the callback records that the host hands to CEF, together with the text helpers around
 * them. The Handlers fixture puts a fake engine and a shared block into the global host context,
 * and the tests then call the hooks through their records, as CEF would. Results show in the
 * fake's reference counts, in the hooks' return values and in the block's playerState. The other
 * tests cover the load error line and its parser, the switches added to a command line, engine
 * strings and the cache directory name. The context is global, so tests that fill it reset it
 * before and after.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine_api.h"
#include "engine/engine_config.h"
#include "engine/handlers.h"
#include "engine/load_error_event.h"
#include "fake_engine.h"

namespace tv {
namespace {

class Handlers : public ::testing::Test {
 protected:
  // The reset comes first, so that nothing is left from an earlier test and the steps after it are
  // not undone.
  void SetUp() override {
    resetHostContext();
    fake.install();
    hostContext().block = block.block.get();
    fillHandlerRecords();
  }
  // Runs before the fixture's members are destroyed, so the context is cleared while the fake and
  // the block it refers to still exist.
  void TearDown() override { resetHostContext(); }

  // The hand functions pass a counted reference, as CEF does with each record argument, and the
  // hook has to release it. Tests see a missed release as a count that stays too high.
  void loadEnd(cef_frame_t* frame, int status) {
    hostLoadHandler()->on_load_end(hostLoadHandler(), fake.handBrowser(), fake.handFrame(frame),
                                   status);
  }
  // Error text and URL are null, so each use of this helper also takes the hook through its path
  // for absent strings. The code is a plain int to let tables of cases hold bare numbers.
  void loadError(cef_frame_t* frame, int code) {
    hostLoadHandler()->on_load_error(hostLoadHandler(), fake.handBrowser(), fake.handFrame(frame),
                                     static_cast<cef_errorcode_t>(code), nullptr, nullptr);
  }

  testing::FakeEngine fake;
  testing::TestBlock block;
};

TEST_F(Handlers, RecordsCarryTheirSizesAndOnlyTheirHooks) {
  cef_client_t* client = hostClient();
  // CEF uses the size to tell which members a record has, so each record must carry the size of
  // its own struct and not that of the base.
  EXPECT_EQ(client->base.size, sizeof(cef_client_t));
  EXPECT_EQ(client->get_display_handler(client), hostDisplayHandler());
  EXPECT_EQ(client->get_life_span_handler(client), hostLifeSpanHandler());
  EXPECT_EQ(client->get_load_handler(client), hostLoadHandler());
  EXPECT_EQ(client->get_render_handler(client), hostRenderHandler());
  EXPECT_EQ(client->get_jsdialog_handler(client), hostJsDialogHandler());
  EXPECT_EQ(client->get_dialog_handler(client), hostDialogHandler());
  // CEF treats a null hook as not implemented and falls back to its default. A hook set by
  // accident would change behaviour, so the test pins the null ones as well.
  EXPECT_EQ(client->get_request_handler, nullptr);
  EXPECT_EQ(client->get_audio_handler, nullptr);
  EXPECT_EQ(client->on_process_message_received, nullptr);

  EXPECT_EQ(hostLifeSpanHandler()->base.size, sizeof(cef_life_span_handler_t));
  EXPECT_EQ(hostLifeSpanHandler()->do_close, nullptr);
  EXPECT_EQ(hostLifeSpanHandler()->on_before_popup_aborted, nullptr);
  EXPECT_EQ(hostLoadHandler()->base.size, sizeof(cef_load_handler_t));
  EXPECT_EQ(hostLoadHandler()->on_load_start, nullptr);
  EXPECT_EQ(hostLoadHandler()->on_loading_state_change, nullptr);
  EXPECT_EQ(hostDisplayHandler()->base.size, sizeof(cef_display_handler_t));
  EXPECT_EQ(hostDisplayHandler()->on_title_change, nullptr);
  EXPECT_NE(hostDisplayHandler()->on_console_message, nullptr);
  EXPECT_EQ(hostRenderHandler()->base.size, sizeof(cef_render_handler_t));
  EXPECT_EQ(hostRenderHandler()->on_accelerated_paint, nullptr);
  EXPECT_EQ(hostRenderHandler()->get_screen_info, nullptr);
  EXPECT_EQ(hostJsDialogHandler()->base.size, sizeof(cef_jsdialog_handler_t));
  EXPECT_EQ(hostJsDialogHandler()->on_reset_dialog_state, nullptr);
  EXPECT_EQ(hostJsDialogHandler()->on_dialog_closed, nullptr);
  EXPECT_EQ(hostDialogHandler()->base.size, sizeof(cef_dialog_handler_t));

  // Static reference counting: releases never free, every record has one owner.
  cef_base_ref_counted_t& base = client->base;
  // One reference is added and two are released. An ordinary count that began at 1 would go 2, 1,
  // 0 and report its end at the second release; these records must return 0 both times.
  base.add_ref(&base);
  EXPECT_EQ(base.release(&base), 0);
  EXPECT_EQ(base.release(&base), 0);
  EXPECT_EQ(base.has_one_ref(&base), 1);
  EXPECT_EQ(base.has_at_least_one_ref(&base), 1);
}

// A dialog's callback record as CEF hands it over: with one reference for the callee,
// and a note of what the callee did with it.
struct DialogCallback {
  // The two records share the counters below, and each test hands out just one of them. Their
  // position inside this struct matters: ofJs and ofFile work back from it to the holder.
  cef_jsdialog_callback_t js{};
  cef_file_dialog_callback_t file{};
  // Starts at 0 because no one holds the record until handJs or handFile passes it on. After a
  // correct call it is 0 again; a forgotten release leaves 1 and a doubled one leaves -1.
  int refs = 0;
  int conts = 0;
  int cancels = 0;
  // Neither 0 nor 1, so an answer that never came cannot be mistaken for a refusal.
  int success = -1;
  bool input = false;

  // The holder of either record.
  static DialogCallback* ofJs(cef_jsdialog_callback_t* r) {
    // CEF's hooks are plain function pointers and cannot capture the holder. Subtracting the
    // member's offset from the record's address gives the address of the DialogCallback around it.
    return reinterpret_cast<DialogCallback*>(reinterpret_cast<char*>(r) -
                                             offsetof(DialogCallback, js));
  }
  static DialogCallback* ofFile(cef_file_dialog_callback_t* r) {
    return reinterpret_cast<DialogCallback*>(reinterpret_cast<char*>(r) -
                                             offsetof(DialogCallback, file));
  }
  DialogCallback() {
    js.base.size = sizeof js;
    // The cast from base to record holds because base is the first member of the CEF struct and so
    // has the same address.
    js.base.add_ref = [](cef_base_ref_counted_t* b) {
      ++ofJs(reinterpret_cast<cef_jsdialog_callback_t*>(b))->refs;
    };
    // Returns 1 when the last reference goes, as CEF expects of a release. Nothing is freed, since
    // the holder lives on the test's stack, and the counters can still be read afterwards.
    js.base.release = [](cef_base_ref_counted_t* b) {
      return --ofJs(reinterpret_cast<cef_jsdialog_callback_t*>(b))->refs == 0 ? 1 : 0;
    };
    js.cont = [](cef_jsdialog_callback_t* self, int success, const cef_string_t* input) {
      DialogCallback* c = ofJs(self);
      ++c->conts;
      c->success = success;
      c->input = input != nullptr;
    };
    file.base.size = sizeof file;
    file.base.add_ref = [](cef_base_ref_counted_t* b) {
      ++ofFile(reinterpret_cast<cef_file_dialog_callback_t*>(b))->refs;
    };
    file.base.release = [](cef_base_ref_counted_t* b) {
      return --ofFile(reinterpret_cast<cef_file_dialog_callback_t*>(b))->refs == 0 ? 1 : 0;
    };
    file.cont = [](cef_file_dialog_callback_t* self, cef_string_list_t) { ++ofFile(self)->conts; };
    // Counted apart from cont, so a test can tell a cancelled chooser from one that was answered
    // with files.
    file.cancel = [](cef_file_dialog_callback_t* self) { ++ofFile(self)->cancels; };
  }
  // Adds the reference that goes along with the argument; the hook under test must release it
  // exactly once.
  cef_jsdialog_callback_t* handJs() {
    ++refs;
    return &js;
  }
  cef_file_dialog_callback_t* handFile() {
    ++refs;
    return &file;
  }
};

// Nothing is ever shown: alert, confirm and prompt are suppressed without an answer,
// a page may always be left, and a file chooser is cancelled. Every record that came
// with a call is given back.
TEST_F(Handlers, DialogsAreNeverShown) {
  cef_jsdialog_handler_t* js = hostJsDialogHandler();
  std::u16string text = u"are you there?";
  // Borrows the characters of text, which has to outlive it. The null third member is the
  // destructor, so there is nothing for a clear to free.
  cef_string_t message{text.data(), text.size(), nullptr};
  for (const cef_jsdialog_type_t type :
       {JSDIALOGTYPE_ALERT, JSDIALOGTYPE_CONFIRM, JSDIALOGTYPE_PROMPT}) {
    SCOPED_TRACE(static_cast<int>(type));
    DialogCallback callback;
    // Starts at 0, so the 1 expected below can only have been written by the hook.
    int suppress = 0;
    // A return of 0 together with suppress set to 1 makes CEF drop the dialog. Returning 1 would
    // instead promise a later answer through the callback, and the page would wait for it.
    EXPECT_EQ(js->on_jsdialog(js, fake.handBrowser(), &message, type, &message, &message,
                              callback.handJs(), &suppress),
              0);
    EXPECT_EQ(suppress, 1);
    EXPECT_EQ(callback.conts, 0) << "a suppressed dialog is not answered";
    EXPECT_EQ(callback.refs, 0);
    EXPECT_EQ(fake.browserRefs, 1);
  }
  // Leaving and reloading the page must get the same answer. Here the return of 1 says that the
  // hook deals with the question itself, so it has to call cont, and the test expects that before
  // the hook returns.
  for (const int reload : {0, 1}) {
    DialogCallback callback;
    EXPECT_EQ(
        js->on_before_unload_dialog(js, fake.handBrowser(), &message, reload, callback.handJs()),
        1);
    EXPECT_EQ(callback.conts, 1);
    EXPECT_EQ(callback.success, 1) << "the page is left";
    EXPECT_EQ(callback.refs, 0);
    EXPECT_EQ(fake.browserRefs, 1);
  }
  cef_dialog_handler_t* files = hostDialogHandler();
  for (const cef_file_dialog_mode_t mode :
       {FILE_DIALOG_OPEN, FILE_DIALOG_OPEN_MULTIPLE, FILE_DIALOG_OPEN_FOLDER, FILE_DIALOG_SAVE}) {
    SCOPED_TRACE(static_cast<int>(mode));
    DialogCallback callback;
    // Returning 1 takes the chooser over from CEF, which then shows none of its own. The hook must
    // therefore finish the request through cancel, or the page would be left waiting.
    EXPECT_EQ(files->on_file_dialog(files, fake.handBrowser(), mode, &message, nullptr, nullptr,
                                    nullptr, nullptr, callback.handFile()),
              1);
    EXPECT_EQ(callback.cancels, 1);
    EXPECT_EQ(callback.conts, 0);
    EXPECT_EQ(callback.refs, 0);
    EXPECT_EQ(fake.browserRefs, 1);
  }
}

TEST_F(Handlers, PopupsAreRefused) {
  cef_life_span_handler_t* handler = hostLifeSpanHandler();
  // The call reports a user gesture (the 1 after the 0) and is refused all the same: a return of 1
  // stops the popup from being created.
  EXPECT_EQ(handler->on_before_popup(handler, fake.handBrowser(), fake.handFrame(&fake.mainFrame),
                                     1, nullptr, nullptr, 0, 1, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr),
            1);
  // The browser's count rests at 1, the engine's own reference, while the frames' count rests at
  // 0. These are the values to expect after any hook that keeps nothing.
  EXPECT_EQ(fake.browserRefs, 1);
  EXPECT_EQ(fake.frameRefs, 0);
}

// The reference that comes with on_after_created's browser is the host's one, kept
// until the shutdown; a second browser (which CEF never sends) is not kept.
TEST_F(Handlers, BrowserIsHeldAndItsCloseNoted) {
  cef_life_span_handler_t* handler = hostLifeSpanHandler();
  // The count goes from 1 to 2 as the browser is handed over and stays there, because the host
  // keeps this reference.
  handler->on_after_created(handler, fake.handBrowser());
  EXPECT_EQ(hostContext().browser, &fake.browser);
  EXPECT_EQ(fake.browserRefs, 2);
  // Handing the browser over again makes 3, and the hook has to release that reference to get back
  // to 2. Keeping it would leave one more than the host later gives up.
  handler->on_after_created(handler, fake.handBrowser());
  EXPECT_EQ(fake.browserRefs, 2);
  // Closing only sets the flag. The reference that came with this call is released, but the one
  // kept since creation is not, so the stored pointer stays usable.
  handler->on_before_close(handler, fake.handBrowser());
  EXPECT_TRUE(hostContext().browserClosed);
  EXPECT_EQ(hostContext().browser, &fake.browser);  // released only at shutdown
  EXPECT_EQ(fake.browserRefs, 2);
}

// Every other callback gives back the references that came with its records, whatever
// it does with them (and also when it returns early).
TEST_F(Handlers, EveryCallbackGivesItsArgumentsBack) {
  std::u16string text = u"ZARVTV_x";
  cef_string_t message{text.data(), text.size(), nullptr};
  std::vector<uint8_t> pixels(FRAME_BYTES, 0);
  const cef_rect_t dirty{0, 0, FRAME_WIDTH, FRAME_HEIGHT};
  cef_rect_t rect{};
  // Several rows aim at paths where a hook may return early, such as the sub-frame, the aborted
  // load and the popup paint, since a release is easily missed there.
  const struct {
    const char* name;
    std::function<void()> call;
  } calls[] = {
      {"on_load_end main", [&] { loadEnd(&fake.mainFrame, 200); }},
      {"on_load_end sub", [&] { loadEnd(&fake.subFrame, 200); }},
      {"on_load_error", [&] { loadError(&fake.mainFrame, -105); }},
      {"on_load_error aborted", [&] { loadError(&fake.subFrame, -3); }},
      {"on_console_message",
       [&] {
         hostDisplayHandler()->on_console_message(hostDisplayHandler(), fake.handBrowser(),
                                                  LOGSEVERITY_INFO, &message, nullptr, 1);
       }},
      {"get_view_rect",
       [&] { hostRenderHandler()->get_view_rect(hostRenderHandler(), fake.handBrowser(), &rect); }},
      {"on_paint",
       [&] {
         hostRenderHandler()->on_paint(hostRenderHandler(), fake.handBrowser(), PET_VIEW, 1, &dirty,
                                       pixels.data(), FRAME_WIDTH, FRAME_HEIGHT);
       }},
      {"on_paint of a popup",
       [&] {
         hostRenderHandler()->on_paint(hostRenderHandler(), fake.handBrowser(), PET_POPUP, 1,
                                       &dirty, pixels.data(), FRAME_WIDTH, FRAME_HEIGHT);
       }},
  };
  for (const auto& c : calls) {
    c.call();
    // The counts are not set back between rows, so a leak also shows in the rows after it. The
    // first name reported is the hook to look at.
    EXPECT_EQ(fake.browserRefs, 1) << c.name;
    EXPECT_EQ(fake.frameRefs, 0) << c.name;
  }
}

// A finished load counts only for the main frame, while a load error counts for either frame. In
// these rows state 2 follows a good load and 3 a failed one; 3, 4 and 9 are not changed by a load
// end, though an error still turns 4 into 3.
TEST_F(Handlers, LoadResultsMovePlayerState) {
  struct Case {
    int32_t before;
    bool mainFrame;
    bool isError;
    int value;  // HTTP status or error code
    int32_t after;
  };
  // Status 399 is the last that gives 2 and 400 the first that gives 3; status 0, so no HTTP
  // status at all, counts as loaded. Code -3 is an aborted load and leaves the state alone in both
  // frames, whereas -105 and -2 lead to 3 even when they come from the sub-frame.
  const Case cases[] = {
      {0, true, false, 200, 2},  {1, true, false, 399, 2}, {1, true, false, 0, 2},
      {1, true, false, 400, 3},  {1, true, false, 404, 3}, {2, true, false, 500, 3},
      {-7, true, false, 200, 2}, {3, true, false, 200, 3}, {4, true, false, 200, 4},
      {4, true, false, 404, 4},  {9, true, false, 200, 9}, {1, false, false, 404, 1},
      {2, false, false, 200, 2}, {4, true, true, -105, 3}, {4, false, true, -105, 3},
      {2, false, true, -2, 3},   {4, true, true, -3, 4},   {1, false, true, -3, 1},
  };
  for (const Case& c : cases) {
    // Set anew for each row, so no row depends on the result of the one before.
    block->playerState = c.before;
    cef_frame_t* frame = c.mainFrame ? &fake.mainFrame : &fake.subFrame;
    if (c.isError) {
      loadError(frame, c.value);
    } else {
      loadEnd(frame, c.value);
    }
    EXPECT_EQ(block->playerState, c.after)
        << "before " << c.before << (c.mainFrame ? " main " : " sub ") << c.value;
  }
}

// The second event of a failed load carries CEF's code, text and URL on one line,
// and reads back as it was written.
TEST(LoadErrorEvent, TextsKeepOneLineAndReadBack) {
  // 15 + 3000 = 3015 bytes, well over the limit for one field. The x's are single bytes, so the
  // cut needs no step back and the shortened URL fills the limit exactly.
  const std::u16string longUrl = u"data:text/html," + std::u16string(3000, u'x');
  // 2049 bytes, so cut at byte 2045, the middle of the first "\u00e9" (two bytes of
  // UTF-8), which must go whole.
  const std::u16string longText = std::u16string(2044, u'a') + u"\u00e9\u00e9b";
  // Text and URL are given as CEF's UTF-16, and the event and parsed fields are the expected
  // UTF-8. Some literals are split after \xbc because the letter that follows, c or b, is also a
  // hex digit and would be read as part of the escape.
  const struct {
    const char* what;
    int code;
    std::u16string text, url;
    // The parsed fields are listed apart from the input because writing can change it: each
    // control character becomes one space, so "\r\t" gives two. Without that, the line break in
    // the URL of that row would put "1 shutdown" on a log line of its own.
    std::string event, parsedText, parsedUrl;
  } cases[] = {
      {"untrusted certificate", -202, u"net::ERR_CERT_AUTHORITY_INVALID",
       u"https://localhost:8443/p.html?video=abcdefghijk",
       "load error -202 url=https://localhost:8443/p.html?video=abcdefghijk "
       "text=net::ERR_CERT_AUTHORITY_INVALID",
       "net::ERR_CERT_AUTHORITY_INVALID", "https://localhost:8443/p.html?video=abcdefghijk"},
      {"refused", -102, u"ERR_CONNECTION_REFUSED", u"https://127.0.0.1:9/",
       "load error -102 url=https://127.0.0.1:9/ text=ERR_CONNECTION_REFUSED",
       "ERR_CONNECTION_REFUSED", "https://127.0.0.1:9/"},
      {"empty text and URL", -2, u"", u"", "load error -2 url= text=", "", ""},
      {"control characters become spaces", -105, u"a\nb\r\tc\x7f", u"https://x/\n1 shutdown",
       "load error -105 url=https://x/ 1 shutdown text=a b  c ", "a b  c ",
       "https://x/ 1 shutdown"},
      {"a text that names the key again", -7, u"x text=y", u"https://h/",
       "load error -7 url=https://h/ text=x text=y", "x text=y", "https://h/"},
      {"non-ASCII as UTF-8", -300, u"\u00fcber", u"https://b\u00fccher.example/",
       "load error -300 url=https://b\xc3\xbc"
       "cher.example/ text=\xc3\xbc"
       "ber",
       "\xc3\xbc"
       "ber",
       "https://b\xc3\xbc"
       "cher.example/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string event = loadErrorEventText(c.code, c.text, c.url);
    EXPECT_EQ(event, c.event);
    const std::optional<LoadErrorEvent> parsed = parseLoadErrorEvent(event);
    // An ASSERT, because the lines below read through the optional and must not run when it is
    // empty.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->code, c.code);
    EXPECT_EQ(parsed->text, c.parsedText);
    EXPECT_EQ(parsed->url, c.parsedUrl);
  }

  const std::string cut = loadErrorEventText(-1, longText, longUrl);
  const std::optional<LoadErrorEvent> parsed = parseLoadErrorEvent(cut);
  ASSERT_TRUE(parsed.has_value());
  // 2045 bytes are kept and the three dots bring the field to the limit, so the dots count towards
  // it.
  EXPECT_EQ(parsed->url.size(), LOAD_ERROR_FIELD_LIMIT);
  EXPECT_TRUE(parsed->url.ends_with("xxx...")) << parsed->url.substr(2000);
  // The cut falls inside a two-byte character, so it moves back to 2044 and the result is 2047
  // bytes, one less than the URL gets.
  EXPECT_EQ(parsed->text, std::string(2044, 'a') + "...") << "a character was split";

  // Nothing else in the log reads as this event.
  for (const char* other : {"frame load failed", "main frame loaded", "navigate requested",
                            "ZARVTV_ERROR:load error -2 url= text=", "load error", "load error x",
                            "load error -2", "load error -2 text=x", "load error -2 url=x"}) {
    // The event must start the string, have a number as its code and carry both keys. The last two
    // strings each lack one key, and the ZARVTV_ERROR line is the right event behind a prefix.
    EXPECT_FALSE(parseLoadErrorEvent(other).has_value()) << other;
  }
}

TEST_F(Handlers, ViewRectIsAlwaysTheFixedView) {
  cef_render_handler_t* handler = hostRenderHandler();
  for (int i = 0; i < 2; ++i) {
    // Filled with -1, so a field that the hook forgot to write would show. The second round checks
    // that the answer stays the same.
    cef_rect_t rect{-1, -1, -1, -1};
    handler->get_view_rect(handler, &fake.browser, &rect);
    EXPECT_EQ(rect.x, 0);
    EXPECT_EQ(rect.y, 0);
    EXPECT_EQ(rect.width, 960);
    EXPECT_EQ(rect.height, 540);
  }
}

// A return of 0 lets CEF log the message as usual. The hook reads the page's messages for state
// changes but must not swallow them, not even one whose text is null.
TEST_F(Handlers, ConsoleMessagesAreNeverSuppressed) {
  std::u16string text = u"ZARVTV_PLAYING";
  cef_string_t message{text.data(), text.size(), nullptr};
  cef_display_handler_t* handler = hostDisplayHandler();
  EXPECT_EQ(
      handler->on_console_message(handler, &fake.browser, LOGSEVERITY_INFO, &message, nullptr, 1),
      0);
  // The block began with state 0, so the 4 comes from the ZARVTV_PLAYING message.
  EXPECT_EQ(block->playerState, 4);
  EXPECT_EQ(
      handler->on_console_message(handler, &fake.browser, LOGSEVERITY_INFO, nullptr, nullptr, 1),
      0);
}

// A command line that records what the app hook appends and counts its references.
struct RecordingCommandLine {
  cef_command_line_t record{};
  std::vector<std::string> appended;
  int refs = 1;  // the engine's own
  // Hooks without captures find their object here, which means that one command line at a time can
  // record. The constructor makes the newest one current.
  static RecordingCommandLine* current;
  RecordingCommandLine() {
    current = this;
    record.base.add_ref = [](cef_base_ref_counted_t*) { ++current->refs; };
    record.base.release = [](cef_base_ref_counted_t*) { return --current->refs == 0 ? 1 : 0; };
    record.append_switch = [](cef_command_line_t*, const cef_string_t* name) {
      current->appended.push_back(narrow(name));
    };
    // Name and value are joined with "=", so one list holds both kinds of switch in the order they
    // were added.
    record.append_switch_with_value = [](cef_command_line_t*, const cef_string_t* name,
                                         const cef_string_t* value) {
      current->appended.push_back(narrow(name) + "=" + narrow(value));
    };
  }
  // Turns each UTF-16 unit into one char, which is right for ASCII and so enough for the switches
  // compared here.
  static std::string narrow(const cef_string_t* s) {
    return std::string(s->str, s->str + s->length);
  }
};
RecordingCommandLine* RecordingCommandLine::current = nullptr;

TEST(HostApp, AppendsTheThreeSwitchesAndGivesTheStringsBack) {
  resetHostContext();
  testing::FakeEngine fake;
  fake.install();
  fillHostApp();
  cef_app_t* app = hostApp();
  EXPECT_EQ(app->base.size, sizeof(cef_app_t));
  EXPECT_EQ(app->get_browser_process_handler, nullptr);
  EXPECT_EQ(app->get_render_process_handler, nullptr);
  RecordingCommandLine commandLine;
  // The switches are expected although the process type is not empty, so the hook has to add them
  // for child processes too.
  std::u16string type = u"renderer";
  cef_string_t processType{type.data(), type.size(), nullptr};
  commandLine.record.base.add_ref(&commandLine.record.base);  // the hook's, as CEF hands it
  app->on_before_command_line_processing(app, &processType, &commandLine.record);
  // The count starts at 1, rises to 2 for the hook and must be back at 1 after its release.
  EXPECT_EQ(commandLine.refs, 1) << "the hook gives its reference back";
  // The vectors are compared whole, so an extra switch or another order fails as well.
  EXPECT_EQ(commandLine.appended,
            (std::vector<std::string>{"autoplay-policy=no-user-gesture-required", "disable-gpu",
                                      "disable-gpu-compositing"}));
  // Four strings for three switches: the autoplay switch needs a name and a value, the other two
  // just a name.
  EXPECT_EQ(fake.stringsSet, 4);
  EXPECT_EQ(fake.stringsCleared, 4);
  EXPECT_EQ(fake.liveStrings, 0);
  // Comes before fake goes out of scope, because the installed string functions work on the
  // current fake, which its destructor takes away.
  resetHostContext();
}

TEST(EngineStrings, EmptyTextIsStillAStringToClear) {
  resetHostContext();
  testing::FakeEngine fake;
  fake.install();
  // Even for no characters the fake allocates one unit for the closing zero. Code that skipped the
  // clear when length is 0 would leak it.
  cef_string_t empty = toEngineString(u"");
  EXPECT_EQ(empty.length, 0u);
  clearEngineString(empty);
  EXPECT_EQ(fake.stringsSet, 1);
  EXPECT_EQ(fake.stringsCleared, 1);
  resetHostContext();
}

// The directory is given with its closing slash and the name is simply put behind it. The number
// has to print as unsigned: 4294967295 is the largest 32-bit value and would come out as -1 if
// treated as signed.
TEST(CacheDirectory, IsNamedAfterTheOwner) {
  EXPECT_EQ(cacheDirectoryName(u"/run/user/1000/", 1234), u"/run/user/1000/ZARV-TV-Cache-1234");
  EXPECT_EQ(cacheDirectoryName(u"/tmp/", 0), u"/tmp/ZARV-TV-Cache-0");
  EXPECT_EQ(cacheDirectoryName(u"/tmp/", 4294967295u), u"/tmp/ZARV-TV-Cache-4294967295");
}

}  // namespace
}  // namespace tv
