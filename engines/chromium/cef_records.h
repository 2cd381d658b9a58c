// The CEF records this library hands out: the browser, its host, its frames and the
// command line. Each is a counted object whose first member is the C record; it is
// freed when the last reference is released. Records are created and used on the
// thread that runs the message loop; their counts are atomic all the same.
//
// References follow CEF's rules: get_host, get_main_frame, get_browser and copy return
// a new reference that the caller releases, and every record passed into one of the
// client's callbacks carries a new reference that the client owns and gives back (or
// keeps, as the host keeps the browser of on_after_created).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "engine/cef_capi.h"
#include "launch_options.h"

namespace tv::chromium {

// ---- Browser ------------------------------------------------------------------------

struct BrowserRecord;

// A new browser record holding one reference (the caller's).
BrowserRecord* newBrowserRecord(int identifier);
cef_browser_t* asCef(BrowserRecord* browser);
void addRef(BrowserRecord* browser);
void release(BrowserRecord* browser);

// The browser as a callback argument: with a new reference, which the callee owns.
cef_browser_t* browserArgument(BrowserRecord* browser);

// Whether the browser is still open; after on_before_close it is not, and every
// operation on it or its frames does nothing.
void setBrowserValid(BrowserRecord* browser, bool valid);

// ---- Frames and the browser host -----------------------------------------------------

// A new frame record (one reference, the caller's; handed to a callback, the callee's). The main
// frame is named by `isMain`, so that it stays the main frame across navigations; other frames by
// their DevTools frame id.
cef_frame_t* newFrameRecord(BrowserRecord* browser, bool isMain, std::string frameId);
cef_browser_host_t* newHostRecord(BrowserRecord* browser);

// Gives back one reference of any CEF record.
inline void releaseRecord(void* record) {
  if (record == nullptr) return;
  auto* base = static_cast<cef_base_ref_counted_t*>(record);
  if (base->release != nullptr) base->release(base);
}

// ---- Dialog callbacks ----------------------------------------------------------------

// The callback record that comes with a JavaScript dialog (one reference, handed to the
// client). `answer` runs once, on the first cont(), with its success and input; a
// record given back without an answer answers as a dismissed dialog would (false, no
// input), so that a page never waits for ever on a box nobody sees.
cef_jsdialog_callback_t* newJsDialogCallback(
    std::function<void(bool success, const std::string& input)> answer);

// The callback record of a file chooser. `done` runs once: on cont() or cancel(), or
// when the record is given back without either. This engine has no string lists of
// CEF's to read chosen paths from, so cont() ends the chooser without files too.
cef_file_dialog_callback_t* newFileDialogCallback(std::function<void()> done);

// ---- Command line ------------------------------------------------------------------

// A command line initialised from the program's arguments. Switches appended after
// creation are the ones passed on to Chromium.
cef_command_line_t* newCommandLine(int argc, const char* const* argv);
// The switches appended since the command line was created, in order.
std::vector<CommandLineSwitch> appendedSwitches(cef_command_line_t* commandLine);

}  // namespace tv::chromium
