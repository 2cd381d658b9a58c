/*
 * Keeps the process-wide argument and application records that CEF's start-up calls take, and
 * binds the engine's exports into a table. loadEngine opens the library and passes it to
 * resolveEngineEntryPoints. The string helpers and dispatchSubProcess call through
 * hostContext().engine, so its pointers must be resolved before either runs. fillHostApp must also
 * come first, because CEF calls back through that record to add command-line switches.
 */
#include "engine/engine_api.h"

#include <cstring>

#include "host/exit_codes.h"
#include "host/host_context.h"
#include "platform/platform.h"

namespace tv {

namespace {

cef_main_args_t gMainArgs{};
cef_app_t gHostApp{};

void staticAddRef(cef_base_ref_counted_t*) {}
// Zero tells CEF that the record was not destroyed by this release.
int staticRelease(cef_base_ref_counted_t*) { return 0; }
int staticHasOneRef(cef_base_ref_counted_t*) { return 1; }
int staticHasAtLeastOneRef(cef_base_ref_counted_t*) { return 1; }

template <typename Fn>
bool resolve(void* library, const char* name, Fn& slot) {
  // The slot is written even when the lookup fails, so a missing export leaves null in it.
  slot = reinterpret_cast<Fn>(platform::findSymbol(library, name));
  return slot != nullptr;
}

void appendSwitch(cef_command_line_t* commandLine, std::u16string_view name,
                  std::u16string_view value) {
  cef_string_t nameString = toEngineString(name);
  // An empty value gives a bare switch such as --disable-gpu; otherwise the result has the form
  // --autoplay-policy=no-user-gesture-required.
  if (value.empty()) {
    if (commandLine->append_switch != nullptr) commandLine->append_switch(commandLine, &nameString);
    clearEngineString(nameString);
    return;
  }
  cef_string_t valueString = toEngineString(value);
  if (commandLine->append_switch_with_value != nullptr)
    commandLine->append_switch_with_value(commandLine, &nameString, &valueString);
  clearEngineString(valueString);
  clearEngineString(nameString);
}

// Runs in the browser process and in every sub-process alike, so that autoplay and
// software rendering hold for the whole engine.
void onBeforeCommandLineProcessing(cef_app_t*, const cef_string_t*,
                                   cef_command_line_t* commandLine) {
  // Taken before the null check, since its destructor skips a null record and every return then
  // gives the reference back.
  const ArgumentReference<cef_command_line_t> commandLineReference(commandLine);
  if (commandLine == nullptr) return;
  appendSwitch(commandLine, u"autoplay-policy", u"no-user-gesture-required");
  appendSwitch(commandLine, u"disable-gpu", {});
  appendSwitch(commandLine, u"disable-gpu-compositing", {});
}

}  // namespace

int resolveEngineEntryPoints(void* library, EngineApi& api) {
  // Stored before any lookup, so it is set even on failure. If cef_initialize were missing, the
  // two slots before it would be filled and the five after it left untouched.
  api.libraryHandle = library;
  // Looked up in this order; the first missing name decides.
  if (!resolve(library, "cef_request_create", api.cef_request_create) ||
      !resolve(library, "cef_execute_process", api.cef_execute_process) ||
      !resolve(library, "cef_initialize", api.cef_initialize) ||
      !resolve(library, "cef_browser_host_create_browser", api.cef_browser_host_create_browser) ||
      !resolve(library, "cef_shutdown", api.cef_shutdown) ||
      !resolve(library, "cef_do_message_loop_work", api.cef_do_message_loop_work) ||
      !resolve(library, "cef_string_utf16_set", api.cef_string_utf16_set) ||
      !resolve(library, "cef_string_utf16_clear", api.cef_string_utf16_clear)) {
    return EngineEntryMissing;
  }
  return Success;
}

int loadEngine(std::u16string_view exeDir, EngineApi& api) {
  void* library = platform::loadLibrary(platform::joinPath(exeDir, platform::engineLibraryName()));
  if (library == nullptr) return EngineLoadFailed;
  return resolveEngineEntryPoints(library, api);
}

cef_main_args_t& mainArgs() { return gMainArgs; }

cef_app_t* hostApp() { return &gHostApp; }

void fillHostApp() {
  // Callbacks left null count as not implemented, so CEF uses its defaults for them.
  std::memset(&gHostApp, 0, sizeof gHostApp);
  initStaticBase(gHostApp.base, sizeof(cef_app_t));
  gHostApp.on_before_command_line_processing = onBeforeCommandLineProcessing;
}

int dispatchSubProcess() {
  return hostContext().engine.cef_execute_process(&gMainArgs, &gHostApp, nullptr);
}

cef_string_t toEngineString(std::u16string_view text) {
  cef_string_t str{};
  // An empty view may carry a null pointer; hand CEF a real (empty) text instead.
  const char16_t* units = text.empty() ? u"" : text.data();
  // The final 1 asks for a copy, so the text need only live through this call. The target starts
  // zeroed because CEF first frees whatever it held.
  hostContext().engine.cef_string_utf16_set(units, text.size(), &str, 1);
  return str;
}

void clearEngineString(cef_string_t& str) { hostContext().engine.cef_string_utf16_clear(&str); }

void initStaticBase(cef_base_ref_counted_t& base, size_t recordSize) {
  // This must be the size of the whole outer record, not of the base alone: CEF checks it against
  // the layout it expects.
  base.size = recordSize;
  base.add_ref = staticAddRef;
  base.release = staticRelease;
  base.has_one_ref = staticHasOneRef;
  base.has_at_least_one_ref = staticHasAtLeastOneRef;
}

}  // namespace tv
