// The host's process exit codes. The owner that starts the host sees 0 or one of
// 20..28; a CEF sub-process ends with whatever CEF's own dispatch returned.
#pragma once

namespace tv {

enum HostExitCode : int {
  Success = 0,
  EngineLoadFailed = 20,        // no engine library beside the executable
  EngineEntryMissing = 21,      // an export of the engine library is missing
  NamesMissing = 22,            // --mapping= or --mutex= missing or empty
  MappingOpenFailed = 23,       // the named section cannot be opened (self-test: created)
  ViewMapFailed = 24,           // the section cannot be mapped (too short, say)
  BlockInvalid = 25,            // magic, width or height wrong
  MutexOrOwnerOpenFailed = 26,  // the frame mutex or the owner process cannot be opened
  EngineInitFailed = 27,        // cef_initialize returned 0
  BrowserCreateFailed = 28,     // cef_browser_host_create_browser returned 0
};

// "EngineLoadFailed" for 20 and so on; "Success" for 0; null for other values.
const char* hostExitCodeName(int code);

}  // namespace tv
