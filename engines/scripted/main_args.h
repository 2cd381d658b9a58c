// How the journal shows CEF's main arguments, which differ between systems: argc and
// argv on POSIX, the instance handle on Windows. One implementation per system.
#pragma once

#include "engine/cef_capi.h"
#include "journal.h"

namespace scripted {

void journalMainArgs(Line& line, const cef_main_args_t* args);

}  // namespace scripted
