// Binding the engine library: loading it from the executable's folder, resolving its
// exports once into EngineApi, CEF's sub-process dispatch, engine strings, and the
// static reference counting shared by every CEF record the host implements.
#pragma once

#include <string>
#include <string_view>

#include "engine/cef_capi.h"

namespace tv {

// The engine's exports, resolved once at start-up and never changed afterwards.
struct EngineApi {
  void* libraryHandle = nullptr;                       // never unloaded
  cef_request_create_fn cef_request_create = nullptr;  // must exist; never called
  cef_execute_process_fn cef_execute_process = nullptr;
  cef_initialize_fn cef_initialize = nullptr;
  cef_browser_host_create_browser_fn cef_browser_host_create_browser = nullptr;
  cef_shutdown_fn cef_shutdown = nullptr;
  cef_do_message_loop_work_fn cef_do_message_loop_work = nullptr;
  cef_string_utf16_set_fn cef_string_utf16_set = nullptr;
  cef_string_utf16_clear_fn cef_string_utf16_clear = nullptr;
};

// Loads `exeDir`/libcef.so by full path and resolves the eight exports in a fixed
// order into `api`. Returns 0, EngineLoadFailed or EngineEntryMissing (the first
// missing name stops the lookup).
int loadEngine(std::u16string_view exeDir, EngineApi& api);

// Resolves the exports from an already loaded library (tests bind fakes this way).
int resolveEngineEntryPoints(void* library, EngineApi& api);

// The process's one cef_main_args_t, filled by the entry point and handed to both
// cef_execute_process and cef_initialize.
cef_main_args_t& mainArgs();

// The host's cef_app_t; filled by fillHostApp before the first CEF call.
cef_app_t* hostApp();
void fillHostApp();

// Hands the process to CEF: >= 0 means it was a CEF sub-process that has finished
// and the value is its exit code; negative means this is the browser process.
int dispatchSubProcess();

// A CEF-owned copy of `text`. Every string made here is handed to exactly one CEF
// call and given back with clearEngineString right after it returns.
cef_string_t toEngineString(std::u16string_view text);
void clearEngineString(cef_string_t& str);

// A record that CEF passed into one of our callbacks. CEF hands every such argument
// with a reference of its own that the callee owns, so the callback gives it back when
// it ends (this object's destructor does), unless it keeps the record with keep().
template <class Record>
class ArgumentReference {
 public:
  explicit ArgumentReference(Record* record) : record_(record) {}
  ~ArgumentReference() {
    if (record_ != nullptr && record_->base.release != nullptr)
      record_->base.release(&record_->base);
  }
  ArgumentReference(const ArgumentReference&) = delete;
  ArgumentReference& operator=(const ArgumentReference&) = delete;

  // The reference becomes the caller's, to be given back by it later.
  Record* keep() {
    Record* kept = record_;
    record_ = nullptr;
    return kept;
  }

 private:
  Record* record_;
};

// Static reference counting: the host's records live as long as the process, so
// add_ref and release do nothing and every record always has exactly one owner.
void initStaticBase(cef_base_ref_counted_t& base, size_t recordSize);

}  // namespace tv
