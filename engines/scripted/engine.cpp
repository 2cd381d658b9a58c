// The scripted engine: plays a scenario against the host's handlers and journals every
// call the host makes. Everything runs on the thread that calls the exports, as CEF's
// handlers run on the thread that calls cef_do_message_loop_work.
//
// The records it hands out (browser, browser host, main and sub frame, command lines)
// live in static storage and are never freed, so that a host that releases too often is
// journaled instead of crashing. Each of them holds one reference of the engine's own
// from its creation until cef_shutdown; what the journal reports as "held" is the count
// above that, the references the host took and has not given back.
//
// As CEF does, every record passed into a callback comes with a new reference that the
// callee owns and gives back; ArgumentRefs checks after each callback what became of it.
#include "engine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "block/shared_frame_block.h"
#include "journal.h"
#include "main_args.h"
#include "platform/platform.h"
#include "scenario.h"

namespace scripted {

namespace {

// The counter behind one record that the host can hold. `refs` includes the engine's own
// reference, so a browser record the host does not hold stands at 1, not 0. `created` stays false
// until `fireCreated`, and `journalRefs` then reports 0 held, where the untouched count less the
// engine's own would come out as -1.
struct RefState {
  const char* name = "";
  int refs = 0;
  bool created = false;
  // Made for one callback (command lines, dialog callbacks): the engine's own reference
  // lasts only for that callback, so whatever count is left afterwards is the host's.
  bool transient = false;
};

// One command line shown to the app's switch hook. The host holds a pointer to `rec`, and the
// callbacks find this object again by comparing that address, so an instance must not move once
// its record has been handed out.
struct CommandLine {
  cef_command_line_t rec;
  RefState ref;
  std::vector<std::pair<std::u16string, std::u16string>> switches;
};

// The callback record that comes with one dialog; `kind` says which of the two.
struct DialogCallback {
  // Both records are set up for each dialog and share one `ref` and one `runs`, but the host is
  // given just the one that fits the dialog. `refStateOf` accepts the address of either.
  cef_jsdialog_callback_t js{};
  cef_file_dialog_callback_t file{};
  RefState ref;
  std::string kind;  // alert, confirm, prompt, beforeunload, file
  int runs = 0;
};

// An event waiting for its pass. `due` is an absolute pass number, not a delay: something to
// happen 3 passes after pass 10 is stored as 13, and `doMessageLoopWork` fires it in the first
// pass that is 13 or later.
struct Pending {
  uint64_t due;
  Event event;
};

// A reference that came with a callback argument and that the host kept.
struct KeptArgument {
  // Points into storage that stays in place as long as the process runs (a member of the engine or
  // an element of one of its deques), so entries can be read at shutdown and at exit long after
  // the callback.
  RefState* record;
  const char* callback;
  uint64_t pass;
};

// CEF delivers sound on an audio thread of its own. The engine's audio thread runs one
// job at a time for the thread that hands it over, which waits for it: the calls land
// on another thread, as CEF's do, and the journal keeps its order.
class AudioThread {
 public:
  // Hands over the address of the caller's function object, not a copy. That holds because this
  // call does not return before the loop has set `job_` back to null, and for the same reason jobs
  // may capture the caller's locals by reference. A job must not call `run` itself: it would wait
  // for a loop that is waiting for the job.
  void run(const std::function<void()>& job) {
    std::unique_lock lock(mutex_);
    // The thread is made with the first job, so a scenario without sound has no second thread. The
    // new thread blocks on the mutex at the top of `loop` until the wait below lets go of it, and
    // by then `job_` is set.
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    job_ = &job;
    // The loop and the waiting caller sleep on the same condition variable, each with its own
    // predicate, so both sides wake all waiters and whoever is not meant goes back to sleep.
    cv_.notify_all();
    cv_.wait(lock, [this] { return job_ == nullptr; });
  }
  // Ends the thread after the job it has, if any. Does nothing beyond setting the flag when no
  // sound was ever played.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
      cv_.notify_all();
    }
    // Joined outside the block that holds the lock, because the loop needs the mutex to wake up
    // and see `quit_`. Joining with it held would hang.
    if (thread_.joinable()) thread_.join();
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return job_ != nullptr || quit_; });
      // A job is looked at before `quit_`: with both set, the job still runs and its caller is
      // released, and the loop ends on the next turn.
      if (job_ == nullptr) return;
      const std::function<void()>* job = job_;
      // The job runs without the mutex. It may still touch the engine's state and the journal
      // freely, because the thread that handed it over is asleep in `run` until the job is done.
      lock.unlock();
      (*job)();
      lock.lock();
      // Clearing the pointer is what tells `run` that the job has finished, so it has to come
      // after the call and under the lock.
      job_ = nullptr;
      cv_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::thread thread_;
  const std::function<void()>* job_ = nullptr;
  bool quit_ = false;
};

// The audio stream as the engine runs it.
struct AudioState {
  // Guards the order of a stream: set when the host accepts the parameters, cleared by a stop or
  // an error. Packets and stops outside a stream are journaled as skipped and not delivered.
  bool running = false;
  cef_audio_parameters_t params{};
  int channels = 0;
  uint64_t framesSent = 0;  // frames handed over in the run, over all streams
};

// All state of the scripted engine, shared by the exports, the record callbacks and the audio
// jobs. There is one instance, reached through `engine()`. It needs no lock of its own because the
// audio thread works only while the thread that runs the engine waits for it.
struct Engine {
  Journal journal;
  Scenario scenario;
  // The number of the current message loop pass. It is 0 until the first `doMessageLoopWork`,
  // which raises it to 1 before doing anything else. Journal lines, due times and kept references
  // are all stamped with it.
  uint64_t pass = 0;
  bool initialized = false;
  bool shutdownDone = false;

  // Strings made by a copying `stringSet` and not freed yet, by the address of their buffer. The
  // text is kept a second time here, so a leak is reported with the text it was made with,
  // whatever the host has written into the buffer since.
  std::map<const char16_t*, std::u16string> liveStrings;

  cef_browser_t browser{};
  cef_browser_host_t host{};
  cef_frame_t mainFrame{};
  cef_frame_t subFrame{};
  RefState browserRef{"browser"};
  RefState hostRef{"host"};
  RefState mainFrameRef{"main_frame"};
  RefState subFrameRef{"sub_frame"};
  // Deques rather than vectors: adding at the end leaves the addresses of earlier elements as they
  // are, and the host, `refStateOf` and `keptArguments` all hold such addresses. Nothing is
  // removed from them, so a late release still finds its record.
  std::deque<CommandLine> commandLines;
  std::deque<DialogCallback> dialogCallbacks;
  // Grows by one entry per reference kept and is not shortened when the host gives one back later.
  // `journalRefs` works out from the current counts which entries are still open.
  std::vector<KeptArgument> keptArguments;
  uint64_t argumentsHanded = 0;
  uint64_t argumentsReleasedTwice = 0;

  cef_client_t* client = nullptr;
  // The browser's life in three steps: requested by `createBrowser`, existing once `fireCreated`
  // has run in a later pass, closed by the `BeforeClose` event. The flags are not reset, so one
  // engine plays one browser.
  bool browserRequested = false;
  bool browserExists = false;
  bool browserClosed = false;
  bool closeScheduled = false;
  std::vector<Pending> pending;
  uint64_t loadUrlCalls = 0;
  uint64_t scriptCalls = 0;

  // Owns the mapping that `block` points into, so it has to live as long as that pointer is used.
  tv::platform::SharedSection observedSection;
  tv::SharedFrameBlock* block = nullptr;

  AudioThread audioThread;
  AudioState audio;

  Engine();
  void write(const Line& line) { journal.write(line.text(), pass); }
};

// Declared ahead of its definition because the helpers and record callbacks below reach the state
// through it.
Engine& engine();

// ---- Text helpers ----------------------------------------------------------------

Line& addString(Line& line, std::string_view key, const cef_string_t* s) {
  // Keeps three cases apart in the journal: no string record at all ("null"), a record without
  // text (empty text, whatever its length says) and a record with text.
  if (s == nullptr) return line.token(key, "null");
  if (s->str == nullptr) return line.units(key, u"", 0);
  return line.units(key, s->str, s->length);
}

// ---- Reference counting of the engine's records ------------------------------------

RefState* refStateOf(cef_base_ref_counted_t* base) {
  // Recognises a record by its address alone. This works because `base` is the first member of
  // each CEF record, so a pointer to the base is also a pointer to the record. Null means the
  // pointer belongs to none of the engine's records, and the callers then journal an error or
  // answer 0 without touching any count.
  Engine& e = engine();
  const void* p = base;
  if (p == &e.browser) return &e.browserRef;
  if (p == &e.host) return &e.hostRef;
  if (p == &e.mainFrame) return &e.mainFrameRef;
  if (p == &e.subFrame) return &e.subFrameRef;
  for (CommandLine& c : e.commandLines) {
    if (p == &c.rec) return &c.ref;
  }
  for (DialogCallback& d : e.dialogCallbacks) {
    if (p == &d.js || p == &d.file) return &d.ref;
  }
  return nullptr;
}

void baseAddRef(cef_base_ref_counted_t* self) {
  RefState* st = refStateOf(self);
  if (st == nullptr) {
    engine().write(Line("error").bytes("what", "add_ref on an unknown record"));
    return;
  }
  ++st->refs;
  engine().write(Line("ref.add").token("obj", st->name).num("count", st->refs));
}

// Lowers the count and returns 1 when it reaches exactly 0, as CEF's `release` does. Nothing is
// freed, so the count may go below 0 and still be journaled. A browser record at 2 drops to 1 and
// returns 0; one release more drops it to 0, returns 1 and, before shutdown, adds an error because
// that reference was the engine's.
int baseRelease(cef_base_ref_counted_t* self) {
  RefState* st = refStateOf(self);
  if (st == nullptr) {
    engine().write(Line("error").bytes("what", "release on an unknown record"));
    return 0;
  }
  --st->refs;
  engine().write(Line("ref.release")
                     .token("obj", st->name)
                     .num("count", st->refs)
                     .num("result", st->refs == 0));
  // After `cef_shutdown` the engine has given its own references back, so a count of 0 is then the
  // normal end and no error.
  if (st->refs < 1 && !engine().shutdownDone) {
    engine().write(
        Line("error").bytes("what", "released the engine's own reference").token("obj", st->name));
  }
  return st->refs == 0 ? 1 : 0;
}

// The engine's own reference is part of the count: a browser the host holds no reference to
// answers 1 here. An unknown record answers 0.
int baseHasOneRef(cef_base_ref_counted_t* self) {
  RefState* st = refStateOf(self);
  return st != nullptr && st->refs == 1;
}

int baseHasAtLeastOneRef(cef_base_ref_counted_t* self) {
  RefState* st = refStateOf(self);
  return st != nullptr && st->refs >= 1;
}

// Gives a record the base that the host works through: its size and the four counting functions.
// The functions are shared by all kinds of record, since `refStateOf` finds the right counter from
// the address.
void initBase(cef_base_ref_counted_t& base, size_t size) {
  base.size = size;
  base.add_ref = baseAddRef;
  base.release = baseRelease;
  base.has_one_ref = baseHasOneRef;
  base.has_at_least_one_ref = baseHasAtLeastOneRef;
}

// A new reference handed to the host (get_host, get_main_frame, ...).
void handOut(RefState& st) { ++st.refs; }

// Hands the record arguments of one callback as CEF does: each with a new reference
// that the callee owns. Once the callback has returned (this object's end), a count
// back where it was means the reference was given back; a higher one that the host
// kept it (`ref.kept`; still held at shutdown, it is an `arg_leak`); a lower one that
// it was given back twice (an `error` at once).
class ArgumentRefs {
 public:
  // To be made right before the callback and to end right after it, because it judges by the
  // change of the count between the two. With a browser count of 1 it stores 1 and raises the
  // count to 2. Back at 1 the reference was given back, at 2 it was kept, at 0 it was given back
  // twice.
  ArgumentRefs(const char* callback, std::initializer_list<cef_base_ref_counted_t*> records)
      : callback_(callback) {
    for (cef_base_ref_counted_t* base : records) {
      RefState* st = refStateOf(base);
      if (st == nullptr) continue;
      handed_.push_back({st, st->refs});
      ++st->refs;
      ++engine().argumentsHanded;
    }
  }
  ArgumentRefs(const ArgumentRefs&) = delete;
  ArgumentRefs& operator=(const ArgumentRefs&) = delete;

  ~ArgumentRefs() {
    Engine& e = engine();
    for (const auto& [st, before] : handed_) {
      // The net change over the whole callback. A host that adds a reference and also keeps the
      // one it was handed goes from 1 to 3, which is 2 kept.
      const int kept = st->refs - before;
      if (kept > 0) {
        // One entry per reference, not per record, so that `journalRefs` can match entries one to
        // one with the references still held.
        for (int i = 0; i < kept; ++i) e.keptArguments.push_back({st, callback_, e.pass});
        e.write(Line("ref.kept")
                    .token("callback", callback_)
                    .token("obj", st->name)
                    .num("count", st->refs));
      } else if (kept < 0) {
        e.argumentsReleasedTwice += static_cast<uint64_t>(-kept);
        e.write(Line("error")
                    .bytes("what", "a callback argument's reference was given back twice")
                    .token("callback", callback_)
                    .token("obj", st->name));
      }
    }
  }

 private:
  const char* callback_;
  std::vector<std::pair<RefState*, int>> handed_;
};

// Lets the callers put records straight into an `ArgumentRefs` list. A null record gives a null
// base, which `refStateOf` does not find and the list then leaves out.
template <class Record>
cef_base_ref_counted_t* baseOf(Record* record) {
  return record == nullptr ? nullptr : &record->base;
}

// Hands an int to a callback whose parameter has one of CEF's enum types. The declared
// enumerators do not cover every value CEF passes (net error codes, say), so the bits are
// carried over as the C ABI does rather than converted.
template <class Enum>
Enum asEnum(int value) {
  // The copy below fills the enum completely only when both types have the same size; an enum of
  // another width stops the build here.
  static_assert(sizeof(Enum) == sizeof(int));
  Enum out;
  std::memcpy(&out, &value, sizeof out);
  return out;
}

// ---- Record descriptions -------------------------------------------------------------

struct FnMember {
  // Names a function pointer of a CEF record and where it lies, so that one routine can report
  // which functions a host has set on any kind of record.
  const char* name;
  size_t offset;
};

// The member's name is used both for the journal and for `offsetof`, so the two cannot drift apart
// and a misspelled member does not compile.
#define FN(T, m) \
  { #m, offsetof(T, m) }

// The tables fix what the journal can say: functions are listed in table order, and one that is
// missing from its table is not reported even when the host has set it.
const FnMember kAppMembers[] = {
    FN(cef_app_t, on_before_command_line_processing), FN(cef_app_t, on_register_custom_schemes),
    FN(cef_app_t, get_resource_bundle_handler),       FN(cef_app_t, get_browser_process_handler),
    FN(cef_app_t, get_render_process_handler),
};
const FnMember kClientMembers[] = {
    FN(cef_client_t, get_audio_handler),
    FN(cef_client_t, get_command_handler),
    FN(cef_client_t, get_context_menu_handler),
    FN(cef_client_t, get_dialog_handler),
    FN(cef_client_t, get_display_handler),
    FN(cef_client_t, get_download_handler),
    FN(cef_client_t, get_drag_handler),
    FN(cef_client_t, get_find_handler),
    FN(cef_client_t, get_focus_handler),
    FN(cef_client_t, get_frame_handler),
    FN(cef_client_t, get_permission_handler),
    FN(cef_client_t, get_jsdialog_handler),
    FN(cef_client_t, get_keyboard_handler),
    FN(cef_client_t, get_life_span_handler),
    FN(cef_client_t, get_load_handler),
    FN(cef_client_t, get_print_handler),
    FN(cef_client_t, get_render_handler),
    FN(cef_client_t, get_request_handler),
    FN(cef_client_t, on_process_message_received),
};
const FnMember kLifeSpanMembers[] = {
    FN(cef_life_span_handler_t, on_before_popup),
    FN(cef_life_span_handler_t, on_before_popup_aborted),
    FN(cef_life_span_handler_t, on_before_dev_tools_popup),
    FN(cef_life_span_handler_t, on_after_created),
    FN(cef_life_span_handler_t, do_close),
    FN(cef_life_span_handler_t, on_before_close),
};
const FnMember kLoadMembers[] = {
    FN(cef_load_handler_t, on_loading_state_change),
    FN(cef_load_handler_t, on_load_start),
    FN(cef_load_handler_t, on_load_end),
    FN(cef_load_handler_t, on_load_error),
};
const FnMember kDisplayMembers[] = {
    FN(cef_display_handler_t, on_address_change),
    FN(cef_display_handler_t, on_title_change),
    FN(cef_display_handler_t, on_favicon_urlchange),
    FN(cef_display_handler_t, on_fullscreen_mode_change),
    FN(cef_display_handler_t, on_tooltip),
    FN(cef_display_handler_t, on_status_message),
    FN(cef_display_handler_t, on_console_message),
    FN(cef_display_handler_t, on_auto_resize),
    FN(cef_display_handler_t, on_loading_progress_change),
    FN(cef_display_handler_t, on_cursor_change),
    FN(cef_display_handler_t, on_media_access_change),
};
const FnMember kRenderMembers[] = {
    FN(cef_render_handler_t, get_accessibility_handler),
    FN(cef_render_handler_t, get_root_screen_rect),
    FN(cef_render_handler_t, get_view_rect),
    FN(cef_render_handler_t, get_screen_point),
    FN(cef_render_handler_t, get_screen_info),
    FN(cef_render_handler_t, on_popup_show),
    FN(cef_render_handler_t, on_popup_size),
    FN(cef_render_handler_t, on_paint),
    FN(cef_render_handler_t, on_accelerated_paint),
    FN(cef_render_handler_t, get_touch_handle_size),
    FN(cef_render_handler_t, on_touch_handle_state_changed),
    FN(cef_render_handler_t, start_dragging),
    FN(cef_render_handler_t, update_drag_cursor),
    FN(cef_render_handler_t, on_scroll_offset_changed),
    FN(cef_render_handler_t, on_ime_composition_range_changed),
    FN(cef_render_handler_t, on_text_selection_changed),
    FN(cef_render_handler_t, on_virtual_keyboard_requested),
};
const FnMember kAudioMembers[] = {
    FN(cef_audio_handler_t, get_audio_parameters),
    FN(cef_audio_handler_t, on_audio_stream_started),
    FN(cef_audio_handler_t, on_audio_stream_packet),
    FN(cef_audio_handler_t, on_audio_stream_stopped),
    FN(cef_audio_handler_t, on_audio_stream_error),
};
const FnMember kJsDialogMembers[] = {
    FN(cef_jsdialog_handler_t, on_jsdialog),
    FN(cef_jsdialog_handler_t, on_before_unload_dialog),
    FN(cef_jsdialog_handler_t, on_reset_dialog_state),
    FN(cef_jsdialog_handler_t, on_dialog_closed),
};
const FnMember kDialogMembers[] = {
    FN(cef_dialog_handler_t, on_file_dialog),
};
// These offsets count from the start of the base, which is also the start of the record, so the
// same pointer serves this table and the table of the record's own members.
const FnMember kBaseMembers[] = {
    FN(cef_base_ref_counted_t, add_ref),
    FN(cef_base_ref_counted_t, release),
    FN(cef_base_ref_counted_t, has_one_ref),
    FN(cef_base_ref_counted_t, has_at_least_one_ref),
};
#undef FN

// Copies the bits out instead of casting to a function type, since the tables mix functions of
// many signatures and the question is just whether the pointer is null.
bool pointerSetAt(const void* record, size_t offset) {
  void* p = nullptr;
  std::memcpy(&p, static_cast<const char*>(record) + offset, sizeof p);
  return p != nullptr;
}

// Returns the names of the set members with commas between them, or "none", so that the journal's
// token has a value even for a record with nothing set. The array's length comes from its type, so
// a table can grow without a count to update.
template <size_t N>
std::string setList(const void* record, const FnMember (&members)[N]) {
  std::string out;
  for (const FnMember& m : members) {
    if (!pointerSetAt(record, m.offset)) continue;
    if (!out.empty()) out += ',';
    out += m.name;
  }
  return out.empty() ? "none" : out;
}

// One journal line that names a record of the host: its size, which base functions and
// which of its own members are set.
template <size_t N>
void describeRecord(const char* event, const char* kind, const cef_base_ref_counted_t* base,
                    const FnMember (&members)[N]) {
  // A null record ends after one line that says so. Otherwise the pointer to the base is also used
  // as the address of the whole record, so `members` has to be the table of the type that `base`
  // really belongs to.
  Line line(event);
  if (kind != nullptr) line.token("kind", kind);
  if (base == nullptr) {
    engine().write(line.token("record", "null"));
    return;
  }
  line.unum("size", base->size).token("base", setList(base, kBaseMembers));
  line.token("set", setList(base, members));
  engine().write(line);
}

// Tells `addDataMembers` how many bytes to read at an offset and how to print them. The kind given
// in a table must match the member's real size: a wrong one would compile and read a neighbour's
// bytes. CEF's enum members are listed as `Int`, the size they have.
enum class Kind { SizeT, Int, UInt, Str, Handle, RectKind };
struct DataMember {
  const char* name;
  size_t offset;
  Kind kind;
};

#define DM(T, m, k) \
  { #m, offsetof(T, m), Kind::k }
// Tables of data members, in the order the journal lists them. As members that are zero are left
// out, adding one here changes the journal only for hosts that set it.
const DataMember kSettingsMembers[] = {
    DM(cef_settings_t, size, SizeT),
    DM(cef_settings_t, no_sandbox, Int),
    DM(cef_settings_t, browser_subprocess_path, Str),
    DM(cef_settings_t, framework_dir_path, Str),
    DM(cef_settings_t, main_bundle_path, Str),
    DM(cef_settings_t, multi_threaded_message_loop, Int),
    DM(cef_settings_t, external_message_pump, Int),
    DM(cef_settings_t, windowless_rendering_enabled, Int),
    DM(cef_settings_t, command_line_args_disabled, Int),
    DM(cef_settings_t, cache_path, Str),
    DM(cef_settings_t, root_cache_path, Str),
    DM(cef_settings_t, persist_session_cookies, Int),
    DM(cef_settings_t, user_agent, Str),
    DM(cef_settings_t, user_agent_product, Str),
    DM(cef_settings_t, locale, Str),
    DM(cef_settings_t, log_file, Str),
    DM(cef_settings_t, log_severity, Int),
    DM(cef_settings_t, log_items, Int),
    DM(cef_settings_t, javascript_flags, Str),
    DM(cef_settings_t, resources_dir_path, Str),
    DM(cef_settings_t, locales_dir_path, Str),
    DM(cef_settings_t, remote_debugging_port, Int),
    DM(cef_settings_t, uncaught_exception_stack_size, Int),
    DM(cef_settings_t, background_color, UInt),
    DM(cef_settings_t, accept_language_list, Str),
    DM(cef_settings_t, cookieable_schemes_list, Str),
    DM(cef_settings_t, cookieable_schemes_exclude_defaults, Int),
    DM(cef_settings_t, chrome_policy_id, Str),
    DM(cef_settings_t, chrome_app_icon_id, Int),
#if !defined(_WIN32)
    DM(cef_settings_t, disable_signal_handlers, Int),
#endif
};
const DataMember kWindowInfoMembers[] = {
    DM(cef_window_info_t, window_name, Str),
    DM(cef_window_info_t, bounds, RectKind),
    DM(cef_window_info_t, parent_window, Handle),
    DM(cef_window_info_t, windowless_rendering_enabled, Int),
    DM(cef_window_info_t, shared_texture_enabled, Int),
    DM(cef_window_info_t, external_begin_frame_enabled, Int),
    DM(cef_window_info_t, window, Handle),
    DM(cef_window_info_t, runtime_style, Int),
};
const DataMember kBrowserSettingsMembers[] = {
    DM(cef_browser_settings_t, size, SizeT),
    DM(cef_browser_settings_t, windowless_frame_rate, Int),
    DM(cef_browser_settings_t, standard_font_family, Str),
    DM(cef_browser_settings_t, fixed_font_family, Str),
    DM(cef_browser_settings_t, serif_font_family, Str),
    DM(cef_browser_settings_t, sans_serif_font_family, Str),
    DM(cef_browser_settings_t, cursive_font_family, Str),
    DM(cef_browser_settings_t, fantasy_font_family, Str),
    DM(cef_browser_settings_t, default_font_size, Int),
    DM(cef_browser_settings_t, default_fixed_font_size, Int),
    DM(cef_browser_settings_t, minimum_font_size, Int),
    DM(cef_browser_settings_t, minimum_logical_font_size, Int),
    DM(cef_browser_settings_t, default_encoding, Str),
    DM(cef_browser_settings_t, remote_fonts, Int),
    DM(cef_browser_settings_t, javascript, Int),
    DM(cef_browser_settings_t, javascript_close_windows, Int),
    DM(cef_browser_settings_t, javascript_access_clipboard, Int),
    DM(cef_browser_settings_t, javascript_dom_paste, Int),
    DM(cef_browser_settings_t, image_loading, Int),
    DM(cef_browser_settings_t, image_shrink_standalone_to_fit, Int),
    DM(cef_browser_settings_t, text_area_resize, Int),
    DM(cef_browser_settings_t, tab_to_links, Int),
    DM(cef_browser_settings_t, local_storage, Int),
    DM(cef_browser_settings_t, databases, Int),
    DM(cef_browser_settings_t, webgl, Int),
    DM(cef_browser_settings_t, background_color, UInt),
    DM(cef_browser_settings_t, chrome_status_bubble, Int),
    DM(cef_browser_settings_t, chrome_zoom_bubble, Int),
};
#undef DM

// Adds the members of a data record that are non-zero, and those named in `always`.
template <size_t N>
void addDataMembers(Line& line, const void* record, const DataMember (&members)[N],
                    std::initializer_list<const char*> always = {}) {
  // Walks the table and copies each member out by its offset. Leaving out zeros keeps the line to
  // what the host really set; a name in `always` is printed even then, so the reader can tell that
  // a frame rate of 0 was passed. Names are compared as text, and one that matches no member has
  // no effect.
  const char* base = static_cast<const char*>(record);
  for (const DataMember& m : members) {
    bool forced = false;
    for (const char* a : always) forced = forced || std::strcmp(a, m.name) == 0;
    switch (m.kind) {
      case Kind::SizeT: {
        size_t v = 0;
        std::memcpy(&v, base + m.offset, sizeof v);
        if (v != 0 || forced) line.unum(m.name, v);
        break;
      }
      case Kind::Int: {
        int v = 0;
        std::memcpy(&v, base + m.offset, sizeof v);
        if (v != 0 || forced) line.num(m.name, v);
        break;
      }
      case Kind::UInt: {
        uint32_t v = 0;
        std::memcpy(&v, base + m.offset, sizeof v);
        if (v != 0 || forced) line.hex(m.name, v);
        break;
      }
      case Kind::Handle: {
        // An X11 window id on Linux, an HWND on Windows: journaled as its bits.
        static_assert(sizeof(cef_window_handle_t) <= sizeof(unsigned long long));
        // Set to zero first, because a window handle may be narrower than this variable and the
        // copy then leaves the remaining bytes as they are.
        unsigned long long v = 0;
        std::memcpy(&v, base + m.offset, sizeof(cef_window_handle_t));
        if (v != 0 || forced) line.unum(m.name, v);
        break;
      }
      case Kind::RectKind: {
        cef_rect_t r{};
        std::memcpy(&r, base + m.offset, sizeof r);
        // A rectangle counts as set when any of its four numbers is not 0, so one at the origin
        // with a size, such as 0,0,640,360, is still printed.
        if (r.x != 0 || r.y != 0 || r.width != 0 || r.height != 0 || forced) {
          line.token(m.name, std::to_string(r.x) + "," + std::to_string(r.y) + "," +
                                 std::to_string(r.width) + "," + std::to_string(r.height));
        }
        break;
      }
      case Kind::Str: {
        // A plain copy of the string's three fields that borrows its text and frees nothing. A
        // string with no text but with a length or a destructor still counts as set.
        cef_string_t s{};
        std::memcpy(&s, base + m.offset, sizeof s);
        if (s.str != nullptr || s.length != 0 || s.dtor != nullptr || forced) {
          addString(line, m.name, &s);
        }
        break;
      }
    }
  }
}

// ---- The shared block, when the scenario observes it ---------------------------------

tv::SharedFrameBlock* observedBlock() {
  // Opens the block on first need and tries again at each call until it can be mapped, so the host
  // may create it after the engine has loaded. Once mapped, the pointer is kept and returned at
  // once. Null means that the scenario observes no block or that it is not there yet, and callers
  // must be ready for both.
  Engine& e = engine();
  if (e.block != nullptr || e.scenario.observeBlock.empty()) return e.block;
  // Opened as an owner would open it, through the platform layer; the section stays
  // mapped for the rest of the process.
  e.observedSection =
      tv::platform::SharedSection::open(tv::platform::utf8ToUtf16(e.scenario.observeBlock));
  // Recorded once, when the mapping succeeds, so the journal shows at which pass the block was
  // first there to be read.
  e.block = static_cast<tv::SharedFrameBlock*>(e.observedSection.map(tv::BLOCK_BYTES));
  if (e.block != nullptr) {
    e.write(Line("observe_block").bytes("name", e.scenario.observeBlock));
  }
  return e.block;
}

template <class T>
T loadField(const T& field) {
  // The fields are plain integers in shared memory that can change while the engine reads them.
  // The atomic load gives one whole value and keeps reads of several fields in the order they are
  // written here.
  return __atomic_load_n(&field, __ATOMIC_SEQ_CST);
}

// Adds nothing when there is no block, so lines of a scenario without one simply lack these two
// values. Returns the line it was given, for chaining.
Line& addBlockState(Line& line) {
  tv::SharedFrameBlock* b = observedBlock();
  if (b == nullptr) return line;
  return line.unum("frame_count", loadField(b->frameCount))
      .num("player_state", loadField(b->playerState));
}

Line& addPixelSummary(Line& line) {
  tv::SharedFrameBlock* b = observedBlock();
  if (b == nullptr) return line;
  // Counts pixels of 4 bytes. The summary is meant to tell whether the frame just painted has
  // arrived in the block: a painted frame of one colour that was copied whole shows that colour
  // first and last and `uniform` 1.
  const size_t count = tv::FRAME_BYTES / 4;
  uint32_t first = 0, last = 0;
  std::memcpy(&first, b->pixels, 4);
  std::memcpy(&last, b->pixels + tv::FRAME_BYTES - 4, 4);
  bool uniform = true;
  // Starts at 1 because pixel 0 is what the others are compared with, and stops at the first
  // difference. A uniform frame is therefore the slowest case, read to its end.
  for (size_t i = 1; i < count && uniform; ++i) {
    uint32_t v = 0;
    std::memcpy(&v, b->pixels + i * 4, 4);
    uniform = v == first;
  }
  return line.hex("pixel_first", first).hex("pixel_last", last).num("uniform", uniform);
}

// ---- Strings --------------------------------------------------------------------------

void engineStringDtor(char16_t* str) {
  // The destructor that copied strings carry. It frees a buffer only if it is still listed as
  // live, so a second call for the same buffer, or one with a foreign pointer, becomes an error in
  // the journal instead of a double delete.
  Engine& e = engine();
  auto it = e.liveStrings.find(str);
  if (it == e.liveStrings.end()) {
    e.write(Line("error").bytes("what", "string freed twice or never made here"));
    return;
  }
  e.liveStrings.erase(it);
  delete[] str;
}

// Writes the number of live strings even when it is 0, then one line for each. It changes nothing,
// so it can report at shutdown and again at exit.
void journalLiveStrings(const char* at) {
  Engine& e = engine();
  e.write(Line("strings").unum("live", e.liveStrings.size()).token("at", at));
  for (const auto& [buffer, text] : e.liveStrings) {
    e.write(Line("string_leak").units("text", text.data(), text.size()).token("at", at));
  }
}

void journalRefs(const char* at) {
  Engine& e = engine();
  // Before cef_shutdown the engine holds one reference of its own to each record.
  const int own = e.shutdownDone ? 0 : 1;
  // What the host holds, without the engine's share. A browser count of 3 at shutdown gives 3 - 1
  // = 2. Shutdown then takes the count to 2, and at exit 2 - 0 gives the same 2, so the two
  // reports can be compared.
  auto held = [own](const RefState& st) { return st.created ? st.refs - own : 0; };
  // Command lines and dialog callbacks are summed without taking anything off: the engine gives
  // back its own reference to each right after the callback, so what is left is the host's.
  int commandLines = 0;
  for (const CommandLine& c : e.commandLines) commandLines += c.ref.refs;
  int dialogCallbacks = 0;
  for (const DialogCallback& d : e.dialogCallbacks) dialogCallbacks += d.ref.refs;
  e.write(Line("refs")
              .num("browser", held(e.browserRef))
              .num("host", held(e.hostRef))
              .num("main_frame", held(e.mainFrameRef))
              .num("sub_frame", held(e.subFrameRef))
              .num("command_line", commandLines)
              .num("dialog_callback", dialogCallbacks)
              .token("at", at));

  // Kept argument references still held: the newest ones of each record, as many as
  // the record's count is still above the engine's own (older ones were given back
  // later, as the browser of on_after_created is after the main loop).
  std::vector<const KeptArgument*> leaks;
  // How many kept references of each record have been counted as open so far in the walk below; a
  // record not met yet starts at 0.
  std::map<const RefState*, int> stillHeld;
  // Walks from the newest entry to the oldest and stops counting a record once its held number is
  // reached. With a browser kept at passes 3, 8 and 12 and 2 references still held, the entries of
  // 12 and 8 are reported and that of 3 is taken as given back.
  for (auto it = e.keptArguments.rbegin(); it != e.keptArguments.rend(); ++it) {
    const RefState* st = it->record;
    const int heldNow = st->transient ? st->refs : held(*st);
    if (stillHeld[st] < heldNow) {
      ++stillHeld[st];
      leaks.push_back(&*it);
    }
  }
  e.write(Line("args")
              .unum("handed", e.argumentsHanded)
              .unum("kept", e.keptArguments.size())
              .unum("not_given_back", leaks.size())
              .unum("given_back_twice", e.argumentsReleasedTwice)
              .token("at", at));
  // The leaks were gathered newest first; going backwards again lists them in the order they were
  // kept.
  for (auto it = leaks.rbegin(); it != leaks.rend(); ++it) {
    e.write(Line("arg_leak")
                .token("callback", (*it)->callback)
                .token("obj", (*it)->record->name)
                .unum("kept_at_pass", (*it)->pass)
                .token("at", at));
  }
}

// ---- Reactions to the host's calls -----------------------------------------------------

void react(const std::string& call, uint64_t number) {
  // Queues the scenario's answers to a call of the host. `nth` 0 matches each call, otherwise just
  // the call with that number. With `nth` 2 and `after` 3, the second `load_url`, made in pass 10,
  // sets an event due in pass 13. An `after` of 0 fires in the same pass when the call comes from
  // one of its callbacks, else in the next one.
  Engine& e = engine();
  for (const Reaction& r : e.scenario.reactions) {
    if (r.call != call || (r.nth != 0 && r.nth != number)) continue;
    e.pending.push_back({e.pass + r.after, r.event});
  }
}

// ---- Browser, browser host and frames ---------------------------------------------------

cef_frame_t* frameOf(bool main) { return main ? &engine().mainFrame : &engine().subFrame; }
const char* frameName(const cef_frame_t* f) {
  if (f == &engine().mainFrame) return "main";
  if (f == &engine().subFrame) return "sub";
  return "unknown";
}

int browserIsValid(cef_browser_t*) {
  Engine& e = engine();
  // True between creation and close. Both flags are set before the matching callback runs, so a
  // host that asks inside `on_after_created` gets 1 and inside `on_before_close` gets 0.
  const int result = e.browserExists && !e.browserClosed;
  e.write(Line("browser.is_valid").num("result", result));
  return result;
}

// As with each getter that returns a record, the reference is added before the record is returned
// and the host has to release it. The journaled count already includes the new reference.
cef_browser_host_t* browserGetHost(cef_browser_t*) {
  Engine& e = engine();
  handOut(e.hostRef);
  e.write(Line("browser.get_host").num("count", e.hostRef.refs));
  return &e.host;
}

// Fill the navigation functions, so that a host that calls one gets a plain answer and not a null
// pointer. They leave no trace in the journal.
int browserReturnsZero(cef_browser_t*) { return 0; }
void browserDoesNothing(cef_browser_t*) {}

int browserGetIdentifier(cef_browser_t*) { return 1; }

int browserIsSame(cef_browser_t* self, cef_browser_t* that) { return self == that; }

int browserHasDocument(cef_browser_t*) { return 1; }

// The scripted browser has two frames, and the main one always has the focus, so this getter and
// the next hand out the same record and differ in what they journal.
cef_frame_t* browserGetMainFrame(cef_browser_t*) {
  Engine& e = engine();
  handOut(e.mainFrameRef);
  e.write(Line("browser.get_main_frame").num("count", e.mainFrameRef.refs));
  return &e.mainFrame;
}

cef_frame_t* browserGetFocusedFrame(cef_browser_t*) {
  Engine& e = engine();
  handOut(e.mainFrameRef);
  e.write(Line("browser.get_focused_frame").num("count", e.mainFrameRef.refs));
  return &e.mainFrame;
}

size_t browserGetFrameCount(cef_browser_t*) { return 2; }

cef_browser_t* hostGetBrowser(cef_browser_host_t*) {
  Engine& e = engine();
  handOut(e.browserRef);
  e.write(Line("host.get_browser").num("count", e.browserRef.refs));
  return &e.browser;
}

// Turns the first close request into one `BeforeClose` event; further requests do nothing, so a
// host that asks twice is still closed once. With `closeAfter` 2 and a request in pass 40, the
// close comes in pass 42.
void scheduleClose() {
  Engine& e = engine();
  if (e.closeScheduled || e.browserClosed) return;
  e.closeScheduled = true;
  // Without `closeAfter` the request is ignored for good, which plays a browser that does not
  // answer. A close timed by the scenario itself still works, as it does not go through here.
  if (!e.scenario.closeAfter) return;
  Event ev;
  ev.kind = EventKind::BeforeClose;
  e.pending.push_back({e.pass + *e.scenario.closeAfter, ev});
}

// `force` is journaled but makes no difference to when or whether the close comes.
void hostCloseBrowser(cef_browser_host_t*, int force) {
  engine().write(Line("host.close_browser").num("force", force));
  scheduleClose();
}

// Answers 0, for a browser that is not ready to go yet, and starts the close as `close_browser`
// does.
int hostTryCloseBrowser(cef_browser_host_t*) {
  engine().write(Line("host.try_close_browser").num("result", 0));
  scheduleClose();
  return 0;
}

int hostIsReadyToBeClosed(cef_browser_host_t*) { return 0; }

void hostSetFocus(cef_browser_host_t*, int focus) {
  engine().write(Line("host.set_focus").num("focus", focus));
}

void hostWasResized(cef_browser_host_t*) { engine().write(Line("host.was_resized")); }

void hostWasHidden(cef_browser_host_t*, int hidden) {
  engine().write(Line("host.was_hidden").num("hidden", hidden));
}

void hostNotifyScreenInfoChanged(cef_browser_host_t*) {
  engine().write(Line("host.notify_screen_info_changed"));
}

void hostInvalidate(cef_browser_host_t*, cef_paint_element_type_t type) {
  engine().write(Line("host.invalidate").num("type", type));
}

int hostIsWindowRenderingDisabled(cef_browser_host_t*) { return 1; }

int hostGetWindowlessFrameRate(cef_browser_host_t*) { return 24; }

void hostSetWindowlessFrameRate(cef_browser_host_t*, int rate) {
  engine().write(Line("host.set_windowless_frame_rate").num("rate", rate));
}

void hostSetAudioMuted(cef_browser_host_t*, int mute) {
  engine().write(Line("host.set_audio_muted").num("mute", mute));
}

int hostIsAudioMuted(cef_browser_host_t*) { return 0; }

int frameIsValid(cef_frame_t*) {
  Engine& e = engine();
  return e.browserExists && !e.browserClosed;
}

// Loads nothing: the call is counted, journaled and matched against the scenario's reactions,
// which stand in for the page's answer. The counter runs over both frames together, so a
// reaction's `nth` counts calls and not calls per frame.
void frameLoadUrl(cef_frame_t* self, const cef_string_t* url) {
  Engine& e = engine();
  ++e.loadUrlCalls;
  Line line("frame.load_url");
  line.token("frame", frameName(self)).unum("call", e.loadUrlCalls);
  addString(line, "url", url);
  e.write(line);
  // Comes after the write, so the journal shows the host's call before anything it sets off.
  react("load_url", e.loadUrlCalls);
}

// Works like `frameLoadUrl`: the script is journaled and not run, and its effects come from
// reactions to "execute_java_script", counted on their own.
void frameExecuteJavaScript(cef_frame_t* self, const cef_string_t* code, const cef_string_t* url,
                            int startLine) {
  Engine& e = engine();
  ++e.scriptCalls;
  Line line("frame.execute_java_script");
  line.token("frame", frameName(self)).unum("call", e.scriptCalls);
  addString(line, "script", code);
  addString(line, "url", url);
  line.num("line", startLine);
  e.write(line);
  react("execute_java_script", e.scriptCalls);
}

int frameIsMain(cef_frame_t* self) {
  const int result = self == &engine().mainFrame;
  engine().write(Line("frame.is_main").token("frame", frameName(self)).num("result", result));
  return result;
}

int frameIsFocused(cef_frame_t* self) { return self == &engine().mainFrame; }

cef_frame_t* frameGetParent(cef_frame_t* self) {
  Engine& e = engine();
  // The main frame has no parent. It returns null without adding a reference or writing a line.
  if (self == &e.mainFrame) return nullptr;
  handOut(e.mainFrameRef);
  e.write(
      Line("frame.get_parent").token("frame", frameName(self)).num("count", e.mainFrameRef.refs));
  return &e.mainFrame;
}

cef_browser_t* frameGetBrowser(cef_frame_t* self) {
  Engine& e = engine();
  handOut(e.browserRef);
  e.write(
      Line("frame.get_browser").token("frame", frameName(self)).num("count", e.browserRef.refs));
  return &e.browser;
}

// Takes the engine as an argument and must not call `engine()`: it runs inside the constructor,
// before that function has an instance to return. Members of the records that are not assigned
// here stay null from their zero initialisation, so a host under test can call just the ones
// listed.
void initBrowserRecords(Engine& e) {
  initBase(e.browser.base, sizeof(cef_browser_t));
  e.browser.is_valid = browserIsValid;
  e.browser.get_host = browserGetHost;
  e.browser.can_go_back = browserReturnsZero;
  e.browser.go_back = browserDoesNothing;
  e.browser.can_go_forward = browserReturnsZero;
  e.browser.go_forward = browserDoesNothing;
  e.browser.is_loading = browserReturnsZero;
  e.browser.reload = browserDoesNothing;
  e.browser.reload_ignore_cache = browserDoesNothing;
  e.browser.stop_load = browserDoesNothing;
  e.browser.get_identifier = browserGetIdentifier;
  e.browser.is_same = browserIsSame;
  e.browser.is_popup = browserReturnsZero;
  e.browser.has_document = browserHasDocument;
  e.browser.get_main_frame = browserGetMainFrame;
  e.browser.get_focused_frame = browserGetFocusedFrame;
  e.browser.get_frame_count = browserGetFrameCount;

  initBase(e.host.base, sizeof(cef_browser_host_t));
  e.host.get_browser = hostGetBrowser;
  e.host.close_browser = hostCloseBrowser;
  e.host.try_close_browser = hostTryCloseBrowser;
  e.host.is_ready_to_be_closed = hostIsReadyToBeClosed;
  e.host.set_focus = hostSetFocus;
  e.host.was_resized = hostWasResized;
  e.host.was_hidden = hostWasHidden;
  e.host.notify_screen_info_changed = hostNotifyScreenInfoChanged;
  e.host.invalidate = hostInvalidate;
  e.host.is_window_rendering_disabled = hostIsWindowRenderingDisabled;
  e.host.get_windowless_frame_rate = hostGetWindowlessFrameRate;
  e.host.set_windowless_frame_rate = hostSetWindowlessFrameRate;
  e.host.set_audio_muted = hostSetAudioMuted;
  e.host.is_audio_muted = hostIsAudioMuted;

  // Both frames share their functions; each function tells them apart by comparing `self` with the
  // address of the main frame.
  for (cef_frame_t* f : {&e.mainFrame, &e.subFrame}) {
    initBase(f->base, sizeof(cef_frame_t));
    f->is_valid = frameIsValid;
    f->load_url = frameLoadUrl;
    f->execute_java_script = frameExecuteJavaScript;
    f->is_main = frameIsMain;
    f->is_focused = frameIsFocused;
    f->get_parent = frameGetParent;
    f->get_browser = frameGetBrowser;
  }
}

// ---- Command lines for the app's switch hook --------------------------------------------

CommandLine& commandLineOf(cef_command_line_t* self) {
  // Finds the object around a record by its address and falls back to the newest one. The list is
  // not empty when this runs, since these functions are reached through a record that
  // `runSwitchHook` has put there.
  for (CommandLine& c : engine().commandLines) {
    if (&c.rec == self) return c;
  }
  return engine().commandLines.back();
}

// Copies the text, because the host may free or change its string as soon as the call returns. A
// null string and a null text both become empty text.
std::u16string textOf(const cef_string_t* s) {
  if (s == nullptr || s->str == nullptr) return {};
  return std::u16string(s->str, s->length);
}

int cmdIsValid(cef_command_line_t*) { return 1; }
int cmdIsReadOnly(cef_command_line_t*) { return 0; }

int cmdHasSwitches(cef_command_line_t* self) { return !commandLineOf(self).switches.empty(); }

// Compares the whole name as it was given, case included, and takes off no leading dashes: a
// switch appended as "--mute" is not found as "mute".
int cmdHasSwitch(cef_command_line_t* self, const cef_string_t* name) {
  const std::u16string n = textOf(name);
  int result = 0;
  for (const auto& s : commandLineOf(self).switches) result = result || s.first == n;
  Line line("command_line.has_switch");
  addString(line, "name", name);
  engine().write(line.num("result", result));
  return result;
}

// Appends without looking for an earlier switch of that name. Appending the same name twice gives
// two entries, and both are in the number that `command_line.done` reports.
void cmdAppendSwitch(cef_command_line_t* self, const cef_string_t* name) {
  commandLineOf(self).switches.emplace_back(textOf(name), u"");
  Line line("command_line.append_switch");
  addString(line, "name", name);
  engine().write(line);
}

void cmdAppendSwitchWithValue(cef_command_line_t* self, const cef_string_t* name,
                              const cef_string_t* value) {
  commandLineOf(self).switches.emplace_back(textOf(name), textOf(value));
  Line line("command_line.append_switch_with_value");
  addString(line, "name", name);
  addString(line, "value", value);
  engine().write(line);
}

int cmdHasArguments(cef_command_line_t*) { return 0; }

void cmdAppendArgument(cef_command_line_t*, const cef_string_t* argument) {
  Line line("command_line.append_argument");
  addString(line, "argument", argument);
  engine().write(line);
}

void cmdReset(cef_command_line_t* self) {
  commandLineOf(self).switches.clear();
  engine().write(Line("command_line.reset"));
}

void cmdPrependWrapper(cef_command_line_t*, const cef_string_t* wrapper) {
  Line line("command_line.prepend_wrapper");
  addString(line, "wrapper", wrapper);
  engine().write(line);
}

// Calls the app's switch hook as CEF does: with a fresh command line of one reference,
// which the engine gives back after the hook.
void runSwitchHook(cef_app_t* app, const char* during, const std::u16string& processType) {
  // The count of a command line runs 1 when made, 2 when handed over, 1 when the hook gives its
  // reference back, and 0 at the end. If the host keeps it, the count is 2 after the hook, `held`
  // is 1, and that 1 is what `journalRefs` later reports.
  Engine& e = engine();
  if (app == nullptr || app->on_before_command_line_processing == nullptr) {
    e.write(Line("app.on_before_command_line_processing")
                .token("during", during)
                .token("skipped", "null"));
    return;
  }
  // Added to the deque for good, so that a host that kept the record can still call its functions
  // and release it after the hook.
  CommandLine& cmd = e.commandLines.emplace_back();
  cmd.ref.name = "command_line";
  cmd.ref.refs = 1;
  cmd.ref.created = true;
  cmd.ref.transient = true;
  initBase(cmd.rec.base, sizeof(cef_command_line_t));
  cmd.rec.is_valid = cmdIsValid;
  cmd.rec.is_read_only = cmdIsReadOnly;
  cmd.rec.has_switches = cmdHasSwitches;
  cmd.rec.has_switch = cmdHasSwitch;
  cmd.rec.append_switch = cmdAppendSwitch;
  cmd.rec.append_switch_with_value = cmdAppendSwitchWithValue;
  cmd.rec.has_arguments = cmdHasArguments;
  cmd.rec.append_argument = cmdAppendArgument;
  cmd.rec.reset = cmdReset;
  cmd.rec.prepend_wrapper = cmdPrependWrapper;

  // Borrows the caller's text and has no destructor: the host may read it during the hook but must
  // not keep or free it.
  cef_string_t type{};
  type.str = const_cast<char16_t*>(processType.c_str());
  type.length = processType.size();
  e.write(Line("app.on_before_command_line_processing")
              .token("during", during)
              .units("process_type", type.str, type.length));
  {
    // Lives in a block of its own, so the check for a kept reference is done and journaled before
    // the `command_line.done` line reads the count.
    const ArgumentRefs args("on_before_command_line_processing", {&cmd.rec.base});
    app->on_before_command_line_processing(app, &type, &cmd.rec);
  }
  e.write(Line("command_line.done")
              .unum("switches", cmd.switches.size())
              .num("held", cmd.ref.refs - 1));
  --cmd.ref.refs;
}

// ---- The host's handlers -------------------------------------------------------------

// Asks the client for a handler as CEF does and gives the reference back afterwards.
template <class Handler>
struct HandlerRef {
  // Holds the reference that a getter of the client returned. Releasing in the destructor covers
  // the early returns on a missing callback too, and it happens after the callback, which still
  // needs the handler.
  Handler* handler = nullptr;
  ~HandlerRef() {
    if (handler != nullptr && handler->base.release != nullptr)
      handler->base.release(&handler->base);
  }
};

template <class Handler>
void fetch(HandlerRef<Handler>& out, Handler* (*getter)(cef_client_t*),
           cef_client_t* client = engine().client) {
  // A client without the getter is treated like one whose getter returns null: `out` stays empty,
  // and the callers journal a skip or write nothing.
  if (client == nullptr || getter == nullptr) return;
  out.handler = getter(client);
}

// Journals the handler that `getter` hands out, and gives its reference back.
template <class Handler, size_t N>
void describeHandler(cef_client_t* client, Handler* (*getter)(cef_client_t*), const char* kind,
                     const FnMember (&members)[N]) {
  // A getter that gives no handler leaves no line, so a handler's absence from the journal means
  // that the client has none of that kind.
  HandlerRef<Handler> h;
  fetch(h, getter, client);
  if (h.handler) describeRecord("handler", kind, &h.handler->base, members);
}

// Leaves a trace of an event that could not be delivered, so a test can tell an event that was
// dropped from one that the scenario did not reach.
void skipped(const char* event, const char* reason) {
  engine().write(Line("skipped").token("event", event).token("reason", reason));
}

// Brings the browser to life: first the state and the references, then `on_after_created`, then a
// first question for the view's size. The flag and the counts come first because the host may call
// the browser's functions from inside the callback.
void fireCreated() {
  Engine& e = engine();
  e.browserExists = true;
  for (RefState* st : {&e.browserRef, &e.hostRef, &e.mainFrameRef, &e.subFrameRef}) {
    // The engine's own reference to each of the four records. `cef_shutdown` takes it back.
    st->refs = 1;
    st->created = true;
  }
  e.write(Line("browser_created"));
  {
    HandlerRef<cef_life_span_handler_t> ls;
    fetch(ls, e.client->get_life_span_handler);
    if (ls.handler == nullptr || ls.handler->on_after_created == nullptr) {
      skipped("on_after_created", "no-handler");
    } else {
      e.write(Line("on_after_created"));
      const ArgumentRefs args("on_after_created", {&e.browser.base});
      ls.handler->on_after_created(ls.handler, &e.browser);
      // Written while `args` is still alive, so a `ref.kept` line for this callback follows the
      // `.done` line.
      Line done("on_after_created.done");
      e.write(addBlockState(done));
    }
  }
  Event ev;
  ev.kind = EventKind::ViewRect;
  HandlerRef<cef_render_handler_t> rh;
  fetch(rh, e.client->get_render_handler);
  if (rh.handler == nullptr || rh.handler->get_view_rect == nullptr) {
    skipped("get_view_rect", "no-handler");
    return;
  }
  // Filled with -1 so that the journal shows when the host's handler left the rectangle as it was.
  cef_rect_t rect{-1, -1, -1, -1};
  {
    const ArgumentRefs args("get_view_rect", {&e.browser.base});
    rh.handler->get_view_rect(rh.handler, &e.browser, &rect);
  }
  e.write(Line("get_view_rect")
              .token("rect", std::to_string(rect.x) + "," + std::to_string(rect.y) + "," +
                                 std::to_string(rect.width) + "," + std::to_string(rect.height)));
}

// The names under which events are journaled and skipped; some callers add ".done" to them. The
// switch has no default, so a compiler can warn about an event kind that is missing here.
const char* eventName(EventKind k) {
  switch (k) {
    case EventKind::Paint:
      return "on_paint";
    case EventKind::LoadEnd:
      return "on_load_end";
    case EventKind::LoadError:
      return "on_load_error";
    case EventKind::Console:
      return "on_console_message";
    case EventKind::Popup:
      return "on_before_popup";
    case EventKind::JsDialog:
      return "on_jsdialog";
    case EventKind::BeforeUnloadDialog:
      return "on_before_unload_dialog";
    case EventKind::FileDialog:
      return "on_file_dialog";
    case EventKind::BeforeClose:
      return "on_before_close";
    case EventKind::ViewRect:
      return "get_view_rect";
    case EventKind::BlockSet:
      return "block_set";
    case EventKind::AudioStart:
      return "on_audio_stream_started";
    case EventKind::AudioPackets:
      return "on_audio_stream_packet";
    case EventKind::AudioStop:
      return "on_audio_stream_stopped";
    case EventKind::AudioError:
      return "on_audio_stream_error";
  }
  return "unknown";
}

Line& addThread(Line& line) { return line.token("thread", "audio"); }

// A stream begins as in CEF: the handler is asked for its parameters on the thread
// that runs the message loop, with CEF's proposal filled in (stereo, 44.1 kHz, 1024
// frames a packet), and may refuse; then the stream starts on the audio thread.
void fireAudioStart(const Event& ev, cef_audio_handler_t* h) {
  Engine& e = engine();
  cef_audio_parameters_t params{CEF_CHANNEL_LAYOUT_STEREO, 44100, 1024};
  // Stays 1 when the handler has no `get_audio_parameters`: the stream then starts with the
  // proposed values.
  int accepted = 1;
  if (h->get_audio_parameters != nullptr) {
    e.write(Line("get_audio_parameters"));
    {
      const ArgumentRefs args("get_audio_parameters", {&e.browser.base});
      accepted = h->get_audio_parameters(h, &e.browser, &params);
    }
    e.write(Line("get_audio_parameters.done")
                .num("result", accepted)
                .num("channel_layout", params.channel_layout)
                .num("sample_rate", params.sample_rate)
                .num("frames_per_buffer", params.frames_per_buffer));
  }
  // A refusal leaves `running` false, so the packets and the stop that a scenario may have planned
  // are skipped as "no-stream".
  if (accepted == 0) return;
  // The scenario has the last word over the host's answer, so a test can deliver a rate or packet
  // size that the host did not ask for. 0 keeps what was agreed.
  if (ev.audioRate != 0) params.sample_rate = ev.audioRate;
  if (ev.audioFrames != 0) params.frames_per_buffer = ev.audioFrames;
  // A mono layout means 1 channel and any other layout 2; other numbers come from the scenario.
  int channels = params.channel_layout == CEF_CHANNEL_LAYOUT_MONO ? 1 : 2;
  if (ev.audioChannels != 0) channels = ev.audioChannels;
  // Takes over `framesSent` from the stream before, so the scripted samples go on where they
  // stopped and do not start again at 0.
  e.audio = AudioState{true, params, channels, e.audio.framesSent};
  e.audioThread.run([&] {
    Line line("on_audio_stream_started");
    line.num("sample_rate", params.sample_rate)
        .num("channels", channels)
        .num("frames_per_buffer", params.frames_per_buffer);
    e.write(addThread(line));
    const ArgumentRefs args("on_audio_stream_started", {&e.browser.base});
    h->on_audio_stream_started(h, &e.browser, &params, channels);
  });
}

// Packets of the scripted samples, each stamped as CEF does: milliseconds since the
// Unix epoch at which it is to be heard, one packet's length after the one before.
void fireAudioPackets(const Event& ev, cef_audio_handler_t* h) {
  Engine& e = engine();
  // A packet may differ in length from what was agreed when the scenario says so. 0 or less gives
  // empty sample arrays, and that number is still passed on to the host.
  const int frames = ev.packetFrames.value_or(e.audio.params.frames_per_buffer);
  // Not below 1, because the time stamps below divide by it.
  const int rate = e.audio.params.sample_rate > 0 ? e.audio.params.sample_rate : 1;
  // The time of the first packet: the scenario's own value, which makes a run repeatable, or the
  // present time.
  const long long firstPts =
      ev.ptsMs.value_or(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
  const size_t planeCount = e.audio.channels > 0 ? static_cast<size_t>(e.audio.channels) : 0;
  // One array of samples per channel, made once and filled anew for each packet. The pointers the
  // host gets are therefore good for the length of one callback.
  std::vector<std::vector<float>> planes(planeCount,
                                         std::vector<float>(frames > 0 ? size_t(frames) : 0));
  std::vector<const float*> pointers(planeCount);
  e.audioThread.run([&] {
    for (int p = 0; p < ev.packetCount; ++p) {
      const uint64_t first = e.audio.framesSent;
      for (size_t c = 0; c < planeCount; ++c) {
        for (size_t i = 0; i < planes[c].size(); ++i) {
          // The sample depends on the channel and on the frame's place in the whole run, not in
          // the packet, so the expected value can be worked out for any frame however the sound
          // was cut into packets.
          planes[c][i] = scriptedSample(first + i, static_cast<unsigned>(c));
        }
        pointers[c] = planes[c].data();
      }
      // Worked out from the packet's number and not added up, so rounding does not build up. With
      // 1024 frames at 44100 a second, packets 1, 2 and 3 come 23, 46 and 69 ms after the first,
      // while adding a rounded 23 each time would fall behind.
      const auto pts =
          static_cast<int64_t>(firstPts + (static_cast<long long>(p) * frames * 1000) / rate);
      Line line("on_audio_stream_packet");
      line.num("frames", frames).unum("first_frame", first).num("pts", pts);
      if (ev.fill == FillKind::Null) line.token("data", "null");
      e.write(addThread(line));
      {
        const ArgumentRefs args("on_audio_stream_packet", {&e.browser.base});
        h->on_audio_stream_packet(
            h, &e.browser, ev.fill == FillKind::Null ? nullptr : pointers.data(), frames, pts);
      }
      // A packet without data leaves the position alone, so the next real packet carries the
      // samples this one would have had.
      if (ev.fill != FillKind::Null && frames > 0) e.audio.framesSent += uint64_t(frames);
    }
  });
}

// Checks the handler and the stream's state before it hands over to the kind's own routine. The
// handler is held by `h` until the audio job is over, since `run` does not return before that.
void fireAudio(const Event& ev) {
  Engine& e = engine();
  const char* name = eventName(ev.kind);
  HandlerRef<cef_audio_handler_t> h;
  fetch(h, e.client->get_audio_handler);
  if (h.handler == nullptr) return skipped(name, "no-handler");
  switch (ev.kind) {
    case EventKind::AudioStart:
      if (e.audio.running) return skipped(name, "stream-running");
      return fireAudioStart(ev, h.handler);
    case EventKind::AudioPackets:
      if (!e.audio.running) return skipped(name, "no-stream");
      return fireAudioPackets(ev, h.handler);
    case EventKind::AudioStop: {
      if (!e.audio.running) return skipped(name, "no-stream");
      // Cleared before the callback. Unlike the packets and the start, a stop is delivered on the
      // thread that runs the message loop.
      e.audio.running = false;
      e.write(Line(name));
      const ArgumentRefs args(name, {&e.browser.base});
      h.handler->on_audio_stream_stopped(h.handler, &e.browser);
      return;
    }
    // Needs no running stream: an error is delivered either way, for instance after the host
    // refused the parameters.
    case EventKind::AudioError: {
      // An error while the stream runs arrives on the audio thread and ends the stream.
      e.audio.running = false;
      e.audioThread.run([&] {
        Line line(name);
        line.units("text", ev.text.data(), ev.text.size());
        e.write(addThread(line));
        // Borrows the event's text without a destructor. It stays valid for the callback because
        // the event outlives the job.
        cef_string_t text{const_cast<char16_t*>(ev.text.c_str()), ev.text.size(), nullptr};
        const ArgumentRefs args(name, {&e.browser.base});
        h.handler->on_audio_stream_error(h.handler, &e.browser, &text);
      });
      return;
    }
    default:
      return;
  }
}

void firePaint(const Event& ev, cef_render_handler_t* h) {
  Engine& e = engine();
  // With `Pass` the colour is opaque and carries the pass number in its lower 24 bits: pass 258
  // paints 0xFF000102. Frames of different passes can thus be told apart by their pixels.
  const uint32_t value = ev.fill == FillKind::Pass
                             ? (0xFF000000u | static_cast<uint32_t>(e.pass & 0xFFFFFF))
                             : ev.colour;
  // Local to this call and gone when it returns, as CEF's own paint buffer may be. A host that
  // needs the pixels later has to copy them in the callback. It stays empty for `Null`, and the
  // callback then gets a null buffer.
  std::vector<uint32_t> pixels;
  if (ev.fill != FillKind::Null) {
    pixels.assign(static_cast<size_t>(ev.width) * static_cast<size_t>(ev.height), value);
  }
  std::vector<cef_rect_t> dirty;
  for (const Rect& r : ev.dirty) dirty.push_back({r.x, r.y, r.width, r.height});
  // Without rectangles in the scenario the whole view counts as changed, so the host gets at least
  // one.
  if (dirty.empty()) dirty.push_back({0, 0, ev.width, ev.height});
  // The number of rectangles, then each as x,y,width,height: two of them read like
  // 2:0,0,10,10;20,5,4,4.
  std::string dirtyText = std::to_string(dirty.size()) + ":";
  for (size_t i = 0; i < dirty.size(); ++i) {
    if (i != 0) dirtyText += ';';
    dirtyText += std::to_string(dirty[i].x) + "," + std::to_string(dirty[i].y) + "," +
                 std::to_string(dirty[i].width) + "," + std::to_string(dirty[i].height);
  }
  Line line("on_paint");
  line.token("type", ev.paintType == 0   ? "view"
                     : ev.paintType == 1 ? "popup"
                                         : std::to_string(ev.paintType))
      .num("width", ev.width)
      .num("height", ev.height);
  if (ev.fill == FillKind::Null)
    line.token("buffer", "null");
  else
    line.token("buffer", "fill").hex("fill", value);
  line.token("dirty", dirtyText);
  // Written before the call, so the journal shows what the host was given even if it does not come
  // back from the callback.
  e.write(line);
  {
    const ArgumentRefs args("on_paint", {&e.browser.base});
    h->on_paint(h, &e.browser, asEnum<cef_paint_element_type_t>(ev.paintType), dirty.size(),
                dirty.data(), pixels.empty() ? nullptr : pixels.data(), ev.width, ev.height);
  }
  // Reads the block after the handler has returned, so its frame counter and pixels show what the
  // host made of this very frame.
  Line done("on_paint.done");
  addBlockState(done);
  e.write(addPixelSummary(done));
}

void fireBlockSet(const Event& ev) {
  Engine& e = engine();
  // Plays the other side of the block: writes a field as its owner would, so the host's reaction
  // to it can be tested.
  tv::SharedFrameBlock* b = observedBlock();
  if (b == nullptr) {
    skipped("block_set", "no-block");
    return;
  }
  Line line("block_set");
  line.token("field", ev.field);
  if (ev.field == "videoId") {
    // Starts as zeros and is copied whole, so a shorter id leaves nothing of an earlier, longer
    // one behind. Text beyond the field's size is cut off, and a text that fills the field has no
    // zero at its end.
    char bytes[tv::VIDEO_ID_BYTES] = {};
    for (size_t i = 0; i < ev.text.size() && i < sizeof bytes; ++i) {
      // Takes the low byte of each UTF-16 unit, which keeps ASCII text as it is.
      bytes[i] = static_cast<char>(ev.text[i] & 0xFF);
    }
    std::memcpy(b->videoId, bytes, sizeof bytes);
    line.bytes("value", std::string_view(bytes, std::min(ev.text.size(), sizeof bytes)));
    e.write(line);
    return;
  }
  // Signed fields go through the same path by their bits: -1 is stored as 0xFFFFFFFF and reads as
  // -1 again from a signed field, while the journal shows the scenario's value.
  const auto v = static_cast<uint32_t>(ev.value);
  uint32_t* field = nullptr;
  if (ev.field == "requestSeq")
    field = &b->requestSeq;
  else if (ev.field == "frameCount")
    field = &b->frameCount;
  else if (ev.field == "width")
    field = reinterpret_cast<uint32_t*>(&b->width);
  else if (ev.field == "height")
    field = reinterpret_cast<uint32_t*>(&b->height);
  else if (ev.field == "volume")
    field = reinterpret_cast<uint32_t*>(&b->volume);
  else if (ev.field == "muted")
    field = &b->muted;
  else if (ev.field == "playerState")
    field = reinterpret_cast<uint32_t*>(&b->playerState);
  else if (ev.field == "closeRequested")
    field = &b->closeRequested;
  else if (ev.field == "languageFlag")
    field = &b->languageFlag;
  else if (ev.field == "startSeconds")
    field = &b->startSeconds;
  else if (ev.field == "ownerPid")
    field = &b->ownerPid;
  // A name that matches no field changes nothing and writes no line.
  if (field == nullptr) return;
  // One atomic store, so a reader sees the old value or the new one and no mixture.
  __atomic_store_n(field, v, __ATOMIC_SEQ_CST);
  e.write(line.num("value", ev.value));
}

// ---- Dialogs --------------------------------------------------------------------------
//
// As CEF does, a dialog is offered to the client's handler first, with a callback
// record that answers it. Without a handler, or when the handler leaves the dialog to
// CEF, CEF's own runner shows it to whoever sits at the screen: journaled as
// `dialog_shown`, the outcome the host must never allow.

DialogCallback* dialogCallbackOf(cef_base_ref_counted_t* base) {
  // Finds the dialog from whichever of its two records the host called.
  for (DialogCallback& d : engine().dialogCallbacks) {
    if (&d.js.base == base || &d.file.base == base) return &d;
  }
  return nullptr;
}

// A dialog's answer, once: a second run of the same callback is an error.
bool firstRun(DialogCallback* d, const char* what) {
  // Counts runs for the dialog and not for the function. For a file dialog, `cancel` after `cont`
  // is therefore a second run as well: it is journaled as an error and not as an answer.
  if (d == nullptr) return false;
  if (++d->runs > 1) {
    engine().write(Line("error")
                       .bytes("what", "a dialog callback was run twice")
                       .token("callback", what)
                       .token("kind", d->kind));
    return false;
  }
  return true;
}

// The host may call this inside the dialog's callback or in a later pass. Both work, as the record
// stays in the engine's list. The answer is journaled and has no further effect on the scenario.
void jsDialogCont(cef_jsdialog_callback_t* self, int success, const cef_string_t* input) {
  DialogCallback* d = dialogCallbackOf(&self->base);
  if (!firstRun(d, "jsdialog_callback.cont")) return;
  Line line("jsdialog_callback.cont");
  line.token("kind", d->kind).num("success", success);
  engine().write(addString(line, "input", input));
}

void fileDialogCont(cef_file_dialog_callback_t* self, cef_string_list_t paths) {
  DialogCallback* d = dialogCallbackOf(&self->base);
  if (!firstRun(d, "file_dialog_callback.cont")) return;
  engine().write(
      Line("file_dialog_callback.cont").token("paths", paths != nullptr ? "set" : "null"));
}

void fileDialogCancel(cef_file_dialog_callback_t* self) {
  DialogCallback* d = dialogCallbackOf(&self->base);
  if (!firstRun(d, "file_dialog_callback.cancel")) return;
  engine().write(Line("file_dialog_callback.cancel"));
}

// Adds a callback record holding the engine's one reference, which the caller gives back after
// offering the dialog. A host that keeps the record leaves the count above that, and it shows in
// `journalRefs` until it is released.
DialogCallback& newDialogCallback(const std::string& kind) {
  DialogCallback& d = engine().dialogCallbacks.emplace_back();
  d.kind = kind;
  d.ref.name = kind == "file" ? "file_dialog_callback" : "jsdialog_callback";
  d.ref.refs = 1;
  d.ref.created = true;
  d.ref.transient = true;
  initBase(d.js.base, sizeof(cef_jsdialog_callback_t));
  d.js.cont = jsDialogCont;
  initBase(d.file.base, sizeof(cef_file_dialog_callback_t));
  d.file.cont = fileDialogCont;
  d.file.cancel = fileDialogCancel;
  return d;
}

void dialogShown(const std::string& kind) {
  engine().write(Line("dialog_shown").token("kind", kind));
}

// 0 is an alert, 1 a confirm, and any other number counts as a prompt.
const char* jsDialogKind(int type) {
  return type == 0 ? "alert" : type == 1 ? "confirm" : "prompt";
}

const char* fileDialogMode(int mode) {
  static const char* const kModes[] = {"open", "open_multiple", "open_folder", "save"};
  // Checked against the table's four names, so a scenario may pass an odd mode on to the host and
  // still get a readable line.
  return mode >= 0 && mode < 4 ? kModes[mode] : "unknown";
}

void fireJsDialog(const Event& ev) {
  Engine& e = engine();
  const std::string kind =
      ev.kind == EventKind::BeforeUnloadDialog ? "beforeunload" : jsDialogKind(ev.number);
  HandlerRef<cef_jsdialog_handler_t> h;
  fetch(h, e.client->get_jsdialog_handler);
  const bool unload = ev.kind == EventKind::BeforeUnloadDialog;
  // The two dialogs have different functions in the same handler. Without the one that is needed
  // the dialog counts as left to CEF, so it is both skipped and shown.
  if (h.handler == nullptr || (unload ? h.handler->on_before_unload_dialog == nullptr
                                      : h.handler->on_jsdialog == nullptr)) {
    skipped(eventName(ev.kind), "no-handler");
    return dialogShown(kind);
  }
  DialogCallback& d = newDialogCallback(kind);
  cef_string_t message{const_cast<char16_t*>(ev.text.c_str()), ev.text.size(), nullptr};
  int result = 0;
  int suppress = 0;
  if (unload) {
    e.write(Line("on_before_unload_dialog")
                .units("text", ev.text.data(), ev.text.size())
                .num("reload", ev.reload ? 1 : 0));
    // Ends with this branch, before the engine gives back its own reference below. Otherwise that
    // step would look like part of the host's doing and a kept callback would go unnoticed.
    const ArgumentRefs args("on_before_unload_dialog", {&e.browser.base, &d.js.base});
    result = h.handler->on_before_unload_dialog(h.handler, &e.browser, &message, ev.reload ? 1 : 0,
                                                &d.js);
  } else {
    e.write(Line("on_jsdialog")
                .token("type", kind)
                .units("text", ev.text.data(), ev.text.size())
                .units("default", ev.url.data(), ev.url.size()));
    static const std::u16string origin = u"https://player.invalid/";
    cef_string_t originUrl{const_cast<char16_t*>(origin.c_str()), origin.size(), nullptr};
    cef_string_t prompt{const_cast<char16_t*>(ev.url.c_str()), ev.url.size(), nullptr};
    const ArgumentRefs args("on_jsdialog", {&e.browser.base, &d.js.base});
    result = h.handler->on_jsdialog(h.handler, &e.browser, &originUrl,
                                    asEnum<cef_jsdialog_type_t>(ev.number), &message, &prompt,
                                    &d.js, &suppress);
  }
  // Gives back the engine's reference. What is left is the host's: 0 when it released the
  // callback, 1 when it kept it to answer later.
  --d.ref.refs;
  Line done(std::string(eventName(ev.kind)) + ".done");
  done.num("result", result);
  if (!unload) done.num("suppress", suppress);
  e.write(done);
  // A handler that returns 0 leaves the dialog to CEF: suppressed when it asked for
  // that (on_jsdialog only), else shown by CEF's runner.
  if (result == 0) {
    // `suppress` matters only along with a result of 0. When the handler returns non-zero it has
    // taken the dialog on, and neither line is written.
    if (!unload && suppress != 0) {
      e.write(Line("dialog_suppressed").token("kind", kind));
    } else {
      dialogShown(kind);
    }
  }
}

void fireFileDialog(const Event& ev) {
  Engine& e = engine();
  HandlerRef<cef_dialog_handler_t> h;
  fetch(h, e.client->get_dialog_handler);
  // Handled as for script dialogs: a client that cannot answer means that CEF's own window would
  // come up, which is journaled as shown.
  if (h.handler == nullptr || h.handler->on_file_dialog == nullptr) {
    skipped("on_file_dialog", "no-handler");
    return dialogShown("file");
  }
  DialogCallback& d = newDialogCallback("file");
  cef_string_t title{const_cast<char16_t*>(ev.text.c_str()), ev.text.size(), nullptr};
  e.write(Line("on_file_dialog")
              .token("mode", fileDialogMode(ev.number))
              .units("title", ev.text.data(), ev.text.size()));
  int result = 0;
  {
    // CEF's string lists are opaque and this engine makes none: the lists are null.
    const ArgumentRefs args("on_file_dialog", {&e.browser.base, &d.file.base});
    result =
        h.handler->on_file_dialog(h.handler, &e.browser, asEnum<cef_file_dialog_mode_t>(ev.number),
                                  &title, nullptr, nullptr, nullptr, nullptr, &d.file);
  }
  --d.ref.refs;
  e.write(Line("on_file_dialog.done").num("result", result));
  // No suppression here: a file dialog that the handler does not take is shown.
  if (result == 0) dialogShown("file");
}

void fire(const Event& ev) {
  Engine& e = engine();
  const char* name = eventName(ev.kind);
  // Taken first because writing to the block needs no browser: a scenario can set fields before
  // the browser is created and after it has closed.
  if (ev.kind == EventKind::BlockSet) {
    fireBlockSet(ev);
    return;
  }
  // From here on an event needs a browser that exists and has not closed. One that comes too early
  // or too late is journaled as skipped and is not kept for later.
  if (!e.browserExists) {
    skipped(name, "no-browser");
    return;
  }
  if (e.browserClosed) {
    skipped(name, "closed");
    return;
  }
  switch (ev.kind) {
    case EventKind::Paint: {
      // Asks the client for its handler at each event instead of keeping one from before, so a
      // host whose getter returns another handler, or none, is followed from event to event. The
      // other cases do the same.
      HandlerRef<cef_render_handler_t> h;
      fetch(h, e.client->get_render_handler);
      if (h.handler == nullptr || h.handler->on_paint == nullptr)
        return skipped(name, "no-handler");
      firePaint(ev, h.handler);
      return;
    }
    case EventKind::ViewRect: {
      HandlerRef<cef_render_handler_t> h;
      fetch(h, e.client->get_render_handler);
      if (h.handler == nullptr || h.handler->get_view_rect == nullptr) {
        return skipped(name, "no-handler");
      }
      cef_rect_t rect{-1, -1, -1, -1};
      {
        const ArgumentRefs args("get_view_rect", {&e.browser.base});
        h.handler->get_view_rect(h.handler, &e.browser, &rect);
      }
      e.write(Line("get_view_rect")
                  .token("rect", std::to_string(rect.x) + "," + std::to_string(rect.y) + "," +
                                     std::to_string(rect.width) + "," +
                                     std::to_string(rect.height)));
      return;
    }
    case EventKind::LoadEnd:
    case EventKind::LoadError: {
      HandlerRef<cef_load_handler_t> h;
      fetch(h, e.client->get_load_handler);
      // The two load events use one handler and differ in the function called and in what `number`
      // means: a status for the end, an error code for the failure.
      const bool end = ev.kind == EventKind::LoadEnd;
      if (h.handler == nullptr ||
          (end ? h.handler->on_load_end == nullptr : h.handler->on_load_error == nullptr)) {
        return skipped(name, "no-handler");
      }
      Line line(name);
      line.token("frame", ev.mainFrame ? "main" : "sub");
      if (end) {
        e.write(line.num("status", ev.number));
        // The frame is an argument too and comes with a reference of its own, so a host that
        // releases the browser but forgets the frame is found out.
        const ArgumentRefs args("on_load_end", {&e.browser.base, baseOf(frameOf(ev.mainFrame))});
        h.handler->on_load_end(h.handler, &e.browser, frameOf(ev.mainFrame), ev.number);
      } else {
        line.num("code", ev.number).units("text", ev.text.data(), ev.text.size());
        e.write(line.units("url", ev.url.data(), ev.url.size()));
        cef_string_t text{const_cast<char16_t*>(ev.text.c_str()), ev.text.size(), nullptr};
        cef_string_t url{const_cast<char16_t*>(ev.url.c_str()), ev.url.size(), nullptr};
        const ArgumentRefs args("on_load_error", {&e.browser.base, baseOf(frameOf(ev.mainFrame))});
        h.handler->on_load_error(h.handler, &e.browser, frameOf(ev.mainFrame),
                                 asEnum<cef_errorcode_t>(ev.number), &text, &url);
      }
      Line done(std::string(name) + ".done");
      e.write(addBlockState(done));
      return;
    }
    case EventKind::Console: {
      HandlerRef<cef_display_handler_t> h;
      fetch(h, e.client->get_display_handler);
      if (h.handler == nullptr || h.handler->on_console_message == nullptr) {
        return skipped(name, "no-handler");
      }
      Line line(name);
      // A null text and an empty one are different cases for a host, so the journal and the call
      // below both keep them apart.
      if (ev.nullText)
        line.token("text", "null");
      else
        line.units("text", ev.text.data(), ev.text.size());
      line.num("level", ev.level).units("source", ev.source.data(), ev.source.size());
      e.write(line.num("line", ev.line));
      cef_string_t text{const_cast<char16_t*>(ev.text.c_str()), ev.text.size(), nullptr};
      cef_string_t source{const_cast<char16_t*>(ev.source.c_str()), ev.source.size(), nullptr};
      int result = 0;
      {
        const ArgumentRefs args("on_console_message", {&e.browser.base});
        result = h.handler->on_console_message(h.handler, &e.browser,
                                               asEnum<cef_log_severity_t>(ev.level),
                                               ev.nullText ? nullptr : &text, &source, ev.line);
      }
      Line done(std::string(name) + ".done");
      done.num("result", result);
      e.write(addBlockState(done));
      return;
    }
    case EventKind::Popup: {
      HandlerRef<cef_life_span_handler_t> h;
      fetch(h, e.client->get_life_span_handler);
      if (h.handler == nullptr || h.handler->on_before_popup == nullptr) {
        return skipped(name, "no-handler");
      }
      e.write(Line(name).units("url", ev.url.data(), ev.url.size()));
      cef_string_t url{const_cast<char16_t*>(ev.url.c_str()), ev.url.size(), nullptr};
      cef_string_t frameName{};
      // CEF's popup features are opaque here; the handler gets valid storage to look at.
      alignas(8) unsigned char features[256] = {};
      cef_window_info_t windowInfo{};
      // Local copies that the host may change through the pointers it gets. What it writes there
      // is dropped and no popup is opened whatever it answers; the result is just journaled.
      cef_client_t* client = e.client;
      cef_browser_settings_t settings{};
      settings.size = sizeof settings;
      struct _cef_dictionary_value_t* extraInfo = nullptr;
      int noJavascriptAccess = 0;
      int result = 0;
      {
        const ArgumentRefs args("on_before_popup", {&e.browser.base, &e.mainFrame.base});
        result = h.handler->on_before_popup(
            h.handler, &e.browser, &e.mainFrame, 1, &url, &frameName, 3, 1,
            reinterpret_cast<const cef_popup_features_t*>(features), &windowInfo, &client,
            &settings, &extraInfo, &noJavascriptAccess);
      }
      Line done(std::string(name) + ".done");
      done.num("result", result);
      e.write(addBlockState(done));
      return;
    }
    case EventKind::JsDialog:
    case EventKind::BeforeUnloadDialog:
      return fireJsDialog(ev);
    case EventKind::FileDialog:
      return fireFileDialog(ev);
    // Closes in CEF's order: `do_close` first, then `on_before_close`. The answer to `do_close` is
    // journaled but does not stop the close.
    case EventKind::BeforeClose: {
      HandlerRef<cef_life_span_handler_t> h;
      fetch(h, e.client->get_life_span_handler);
      if (h.handler != nullptr && h.handler->do_close != nullptr) {
        int result = 0;
        {
          const ArgumentRefs args("do_close", {&e.browser.base});
          result = h.handler->do_close(h.handler, &e.browser);
        }
        e.write(Line("do_close").num("result", result));
      }
      // Set before the last callback and also when there is no handler for it, so events that are
      // still pending are skipped as "closed" either way.
      e.browserClosed = true;
      if (h.handler == nullptr || h.handler->on_before_close == nullptr) {
        return skipped(name, "no-handler");
      }
      e.write(Line(name));
      {
        const ArgumentRefs args("on_before_close", {&e.browser.base});
        h.handler->on_before_close(h.handler, &e.browser);
      }
      Line done(std::string(name) + ".done");
      e.write(addBlockState(done));
      return;
    }
    // Already dealt with at the top; the case is here so that the switch covers each kind.
    case EventKind::BlockSet:
      return;
    case EventKind::AudioStart:
    case EventKind::AudioPackets:
    case EventKind::AudioStop:
    case EventKind::AudioError:
      fireAudio(ev);
      return;
  }
}

// ---- Set-up -----------------------------------------------------------------------------

Engine::Engine() {
  // The journal is opened first, since all that follows may write to it. The constructor uses its
  // own members and not `engine()`, whose instance does not exist before this returns.
  journal.open(std::getenv("TV_SCRIPTED_JOURNAL"));
  initBrowserRecords(*this);
  const char* path = std::getenv("TV_SCRIPTED_SCENARIO");
  Line line("load");
  line.num("pid", tv::platform::currentProcessId());
  if (path != nullptr && *path != '\0') {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      // A scenario that cannot be read does not stop the engine. It runs with an empty one, and
      // the reason is journaled below.
      scenario.errors.push_back(std::string("cannot read scenario ") + path);
    } else {
      std::ostringstream text;
      text << in.rdbuf();
      scenario = parseScenario(text.str());
    }
    line.bytes("scenario", path);
  } else {
    line.token("scenario", "none");
  }
  // Written ahead of the scenario's errors, so that a journal begins with the line that names the
  // process and the scenario.
  write(line);
  for (const std::string& err : scenario.errors) {
    write(Line("scenario_error").bytes("what", err));
  }
}

// The engine state is made on first use and never destroyed: the host may still call in
// while the process exits, and strings it never cleared stay reachable for leak checkers.
Engine& engine() {
  static Engine* instance = new Engine();
  return *instance;
}

// Creates the engine when the library is loaded, so the journal has its `load` line even if the
// host never calls an export.
__attribute__((constructor)) void onLoad() { engine(); }

// The last report, for what the host gave back after `cef_shutdown` or not at all. The engine is
// still there to be read, because its instance is not destroyed.
__attribute__((destructor)) void onUnload() {
  Engine& e = engine();
  e.write(Line("unload"));
  journalRefs("exit");
  journalLiveStrings("exit");
}

}  // namespace

// ---- The exports ----------------------------------------------------------------------

struct _cef_request_t* requestCreate() noexcept {
  // As in each export, exceptions end here: the callers come in through a C interface, which an
  // exception must not cross. The failure value is returned in its place.
  try {
    engine().write(Line("cef_request_create"));
  } catch (...) {
  }
  return nullptr;
}

int executeProcess(const cef_main_args_t* args, cef_app_t* app, void* sandbox) noexcept {
  try {
    Engine& e = engine();
    Line line("cef_execute_process");
    journalMainArgs(line, args);
    line.token("app", app == nullptr ? "null" : "set").token("sandbox", sandbox ? "set" : "null");
    e.write(line);
    describeRecord("app", nullptr, app ? &app->base : nullptr, kAppMembers);
    // Negative tells the host that it is the browser process and should go on to `cef_initialize`;
    // 0 or more is the exit code of a sub-process.
    const int result = e.scenario.executeProcess;
    // CEF runs the switch hook in a sub-process (a process started with a --type switch);
    // in the browser process it runs it later, inside cef_initialize.
    if (result >= 0) runSwitchHook(app, "execute_process", e.scenario.processType);
    e.write(Line("cef_execute_process.result").num("value", result));
    return result;
  } catch (...) {
    // The same value as for the browser process, so a failure inside the engine does not make the
    // host exit as a sub-process would.
    return -1;
  }
}

int initialize(const cef_main_args_t* args, const cef_settings_t* settings, cef_app_t* app,
               void* sandbox) noexcept {
  try {
    Engine& e = engine();
    Line line("cef_initialize");
    journalMainArgs(line, args);
    line.token("app", app == nullptr ? "null" : "set").token("sandbox", sandbox ? "set" : "null");
    e.write(line);
    Line s("settings");
    if (settings == nullptr)
      s.token("record", "null");
    else
      addDataMembers(s, settings, kSettingsMembers, {"size"});
    e.write(s);
    describeRecord("app", nullptr, app ? &app->base : nullptr, kAppMembers);
    runSwitchHook(app, "initialize", u"");
    const int result = e.scenario.initialize;
    // Any value but 0 counts as success. A host that goes on after a failure is noticed in
    // `createBrowser`, which journals an error when this is false.
    e.initialized = result != 0;
    e.write(Line("cef_initialize.result").num("value", result));
    return result;
  } catch (...) {
    return 0;
  }
}

int createBrowser(const cef_window_info_t* windowInfo, cef_client_t* client,
                  const cef_string_t* url, const cef_browser_settings_t* settings,
                  struct _cef_dictionary_value_t* extraInfo,
                  struct _cef_request_context_t* requestContext) noexcept {
  try {
    Engine& e = engine();
    Line line("cef_browser_host_create_browser");
    addString(line, "url", url);
    line.token("extra_info", extraInfo ? "set" : "null")
        .token("request_context", requestContext ? "set" : "null");
    e.write(line);
    // The error is journaled and the call goes on, so the journal still shows everything the host
    // passed.
    if (!e.initialized) e.write(Line("error").bytes("what", "browser created before initialize"));
    Line w("window_info");
    if (windowInfo == nullptr)
      w.token("record", "null");
    else
      addDataMembers(w, windowInfo, kWindowInfoMembers,
                     {"bounds", "parent_window", "windowless_rendering_enabled"});
    e.write(w);
    Line bs("browser_settings");
    if (settings == nullptr)
      bs.token("record", "null");
    else
      addDataMembers(bs, settings, kBrowserSettingsMembers, {"size", "windowless_frame_rate"});
    e.write(bs);
    describeRecord("client", nullptr, client ? &client->base : nullptr, kClientMembers);
    // A null client is described as null above, has no handlers to look at, and below keeps a
    // browser from being requested.
    if (client != nullptr) {
      // Look at each handler once, as CEF does when it sets the browser up.
      describeHandler(client, client->get_display_handler, "display", kDisplayMembers);
      describeHandler(client, client->get_life_span_handler, "life_span", kLifeSpanMembers);
      describeHandler(client, client->get_load_handler, "load", kLoadMembers);
      describeHandler(client, client->get_render_handler, "render", kRenderMembers);
      describeHandler(client, client->get_audio_handler, "audio", kAudioMembers);
      describeHandler(client, client->get_jsdialog_handler, "jsdialog", kJsDialogMembers);
      describeHandler(client, client->get_dialog_handler, "dialog", kDialogMembers);
    }
    const int result = e.scenario.createBrowser;
    if (result != 0 && client != nullptr) {
      // Only the request is stored. The browser comes into being in a later `doMessageLoopWork`,
      // so the host gets no callback about it from inside this call. The client has to stay valid
      // from here on, as each event asks it for a handler.
      e.client = client;
      e.browserRequested = true;
    }
    e.write(Line("cef_browser_host_create_browser.result").num("value", result));
    return result;
  } catch (...) {
    return 0;
  }
}

void shutdown() noexcept {
  try {
    Engine& e = engine();
    e.write(Line("cef_shutdown"));
    // CEF's audio thread ends with CEF.
    e.audioThread.stop();
    // Before `shutdownDone` is set, because `journalRefs` takes off the engine's own references
    // only until then.
    journalRefs("shutdown");
    journalLiveStrings("shutdown");
    e.shutdownDone = true;
    // The engine gives back its own references.
    for (RefState* st : {&e.browserRef, &e.hostRef, &e.mainFrameRef, &e.subFrameRef}) {
      // A record that was not created has no reference to give back, so its count stays at 0.
      if (st->created) --st->refs;
    }
  } catch (...) {
  }
}

// One turn of the scenario: the creation if it is due, then the timed events of this pass in the
// scenario's order, then the pending ones. An event queued by a callback of this pass can still
// fire in the same turn if it is due.
void doMessageLoopWork() noexcept {
  try {
    Engine& e = engine();
    ++e.pass;
    e.write(Line("cef_do_message_loop_work"));
    // The pass is still counted and journaled, but nothing is fired: the host has shut CEF down
    // and must not get callbacks.
    if (e.shutdownDone) {
      e.write(Line("error").bytes("what", "message loop work after cef_shutdown"));
      return;
    }
    // Takes the pass as an earliest time, so a browser requested after `createdPass` is created in
    // the next pass. Without `createdPass` it never appears, which plays a creation that hangs.
    if (e.browserRequested && !e.browserExists && e.scenario.createdPass &&
        e.pass >= *e.scenario.createdPass) {
      fireCreated();
    }
    for (size_t i = 0; i < e.scenario.timed.size(); ++i) {
      if (e.scenario.timed[i].passes.contains(e.pass)) {
        const Event ev = e.scenario.timed[i].event;
        fire(ev);
      }
    }
    // Uses an index because `fire` may add to `pending` through the host's calls, and that can
    // move the vector's storage. The size is read anew on each turn, so added events are looked at
    // as well.
    for (size_t i = 0; i < e.pending.size();) {
      if (e.pending[i].due <= e.pass) {
        // Copied and taken out before it is fired: a reference into the vector could be left
        // dangling by an addition, and the event cannot fire a second time. The index stays, since
        // the next event has moved into this place.
        const Event ev = e.pending[i].event;
        e.pending.erase(e.pending.begin() + static_cast<std::ptrdiff_t>(i));
        fire(ev);
      } else {
        ++i;
      }
    }
  } catch (...) {
  }
}

int stringSet(const char16_t* src, size_t srcLen, cef_string_utf16_t* output, int copy) noexcept {
  try {
    Engine& e = engine();
    Line line("string_set");
    // A null source is journaled as empty text, whatever length came with it, so nothing is read
    // through the null pointer; the length is journaled apart as it was passed.
    line.units("text", src != nullptr ? src : u"", src != nullptr ? srcLen : 0)
        .unum("length", srcLen)
        .num("copy", copy);
    e.write(line);
    if (output == nullptr) {
      e.write(Line("error").bytes("what", "string_set without an output"));
      return 0;
    }
    // The record already owns a text, so that is given back first and would leak otherwise. A
    // record with a text but no destructor only borrows it and is overwritten.
    if (output->str != nullptr && output->dtor != nullptr) {
      e.write(Line("note").bytes("what", "string_set replaces a string"));
      stringClear(output);
    }
    // Null with a length is refused. Null with length 0 is valid and makes an empty string.
    if (src == nullptr && srcLen != 0) {
      e.write(Line("error").bytes("what", "string_set with null source"));
      return 0;
    }
    if (copy) {
      // One unit more for the zero at the end, which `length` does not count: "abc" takes 4 units
      // and has length 3. Zeros inside the text are kept, as the length decides and not the first
      // zero.
      auto* buffer = new char16_t[srcLen + 1];
      if (srcLen != 0) std::memcpy(buffer, src, srcLen * sizeof(char16_t));
      buffer[srcLen] = 0;
      // From here `engineStringDtor` knows the buffer, and `journalLiveStrings` reports it until
      // it is freed.
      e.liveStrings.emplace(buffer, std::u16string(buffer, srcLen));
      output->str = buffer;
      output->length = srcLen;
      output->dtor = engineStringDtor;
    } else {
      // Without a copy the record points at the caller's own text, which has to outlive it. The
      // null destructor keeps a later clear from freeing that text.
      output->str = const_cast<char16_t*>(src);
      output->length = srcLen;
      output->dtor = nullptr;
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

void stringClear(cef_string_utf16_t* str) noexcept {
  try {
    Engine& e = engine();
    if (str == nullptr) {
      e.write(Line("string_clear").token("string", "null"));
      return;
    }
    // The usual result of clearing the same record twice: the first time set its fields to null,
    // so this one has nothing to free and is no error.
    if (str->str == nullptr && str->length == 0) {
      e.write(Line("string_clear").token("empty", "1"));
      str->dtor = nullptr;
      return;
    }
    // Two copies of one string record share one buffer. Clearing the first frees it; the second
    // still carries the address and the engine's destructor, but the buffer is no longer listed.
    // Asking the list first means the freed text is not read for the journal.
    if (str->dtor == engineStringDtor && e.liveStrings.count(str->str) == 0) {
      // A copy of a record whose text was already given back: never read it again.
      e.write(Line("string_clear").token("stale", "1"));
      e.write(Line("error").bytes("what", "string cleared twice"));
    } else {
      Line line("string_clear");
      e.write(line.units("text", str->str, str->length));
      // Calls the destructor that the record carries, which may be the host's own for a string it
      // made. The text is journaled before, while it can still be read.
      if (str->dtor != nullptr) str->dtor(str->str);
    }
    // Done for a stale record as well, so that the host's record ends up empty and a further clear
    // takes the short way above.
    str->str = nullptr;
    str->length = 0;
    str->dtor = nullptr;
  } catch (...) {
  }
}

}  // namespace scripted
