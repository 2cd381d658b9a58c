/*
 * Implements CEF's C structs as counted C++ records: a constructor function fills the function
 * pointers, and each of those functions casts the C pointer it receives back to its record.
 * Browser, host and frame operations go on to the engine functions, most of them only while the
 * browser's valid flag is set. Host and frame records hold a reference on their browser record, so
 * it outlives them and they all see the same flag. Command lines keep parsed and appended switches
 * in one list, split by an index. Dialog callbacks hold a function that is emptied before it is
 * called, so cont, cancel and the destructor cannot run it twice.
 */
#include "cef_records.h"

#include <atomic>
#include <cstring>
#include <type_traits>

#include "engine.h"
#include "text.h"

namespace tv::chromium {

namespace {

// Reference counting shared by every record type. A record is a standard-layout
// struct whose first member is the C record, whose first member in turn is the
// cef_base_ref_counted_t that CEF's callers hold: so a pointer to the base is a
// pointer to the record.
template <typename Record>
struct Counted {
  static Record* self(cef_base_ref_counted_t* base) { return reinterpret_cast<Record*>(base); }
  static void addRef(cef_base_ref_counted_t* base) {
    // Relaxed order is enough: the caller already holds a reference, so the record cannot vanish
    // meanwhile, and nothing else is published through the count.
    self(base)->refs.fetch_add(1, std::memory_order_relaxed);
  }
  static int release(cef_base_ref_counted_t* base) {
    Record* record = self(base);
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The acquire-release order makes what other threads wrote before their release visible to the
    // destructor. From a count of 2, the first call returns 0 and the second deletes the record
    // and returns 1.
    if (record->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete record;
      return 1;
    }
    return 0;
  }
  static int hasOneRef(cef_base_ref_counted_t* base) {
    return self(base)->refs.load(std::memory_order_acquire) == 1;
  }
  static int hasAtLeastOneRef(cef_base_ref_counted_t* base) {
    return self(base)->refs.load(std::memory_order_acquire) >= 1;
  }
  static void init(cef_base_ref_counted_t& base, size_t size) {
    // `size` is that of the whole C struct, not of the base; in CEF's C interface it tells the
    // other side which struct it is dealing with.
    base.size = size;
    base.add_ref = addRef;
    base.release = release;
    base.has_one_ref = hasOneRef;
    base.has_at_least_one_ref = hasAtLeastOneRef;
  }
};

// A null pointer and a null buffer both become the empty string, so callers that treat null
// differently must test for it first.
std::string toUtf8(const cef_string_t* text) {
  if (text == nullptr || text->str == nullptr) return {};
  return utf16ToUtf8(text->str, text->length);
}

}  // namespace

// ---- Browser ------------------------------------------------------------------------

struct BrowserRecord {
  cef_browser_t cef;
  std::atomic<int> refs;
  // Stands for the browser's identity: is_same compares this, not addresses.
  int identifier;
  // Independent of the count: a closed browser's record stays readable until its last reference is
  // gone.
  bool valid;
};
// The casts between the C struct and the record rely on this: only in a standard-layout type is a
// pointer to the first member interchangeable with one to the whole.
static_assert(std::is_standard_layout_v<BrowserRecord>);

// Kept behind a pointer because a std::string inside the record need not leave it standard-layout.
struct FrameData {
  // A counted reference, taken in newFrameRecord and given back by ~FrameRecord.
  BrowserRecord* browser;
  bool isMain;
  std::string frameId;
};

struct FrameRecord {
  cef_frame_t cef;
  std::atomic<int> refs;
  FrameData* data;
  ~FrameRecord() {
    // Must come before the delete, which frees the pointer it reads. If this frame was the last
    // holder, the browser record is freed here too.
    release(data->browser);
    delete data;
  }
};
static_assert(std::is_standard_layout_v<FrameRecord>);

struct HostRecord {
  cef_browser_host_t cef;
  std::atomic<int> refs;
  // Counted like the frame's: newHostRecord takes the reference, the destructor returns it.
  BrowserRecord* browser;
  ~HostRecord() { release(browser); }
};
static_assert(std::is_standard_layout_v<HostRecord>);

namespace {

// Only valid for a struct made by newBrowserRecord; any other cef_browser_t would be read as a
// record it is not.
BrowserRecord* browserOf(cef_browser_t* self) { return reinterpret_cast<BrowserRecord*>(self); }
FrameData& frameOf(cef_frame_t* self) { return *reinterpret_cast<FrameRecord*>(self)->data; }
BrowserRecord* hostBrowser(cef_browser_host_t* self) {
  return reinterpret_cast<HostRecord*>(self)->browser;
}

int browserIsValid(cef_browser_t* self) { return browserOf(self)->valid ? 1 : 0; }
// Each call makes a new record, so two hosts of one browser have different addresses.
cef_browser_host_t* browserGetHost(cef_browser_t* self) { return newHostRecord(browserOf(self)); }
int browserCannotGo(cef_browser_t*) { return 0; }
int browserIsLoading(cef_browser_t* self) {
  return browserOf(self)->valid && engineIsLoading() ? 1 : 0;
}
void browserReload(cef_browser_t* self) {
  if (browserOf(self)->valid) engineReload(false);
}
void browserReloadIgnoreCache(cef_browser_t* self) {
  if (browserOf(self)->valid) engineReload(true);
}
void browserStopLoad(cef_browser_t* self) {
  if (browserOf(self)->valid) engineStopLoad();
}
int browserGetIdentifier(cef_browser_t* self) { return browserOf(self)->identifier; }
int browserIsSame(cef_browser_t* self, cef_browser_t* that) {
  return that != nullptr && browserOf(self)->identifier == browserOf(that)->identifier;
}
int browserIsPopup(cef_browser_t*) { return 0; }
int browserHasDocument(cef_browser_t* self) { return browserOf(self)->valid ? 1 : 0; }
// Serves get_focused_frame as well. A closed browser still yields a frame, whose is_valid then
// returns 0.
cef_frame_t* browserGetMainFrame(cef_browser_t* self) {
  return newFrameRecord(browserOf(self), true, engineMainFrameId());
}

// ---- Host functions ----

cef_browser_t* hostGetBrowser(cef_browser_host_t* self) {
  BrowserRecord* browser = hostBrowser(self);
  // The caller will release what it gets; without this it would give back the reference that the
  // host record itself holds.
  addRef(browser);
  return asCef(browser);
}
void hostCloseBrowser(cef_browser_host_t* self, int /*force_close*/) {
  // Chromium runs no unload dialogs here, so a forced and a polite close are alike.
  if (hostBrowser(self)->valid) engineCloseBrowser();
}
int hostTryCloseBrowser(cef_browser_host_t* self) {
  // The close is started; on_before_close tells when it is done.
  if (hostBrowser(self)->valid) engineCloseBrowser();
  return 0;
}
// The reverse of the valid flag: 0 while the browser is open, 1 once setBrowserValid has cleared
// it.
int hostIsReadyToBeClosed(cef_browser_host_t* self) { return hostBrowser(self)->valid ? 0 : 1; }
void hostSetFocus(cef_browser_host_t*, int) {}
unsigned long hostNoWindowHandle(cef_browser_host_t*) { return 0; }
int hostGetOpenerIdentifier(cef_browser_host_t*) { return 0; }
int hostHasView(cef_browser_host_t*) { return 0; }
cef_client_t* hostGetClient(cef_browser_host_t*) { return engineClient(); }
int hostIsWindowRenderingDisabled(cef_browser_host_t*) { return 1; }
// Fills four slots that need no action here, so that a client can call them without meeting a null
// pointer.
void hostNothing(cef_browser_host_t*) {}
void hostWasHidden(cef_browser_host_t*, int) {}
void hostInvalidate(cef_browser_host_t*, cef_paint_element_type_t) {}
int hostGetWindowlessFrameRate(cef_browser_host_t*) { return engineFrameRate(); }
void hostSetWindowlessFrameRate(cef_browser_host_t*, int rate) { engineSetFrameRate(rate); }

// ---- Frame functions ----

int frameIsValid(cef_frame_t* self) { return frameOf(self).browser->valid ? 1 : 0; }
void frameLoadUrl(cef_frame_t* self, const cef_string_t* url) {
  FrameData& frame = frameOf(self);
  // Only a null address is ignored; an empty one is passed on to the engine.
  if (!frame.browser->valid || url == nullptr) return;
  engineLoadUrl(frame.isMain, frame.frameId, toUtf8(url));
}
void frameExecuteJavaScript(cef_frame_t* self, const cef_string_t* code,
                            const cef_string_t* scriptUrl, int startLine) {
  FrameData& frame = frameOf(self);
  if (!frame.browser->valid || code == nullptr) return;
  // A null scriptUrl is allowed and arrives as an empty string.
  engineExecuteJavaScript(frame.isMain, frame.frameId, toUtf8(code), toUtf8(scriptUrl), startLine);
}
int frameIsMain(cef_frame_t* self) { return frameOf(self).isMain ? 1 : 0; }
// The main frame counts as the focused one, in step with get_focused_frame.
int frameIsFocused(cef_frame_t* self) { return frameOf(self).isMain ? 1 : 0; }
cef_browser_t* frameGetBrowser(cef_frame_t* self) {
  BrowserRecord* browser = frameOf(self).browser;
  addRef(browser);
  return asCef(browser);
}

// ---- Command line ----

struct CommandLineData {
  std::string program;
  // Names parsed from arguments are stored without their dashes. Repeated names are all kept, in
  // order.
  std::vector<CommandLineSwitch> switches;
  std::vector<std::string> arguments;
  // Index in `switches` of the first one appended after creation; everything before it came with
  // the program's arguments.
  size_t initialSwitches = 0;
};

}  // namespace

struct CommandLineRecord {
  cef_command_line_t cef;
  std::atomic<int> refs;
  CommandLineData* data;
  ~CommandLineRecord() { delete data; }
};
static_assert(std::is_standard_layout_v<CommandLineRecord>);

namespace {

CommandLineData& lineOf(cef_command_line_t* self) {
  return *reinterpret_cast<CommandLineRecord*>(self)->data;
}

// Declared ahead because lineCopy calls it, while its definition in turn needs lineCopy for the
// `copy` slot.
cef_command_line_t* newCommandLineFrom(const CommandLineData& data);

// Replaces all earlier contents, initialSwitches included. The arguments app --a=b=c -x -- --y
// give the program "app", the switch a with the value "b=c", the switch x without a value, and the
// argument "--y".
void parseArgv(CommandLineData& data, int argc, const char* const* argv) {
  data = CommandLineData{};
  if (argc <= 0 || argv == nullptr) return;
  if (argv[0] != nullptr) data.program = argv[0];
  bool switchesEnded = false;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    const std::string arg = argv[i];
    // Only the first "--" is dropped; a later one is kept as an ordinary argument.
    if (!switchesEnded && arg == "--") {
      switchesEnded = true;
      continue;
    }
    // The size test leaves a lone "-" among the arguments.
    if (!switchesEnded && arg.size() > 1 && arg[0] == '-') {
      const size_t nameStart = arg.compare(0, 2, "--") == 0 ? 2 : 1;
      // The first equals sign divides name from value, so a value may contain more of them.
      // "--name=" has an empty value with hasValue set, which keeps it apart from plain "--name".
      const size_t equals = arg.find('=', nameStart);
      CommandLineSwitch s;
      s.name = arg.substr(nameStart,
                          equals == std::string::npos ? std::string::npos : equals - nameStart);
      if (equals != std::string::npos) {
        s.value = arg.substr(equals + 1);
        s.hasValue = true;
      }
      data.switches.push_back(std::move(s));
    } else {
      data.arguments.push_back(arg);
    }
  }
}

int lineIsValid(cef_command_line_t*) { return 1; }
int lineIsReadOnly(cef_command_line_t*) { return 0; }
// The copy has its own data, initialSwitches included, so it reports the same appended switches
// but changes separately from then on.
cef_command_line_t* lineCopy(cef_command_line_t* self) { return newCommandLineFrom(lineOf(self)); }
void lineInitFromArgv(cef_command_line_t* self, int argc, const char* const* argv) {
  parseArgv(lineOf(self), argc, argv);
}
void lineReset(cef_command_line_t* self) {
  CommandLineData& data = lineOf(self);
  data.switches.clear();
  data.arguments.clear();
  // Has to go back to 0 with the list. If it stayed at 3 and one switch were then appended,
  // appendedSwitches would compare 3 with 1 and return nothing. The program name survives a reset.
  data.initialSwitches = 0;
}
void lineSetProgram(cef_command_line_t* self, const cef_string_t* program) {
  lineOf(self).program = toUtf8(program);
}
int lineHasSwitches(cef_command_line_t* self) { return lineOf(self).switches.empty() ? 0 : 1; }
// An exact, case-sensitive comparison; to match a parsed switch the name has to come without
// dashes.
int lineHasSwitch(cef_command_line_t* self, const cef_string_t* name) {
  const std::string wanted = toUtf8(name);
  for (const CommandLineSwitch& s : lineOf(self).switches) {
    if (s.name == wanted) return 1;
  }
  return 0;
}
void lineAppendSwitch(cef_command_line_t* self, const cef_string_t* name) {
  CommandLineSwitch s;
  s.name = toUtf8(name);
  // An empty or null name is ignored. Others are stored as given, without removing dashes.
  if (!s.name.empty()) lineOf(self).switches.push_back(std::move(s));
}
void lineAppendSwitchWithValue(cef_command_line_t* self, const cef_string_t* name,
                               const cef_string_t* value) {
  CommandLineSwitch s;
  s.name = toUtf8(name);
  s.value = toUtf8(value);
  // Set even for a null value, which is then an empty one rather than none.
  s.hasValue = true;
  if (!s.name.empty()) lineOf(self).switches.push_back(std::move(s));
}
int lineHasArguments(cef_command_line_t* self) { return lineOf(self).arguments.empty() ? 0 : 1; }
void lineAppendArgument(cef_command_line_t* self, const cef_string_t* argument) {
  lineOf(self).arguments.push_back(toUtf8(argument));
}
void linePrependWrapper(cef_command_line_t*, const cef_string_t*) {}

cef_command_line_t* newCommandLineFrom(const CommandLineData& data) {
  auto* record = new CommandLineRecord{};
  record->refs = 1;
  // A copy, so the caller's data may be a local, as in newCommandLine.
  record->data = new CommandLineData(data);
  cef_command_line_t& c = record->cef;
  Counted<CommandLineRecord>::init(c.base, sizeof(cef_command_line_t));
  c.is_valid = lineIsValid;
  c.is_read_only = lineIsReadOnly;
  c.copy = lineCopy;
  c.init_from_argv = lineInitFromArgv;
  c.reset = lineReset;
  c.set_program = lineSetProgram;
  c.has_switches = lineHasSwitches;
  c.has_switch = lineHasSwitch;
  c.append_switch = lineAppendSwitch;
  c.append_switch_with_value = lineAppendSwitchWithValue;
  c.has_arguments = lineHasArguments;
  c.append_argument = lineAppendArgument;
  c.prepend_wrapper = linePrependWrapper;
  return &record->cef;
}

}  // namespace

BrowserRecord* newBrowserRecord(int identifier) {
  // The braces zero the C struct, so each slot not assigned below is a null pointer.
  auto* record = new BrowserRecord{};
  record->refs = 1;
  record->identifier = identifier;
  record->valid = true;
  cef_browser_t& b = record->cef;
  Counted<BrowserRecord>::init(b.base, sizeof(cef_browser_t));
  b.is_valid = browserIsValid;
  b.get_host = browserGetHost;
  b.can_go_back = browserCannotGo;
  b.can_go_forward = browserCannotGo;
  b.is_loading = browserIsLoading;
  b.reload = browserReload;
  b.reload_ignore_cache = browserReloadIgnoreCache;
  b.stop_load = browserStopLoad;
  b.get_identifier = browserGetIdentifier;
  b.is_same = browserIsSame;
  b.is_popup = browserIsPopup;
  b.has_document = browserHasDocument;
  b.get_main_frame = browserGetMainFrame;
  b.get_focused_frame = browserGetMainFrame;
  return record;
}

cef_browser_t* asCef(BrowserRecord* browser) { return &browser->cef; }

void addRef(BrowserRecord* browser) { Counted<BrowserRecord>::addRef(&browser->cef.base); }

cef_browser_t* browserArgument(BrowserRecord* browser) {
  addRef(browser);
  return asCef(browser);
}

void release(BrowserRecord* browser) {
  // Null is accepted here, unlike in addRef.
  if (browser != nullptr) Counted<BrowserRecord>::release(&browser->cef.base);
}

// Hosts and frames already handed out see the change at once, since they read this flag through
// their browser pointer.
void setBrowserValid(BrowserRecord* browser, bool valid) { browser->valid = valid; }

cef_frame_t* newFrameRecord(BrowserRecord* browser, bool isMain, std::string frameId) {
  auto* record = new FrameRecord{};
  record->refs = 1;
  // The frame takes a reference of its own; the caller's is not used up.
  addRef(browser);
  record->data = new FrameData{browser, isMain, std::move(frameId)};
  cef_frame_t& f = record->cef;
  Counted<FrameRecord>::init(f.base, sizeof(cef_frame_t));
  f.is_valid = frameIsValid;
  f.load_url = frameLoadUrl;
  f.execute_java_script = frameExecuteJavaScript;
  f.is_main = frameIsMain;
  f.is_focused = frameIsFocused;
  f.get_browser = frameGetBrowser;
  return &record->cef;
}

cef_browser_host_t* newHostRecord(BrowserRecord* browser) {
  auto* record = new HostRecord{};
  record->refs = 1;
  // Balanced by the release in ~HostRecord.
  addRef(browser);
  record->browser = browser;
  cef_browser_host_t& h = record->cef;
  Counted<HostRecord>::init(h.base, sizeof(cef_browser_host_t));
  h.get_browser = hostGetBrowser;
  h.close_browser = hostCloseBrowser;
  h.try_close_browser = hostTryCloseBrowser;
  h.is_ready_to_be_closed = hostIsReadyToBeClosed;
  h.set_focus = hostSetFocus;
  h.get_window_handle = hostNoWindowHandle;
  h.get_opener_window_handle = hostNoWindowHandle;
  h.get_opener_identifier = hostGetOpenerIdentifier;
  h.has_view = hostHasView;
  h.get_client = hostGetClient;
  h.is_window_rendering_disabled = hostIsWindowRenderingDisabled;
  h.was_resized = hostNothing;
  h.was_hidden = hostWasHidden;
  h.notify_screen_info_changed = hostNothing;
  h.invalidate = hostInvalidate;
  h.send_capture_lost_event = hostNothing;
  h.notify_move_or_resize_started = hostNothing;
  h.get_windowless_frame_rate = hostGetWindowlessFrameRate;
  h.set_windowless_frame_rate = hostSetWindowlessFrameRate;
  return &record->cef;
}

cef_command_line_t* newCommandLine(int argc, const char* const* argv) {
  CommandLineData data;
  parseArgv(data, argc, argv);
  // Marks all parsed switches as initial and has to precede the copy into the record. With two
  // parsed switches and one appended later, the list holds three and appendedSwitches returns the
  // one at index 2.
  data.initialSwitches = data.switches.size();
  return newCommandLineFrom(data);
}

std::vector<CommandLineSwitch> appendedSwitches(cef_command_line_t* commandLine) {
  const CommandLineData& data = lineOf(commandLine);
  // Covers the case of nothing appended, and keeps the start of the range below from passing the
  // end of the list.
  if (data.initialSwitches >= data.switches.size()) return {};
  return {data.switches.begin() + static_cast<std::ptrdiff_t>(data.initialSwitches),
          data.switches.end()};
}

// ---- Dialog callbacks ----------------------------------------------------------------

struct JsDialogCallbackRecord {
  cef_jsdialog_callback_t cef;
  std::atomic<int> refs;
  // Owned by the record. The function it points to is empty once the dialog has been answered.
  std::function<void(bool, const std::string&)>* answer;
  ~JsDialogCallbackRecord() {
    // Runs inside the last release, so giving the record back can call the answer directly. After
    // cont() the function is empty and this does nothing.
    if (*answer) (*answer)(false, std::string());
    delete answer;
  }
};
static_assert(std::is_standard_layout_v<JsDialogCallbackRecord>);

struct FileDialogCallbackRecord {
  cef_file_dialog_callback_t cef;
  std::atomic<int> refs;
  std::function<void()>* done;
  ~FileDialogCallbackRecord() {
    // The same rule as for JavaScript dialogs: whoever releases the last reference may run `done`
    // from within that call.
    if (*done) (*done)();
    delete done;
  }
};
static_assert(std::is_standard_layout_v<FileDialogCallbackRecord>);

namespace {

void jsDialogCont(cef_jsdialog_callback_t* self, int success, const cef_string_t* input) {
  auto& answer = *reinterpret_cast<JsDialogCallbackRecord*>(self)->answer;
  if (!answer) return;
  // The function is moved out and the member cleared before the call, so a second cont() made from
  // within it finds nothing to run. The explicit null is needed because a moved-from std::function
  // has an unspecified state. As `once` is a local, the function stays alive even if the call
  // frees the record, which is not touched afterwards.
  auto once = std::move(answer);
  answer = nullptr;
  once(success != 0, toUtf8(input));
}

// Shared end of cont and cancel: whichever comes first empties `done`, and the other then returns
// at the test.
void fileDialogEnd(cef_file_dialog_callback_t* self) {
  auto& done = *reinterpret_cast<FileDialogCallbackRecord*>(self)->done;
  if (!done) return;
  auto once = std::move(done);
  done = nullptr;
  once();
}
void fileDialogCont(cef_file_dialog_callback_t* self, cef_string_list_t) { fileDialogEnd(self); }
void fileDialogCancel(cef_file_dialog_callback_t* self) { fileDialogEnd(self); }

}  // namespace

cef_jsdialog_callback_t* newJsDialogCallback(
    std::function<void(bool success, const std::string& input)> answer) {
  auto* record = new JsDialogCallbackRecord{};
  Counted<JsDialogCallbackRecord>::init(record->cef.base, sizeof(cef_jsdialog_callback_t));
  record->refs = 1;
  // An empty `answer` does no harm, since both jsDialogCont and the destructor test it before
  // calling.
  record->answer = new std::function<void(bool, const std::string&)>(std::move(answer));
  record->cef.cont = jsDialogCont;
  return &record->cef;
}

cef_file_dialog_callback_t* newFileDialogCallback(std::function<void()> done) {
  auto* record = new FileDialogCallbackRecord{};
  Counted<FileDialogCallbackRecord>::init(record->cef.base, sizeof(cef_file_dialog_callback_t));
  record->refs = 1;
  // Held through a pointer, as in the other records, to keep the struct standard-layout whatever
  // std::function looks like inside.
  record->done = new std::function<void()>(std::move(done));
  record->cef.cont = fileDialogCont;
  record->cef.cancel = fileDialogCancel;
  return &record->cef;
}

}  // namespace tv::chromium
